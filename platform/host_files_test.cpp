// Tests of the host file layer against real files in temporary directories: the drive map,
// case-insensitive names, every error kind Linux lets us provoke, truncation and read-ahead.
#include "platform/host_files.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host_files_internal.h"
#include "platform/host_files_linux_internal.h"

namespace {

namespace fs = std::filesystem;

// The switch has no default, so a compiler that warns on unhandled enumerators points here when
// HostError gains a kind. "?" is reached only by a value outside the listed ones. The names stand
// in assertion messages and in the text a forked child sends back, where an enum value would tell
// nothing.
const char* kind_name(HostError kind) {
  switch (kind) {
    case HostError::none:
      return "none";
    case HostError::file_missing:
      return "file_missing";
    case HostError::path_missing:
      return "path_missing";
    case HostError::access_denied:
      return "access_denied";
    case HostError::sharing_violation:
      return "sharing_violation";
    case HostError::no_handles:
      return "no_handles";
    case HostError::no_room:
      return "no_room";
    case HostError::disk_full:
      return "disk_full";
    case HostError::write_protected:
      return "write_protected";
    case HostError::io_error:
      return "io_error";
    case HostError::no_device:
      return "no_device";
    case HostError::not_ready:
      return "not_ready";
    case HostError::no_memory:
      return "no_memory";
    case HostError::timed_out:
      return "timed_out";
    case HostError::other:
      return "other";
  }
  return "?";
}

// Resolves links and dots through realpath. A path that cannot be resolved gives the empty text,
// which equals no real path, so a caller may poll with it until something appears.
std::string real(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// Only upper-case letters are cleared. A test that sets a variable with a lower-case letter has to
// unset it itself, since the environment outlives the test.
void clear_drive_variables() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    unsetenv((std::string("BEX_DRIVE_") + letter).c_str());
  }
}

// Goes around the host layer, so a test's starting state does not rest on the code under test. The
// stream is closed on return, which puts the bytes in the file before the next call. A file
// already there keeps its owner, mode and other names and loses its old bytes.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Reads around the host layer as well, so what an output open did is judged independently. A
// missing file gives the same empty text as an empty one; a test that must tell them apart checks
// for existence too.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Everything a handle delivers in calls of `step` bytes.
std::string read_all(HostHandle handle, std::size_t step = 512) {
  std::string all;
  std::vector<char> buffer(step);
  for (;;) {
    std::size_t got = 0;
    // A failed read ends the loop just as the end of the file does, so the caller sees it as text
    // that is too short. Short reads are joined, which makes the result independent of how many
    // bytes one call delivers.
    if (host_read(handle, buffer.data(), step, &got) != HostError::none || got == 0) break;
    all.append(buffer.data(), got);
  }
  return all;
}

// Folds success and failure into one text: the file's bytes, or the kind of the failed open such
// as "<file_missing>". A table can then hold either outcome in one column.
std::string contents_of(const std::string& canonical_name) {
  HostHandle handle = -1;
  const HostError error = host_open_input(canonical_name, &handle);
  if (error != HostError::none) return std::string("<") + kind_name(error) + ">";
  std::string all = read_all(handle);
  host_close(handle);
  return all;
}

// The names in a folder, in byte order.
std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The order directory_iterator gives is unspecified, so the names are sorted to compare with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs body in a forked child and returns the text it produced.
template <typename Body>
std::string in_child(Body body) {
  // The child's text comes back through a pipe, because a gtest assertion that fails in the child
  // would not be counted in the parent. Changes to ids, limits, descriptors or system call filters
  // die with the child, which is why tests that need them run their bodies here.
  int result_pipe[2];
  if (pipe(result_pipe) != 0) return "<pipe>";
  const pid_t child = fork();
  if (child == 0) {
    close(result_pipe[0]);
    const std::string text = body();
    const ssize_t ignored = write(result_pipe[1], text.data(), text.size());
    (void)ignored;
    // _exit skips the exit handlers and destructors copied by the fork, so the child neither runs
    // the fixture's TearDown on the shared folder nor flushes the parent's buffered output a
    // second time.
    _exit(0);
  }
  // The parent's copy of the write end must be closed before the read loop. While it stayed open,
  // read would never report the end and the loop would wait forever.
  close(result_pipe[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(result_pipe[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(result_pipe[0]);
  int status = 0;
  // The child is waited for after the pipe is drained; waiting first could lock both up if the
  // text were larger than the pipe holds. A child that died by a signal or with another status
  // adds a mark that makes the caller's comparison fail.
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return text + "<child failed>";
  return text;
}

// Groups go first, then the group id, then the user id, as a process that has given up root may no
// longer change the others. Real, effective and saved ids are all set, so there is no way back:
// call it only in a forked child. The ids remembered for outputs are dropped beforehand, so that
// the next output asks for the new ones.
bool become_nobody() {
  host_forget_run_ids();
  return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
         setresuid(65534, 65534, 65534) == 0;
}

// A temporary folder (0755, so an unprivileged user can reach it) mapped as drive D:
// and made the working directory.
class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/h5-host-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The resolved path is kept because the tests compare it with paths that have gone through
    // realpath, and /tmp may itself be a link.
    root_ = real(pattern);
    // mkdtemp makes the folder 0700. Without this, a child that became uid 65534 would be stopped
    // at the folder itself and not at the file its test is about.
    chmod(root_.c_str(), 0755);
    saved_directory_ = fs::current_path();
    clear_drive_variables();
    // The working directory is set before the drive is mapped, since host_start_files, called by
    // map_drive, derives the current drive and directory from it.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    map_drive('D', root_);
  }

  void TearDown() override {
    // The working directory is moved out before the folder is removed. The variables are cleared
    // because they belong to the process and would reach the next test.
    fs::current_path(saved_directory_);
    clear_drive_variables();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Starting again after setenv makes the change take effect; drives mapped earlier stay, as their
  // variables are still set. A failed ASSERT here leaves only this helper, not the calling test,
  // though the test is marked as failed.
  void map_drive(char letter, const std::string& directory) {
    setenv((std::string("BEX_DRIVE_") + letter).c_str(), directory.c_str(), 1);
    ASSERT_TRUE(host_start_files());
  }

  // Joins with "/" and checks nothing. The empty text gives the folder itself with a slash at its
  // end, which chdir accepts.
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  std::string root_;
  fs::path saved_directory_;
};

// --- drive map ---

TEST_F(HostFilesTest, PlainStartMapsTheHostRootAsDriveC) {
  clear_drive_variables();
  ASSERT_TRUE(host_start_files());
  EXPECT_EQ(host_current_drive(), 'C');
  std::string directory;
  ASSERT_TRUE(host_current_directory('C', &directory));
  // A drive's directory has no leading separator: with C standing for "/", the folder /tmp/x is
  // expected as tmp\x.
  std::string expected = root_.substr(1);
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(directory, expected);
  // D was mapped by SetUp and is gone now, so a start builds the map anew and does not add to the
  // old one. "@" is the character just before "A" and tests the lower edge of the letter range.
  EXPECT_FALSE(host_current_directory('D', &directory));
  EXPECT_FALSE(host_current_directory('@', &directory));
}

TEST_F(HostFilesTest, CurrentDriveIsTheLongestRootHoldingTheWorkingDirectory) {
  fs::create_directories(path("sub/Deeper/x"));
  fs::create_directories(path("subway"));
  // This folder has to exist for the value of drive E below to resolve, because realpath looks up
  // "other" before the ".." takes it away again.
  fs::create_directories(path("other"));
  // A value with a symbolic link and dots goes through realpath.
  fs::create_directory_symlink(path("sub"), path("link"));
  // Resolves in steps: other/.. is the folder of the test, link leads to sub, so E's root is the
  // real sub, inside D's. The map takes it up at the host_start_files in the loop.
  setenv("BEX_DRIVE_E", (root_ + "/other/../link/.").c_str(), 1);

  struct Case {
    const char* working;
    char drive;
    const char* directory;
  };
  // Sub and what lies under it are inside the roots of C, D and E alike, and E's is the longest.
  // "subway" begins with the text of E's root but is a different folder, so D has to win there.
  const Case cases[] = {
      {"sub/Deeper/x", 'E', "Deeper\\x"},
      {"sub", 'E', ""},
      {"subway", 'D', "subway"},  // a root matches whole components only
      {"", 'D', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.working);
    ASSERT_EQ(chdir(path(c.working).c_str()), 0);
    // The start is repeated for each row because the current drive is found from the working
    // directory at the start, and chdir alone does not move it.
    ASSERT_TRUE(host_start_files());
    EXPECT_EQ(host_current_drive(), c.drive);
    std::string directory = "?";
    ASSERT_TRUE(host_current_directory(c.drive, &directory));
    EXPECT_EQ(directory, c.directory);
    // Every other mapped drive stands at its root.
    const char other = c.drive == 'D' ? 'E' : 'D';
    // The working directory can lie below this drive's root as well, as sub/Deeper/x lies below
    // D's, yet its position is given to the current drive alone.
    ASSERT_TRUE(host_current_directory(other, &directory));
    EXPECT_EQ(directory, "");
    ASSERT_TRUE(host_current_directory('C', &directory));
    EXPECT_EQ(directory, "");
  }
  // Lower-case letters name the same drives.
  std::string directory;
  EXPECT_TRUE(host_current_directory('e', &directory));
}

TEST_F(HostFilesTest, DriveCCanBeMovedAndOtherLettersNeedUpperCaseVariables) {
  setenv("BEX_DRIVE_C", root_.c_str(), 1);
  setenv("bex_drive_q", root_.c_str(), 1);
  setenv("BEX_DRIVE_q", root_.c_str(), 1);
  // Variable names are case-sensitive on the host: neither bex_drive_q nor BEX_DRIVE_q may map
  // drive Q, though a lower-case letter is accepted when a drive is asked for.
  ASSERT_TRUE(host_start_files());
  std::string directory = "?";
  ASSERT_TRUE(host_current_directory('C', &directory));
  EXPECT_EQ(directory, "");
  EXPECT_FALSE(host_current_directory('Q', &directory));
  // These two must be unset by hand, since clear_drive_variables goes through upper-case letters
  // only.
  unsetenv("bex_drive_q");
  unsetenv("BEX_DRIVE_q");

  // The working directory outside every mapped drive: no current drive.
  ASSERT_EQ(chdir("/"), 0);
  unsetenv("BEX_DRIVE_D");
  // Drive C was moved to the test's folder, so nothing stands for "/" any more and no mapped root
  // holds the working directory. With C left at its default this start would succeed.
  EXPECT_FALSE(host_start_files());
}

TEST_F(HostFilesTest, ABadDriveValueFailsTheStart) {
  write_file(path("plain"), "x");
  // Three ways to be bad: a path that does not exist, a file where a folder is needed, and a
  // variable that is set but empty. The empty one counts as a wrong value and not as an unmapped
  // drive.
  for (const std::string& value : {path("missing"), path("plain"), std::string("")}) {
    SCOPED_TRACE(value);
    setenv("BEX_DRIVE_F", value.c_str(), 1);
    EXPECT_FALSE(host_start_files());
  }
}

TEST_F(HostFilesTest, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  // SetUp has already started the host files with descriptor 1 open, so the answer here comes from
  // that start.
  EXPECT_FALSE(host_descriptor_was_closed(1));
  const std::string report = in_child([&] {
    // Done in a child, as the test program needs its own standard descriptors. Descriptor 1 stays
    // open to show that the start touches only those that were closed.
    close(0);
    close(2);
    if (!host_start_files()) return std::string("start failed");
    struct stat null_status, status;
    stat("/dev/null", &null_status);
    std::string out;
    for (int fd = 0; fd <= 2; ++fd) {
      // The device number tells whether the descriptor stands on /dev/null, however it was opened;
      // the character-device test rules out other files whose number happens to agree.
      const bool on_null = fstat(fd, &status) == 0 && status.st_rdev == null_status.st_rdev &&
                           S_ISCHR(status.st_mode);
      out += std::to_string(fd) + (host_descriptor_was_closed(fd) ? " closed" : " open") +
             (on_null ? " null;" : ";");
    }
    write_file(path("F"), "x");
    HostHandle handle = -1;
    host_open_input("D:\\F", &handle);
    // The kernel gives out the lowest free descriptor, so had 0 stayed closed, this file would
    // have got 0 and later standard input would have been read from it. A handle above 2 shows the
    // places were filled.
    out += " next " + std::to_string(handle > 2);
    return out;
  });
  // Descriptor 1 is the test's own output: it stays as it was.
  EXPECT_EQ(report.substr(0, report.find(" next")), "0 closed null;1 open;2 closed null;");
  EXPECT_EQ(report.substr(report.find(" next")), " next 1");
}

// --- names ---

TEST_F(HostFilesTest, NamesAreFoundWithoutRegardToCaseExactSpellingFirst) {
  fs::create_directories(path("Sub"));
  fs::create_directories(path("sUB"));
  // The test's folder as drive C sees it. The name built from it walks down from the host's root,
  // so the lookup is also tried through folders the test did not make.
  write_file(path("bEX.CFG"), "lower b");
  write_file(path("Bex.cfg"), "upper B");
  write_file(path("Sub/dir1"), "in Sub");
  write_file(path("sUB/dir1"), "in sUB");

  // No exact spelling: the first match in byte order ("B" before "b", "S" before "s").
  EXPECT_EQ(contents_of("D:\\BEX.CFG"), "upper B");
  // Sub and sUB both match and both hold a dir1. The folder is chosen by byte order first, and the
  // file is then looked for in that one.
  EXPECT_EQ(contents_of("D:\\SUB\\DIR1"), "in Sub");
  EXPECT_EQ(contents_of("D:/SUB/DIR1"), "in Sub");
  EXPECT_EQ(contents_of("D:\\sUB\\dir1"), "in sUB");

  // The exact spelling wins over any earlier one.
  write_file(path("BEX.CFG"), "exact");
  EXPECT_EQ(contents_of("D:\\BEX.CFG"), "exact");
  EXPECT_EQ(contents_of("d:\\bEX.CFG"), "lower b");

  // Through the current directory of drive C, as a relative name is made full.
  clear_drive_variables();
  ASSERT_TRUE(host_start_files());
  std::string directory;
  ASSERT_TRUE(host_current_directory('C', &directory));
  EXPECT_EQ(contents_of("C:\\" + directory + "\\BEX.CFG"), "exact");
}

TEST_F(HostFilesTest, CreateUsesTheCanonicalSpellingInTheFoundDirectory) {
  fs::create_directories(path("files"));
  // The mask is fixed so that the expected mode 0644 does not depend on who runs the test. It
  // holds for the whole process, hence the restore right after the create.
  const mode_t saved_mask = umask(022);
  EXPECT_EQ(host_create("D:\\FILES\\DIR1.HED"), HostError::none);
  umask(saved_mask);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path("files"))) {
    names.push_back(entry.path().filename());
  }
  // The folder is found as "files" though it was asked for as FILES, and no second folder appears;
  // the new file itself gets the spelling of the name given.
  EXPECT_EQ(names, std::vector<std::string>{"DIR1.HED"});
  struct stat status;
  ASSERT_EQ(stat(path("files/DIR1.HED").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(status.st_size, 0);

  // The file now opens for output, and creating it again is refused.
  HostHandle handle = -1;
  EXPECT_EQ(host_open_output("D:\\files\\dir1.hed", &handle), HostError::none);
  EXPECT_EQ(host_close(handle), HostError::none);
  // The file is there already, and EEXIST falls under "other" in the error table. A create
  // therefore never empties an existing file.
  EXPECT_EQ(host_create("D:\\FILES\\DIR1.HED"), HostError::other);
}

TEST_F(HostFilesTest, MissingAndMisplacedPartsOfAName) {
  fs::create_directories(path("dir"));
  write_file(path("file"), "x");
  // A link whose target is its own name, so following it never ends.
  fs::create_symlink("loop", path("loop"));

  struct Case {
    const char* name;
    HostError input, output, create;
  };
  // The first row depends on the order of the three calls below: both opens must find nothing
  // before the create makes NONE. It also shows that an output open does not create a missing
  // file.
  const Case cases[] = {
      {"D:\\NONE", HostError::file_missing, HostError::file_missing, HostError::none},
      {"D:\\NODIR\\F", HostError::path_missing, HostError::path_missing, HostError::path_missing},
      {"D:\\FILE\\F", HostError::path_missing, HostError::path_missing, HostError::path_missing},
      {"D:\\LOOP\\F", HostError::path_missing, HostError::path_missing, HostError::path_missing},
      // A link is followed by every open, so a loop is the same refusal to all three.
      {"D:\\LOOP", HostError::path_missing, HostError::path_missing, HostError::path_missing},
      {"Q:\\F", HostError::path_missing, HostError::path_missing, HostError::path_missing},
      {"D:\\DIR", HostError::access_denied, HostError::access_denied, HostError::other},
      {"D:\\DIR\\", HostError::access_denied, HostError::access_denied, HostError::other},
      {"D:\\", HostError::access_denied, HostError::access_denied, HostError::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostHandle handle = -1;
    // Kinds are compared by name so that a failure prints "access_denied" and not a number.
    EXPECT_STREQ(kind_name(host_open_input(c.name, &handle)), kind_name(c.input));
    EXPECT_STREQ(kind_name(host_open_output(c.name, &handle)), kind_name(c.output));
    EXPECT_STREQ(kind_name(host_create(c.name)), kind_name(c.create));
  }
  EXPECT_TRUE(fs::is_regular_file(path("NONE")));  // made by the create row
  EXPECT_TRUE(fs::is_directory(path("dir")));
}

// --- access ---

TEST_F(HostFilesTest, AReadOnlyFileIsRefusedForOutputEvenToRootAndLeftAsItWas) {
  // For root the kernel passes over the permission bits, so this refusal has to come from the host
  // layer itself. As another user the kernel would refuse and the test would show nothing.
  if (geteuid() != 0) GTEST_SKIP() << "this case is about root";
  write_file(path("LOCKED.HED"), "keep me");
  chmod(path("LOCKED.HED").c_str(), 0444);
  struct stat before, after;
  stat(path("LOCKED.HED").c_str(), &before);

  HostHandle handle = -1;
  EXPECT_EQ(host_open_output("D:\\LOCKED.HED", &handle), HostError::access_denied);
  EXPECT_EQ(contents_of("D:\\LOCKED.HED"), "keep me");
  stat(path("LOCKED.HED").c_str(), &after);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // The time of change is compared to the nanosecond because an open that truncated, or a write of
  // the same bytes, would move it even where contents and mode agree.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  // One write bit for anyone is enough to make it writable.
  chmod(path("LOCKED.HED").c_str(), 0404 | 0020);
  // The mode is now 0424: the owner has no write bit and the group has one. The rule asks whether
  // any write bit is set, not whether the caller's own is.
  EXPECT_EQ(host_open_output("D:\\LOCKED.HED", &handle), HostError::none);
  host_close(handle);
}

TEST_F(HostFilesTest, AnUnprivilegedUserMeetsAccessDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  write_file(path("SHARED"), "shared");  // 0644: readable, not writable for others
  write_file(path("SECRET"), "secret");
  chmod(path("SECRET").c_str(), 0600);
  fs::create_directories(path("private"));
  write_file(path("private/F"), "x");
  chmod(path("private").c_str(), 0700);

  // The drive map was made before the fork and is inherited, so the child looks up D: without
  // starting again.
  const std::string report = in_child([] {
    if (!become_nobody()) return std::string("no switch");
    HostHandle handle = -1;
    std::string out;
    out += std::string("read SHARED ") + kind_name(host_open_input("D:\\SHARED", &handle)) + ";";
    out += std::string(" write SHARED ") + kind_name(host_open_output("D:\\SHARED", &handle)) + ";";
    out += std::string(" read SECRET ") + kind_name(host_open_input("D:\\SECRET", &handle)) + ";";
    out += std::string(" create ") + kind_name(host_create("D:\\NEW")) + ";";
    // The file exists but its folder may not be searched. That has to be told as access_denied and
    // not as a missing path, which would suggest the folder is not there.
    out += std::string(" private ") + kind_name(host_open_input("D:\\PRIVATE\\F", &handle)) + ";";
    return out;
  });
  EXPECT_EQ(report,
            "read SHARED none; write SHARED access_denied; read SECRET access_denied;"
            " create access_denied; private access_denied;");
  EXPECT_FALSE(fs::exists(path("NEW")));
}

TEST_F(HostFilesTest, ARunningProgramCannotBeOpenedForOutput) {
  // A copy is run because the kernel refuses to open a program for writing while it executes
  // (ETXTBSY), and the system's own file must not be the one tried.
  fs::copy_file("/bin/sleep", path("SLEEPER"));
  chmod(path("SLEEPER").c_str(), 0755);
  const pid_t child = fork();
  if (child == 0) {
    execl(path("SLEEPER").c_str(), "SLEEPER", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the child runs the copy.
  const std::string exe_link = "/proc/" + std::to_string(child) + "/exe";
  // Until execl takes effect, the child's exe link still points at the test program, and the file
  // would not be busy yet. The wait ends after at most 500 rounds of 10 ms, about 5 seconds, and
  // the assertion below then fails.
  for (int i = 0; i < 500 && real(exe_link) != path("SLEEPER"); ++i) usleep(10'000);
  ASSERT_EQ(real(exe_link), path("SLEEPER"));

  HostHandle handle = -1;
  EXPECT_EQ(host_open_output("D:\\SLEEPER", &handle), HostError::sharing_violation);
  // Without a write bit it is a read-only file first, busy or not.
  chmod(path("SLEEPER").c_str(), 0555);
  EXPECT_EQ(host_open_output("D:\\SLEEPER", &handle), HostError::access_denied);
  // The sleeper would otherwise run for its 30 seconds. It is killed and reaped before TearDown
  // removes the folder.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// --- symbolic links ---

// From here on this process gets ENOSYS for openat2, as from a kernel that has none.
bool refuse_openat2() {
  // Loads the number of the system call. If it is openat2 the jump goes on to the next statement,
  // which answers ENOSYS; otherwise it skips one statement and lands on the one that allows the
  // call.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Without no_new_privs an unprivileged process may not install a filter. The last call proves
  // that the filter works: with these arguments it fails in any case, but only the filter, or a
  // kernel without openat2, gives ENOSYS. A filter cannot be taken off again, so this belongs in a
  // child.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
         syscall(SYS_openat2, AT_FDCWD, "/", nullptr, 0) < 0 && errno == ENOSYS;
}

TEST_F(HostFilesTest, LinksAreWalkedAlikeWithAndWithoutOpenat2) {
  fs::create_directories(path("real/sub"));
  write_file(path("real/Dir1"), "in real");
  write_file(path("real/sub/DIR2"), "in sub");
  fs::create_directory_symlink("real", path("LINKED"));
  fs::create_symlink("real/sub/../Dir1", path("REL"));
  fs::create_symlink("REL", path("CHAIN"));
  fs::create_symlink(path("real/sub"), path("ABS"));
  // The folder is spelled "real". The name's own parts match in any case, but this target was
  // written by whoever made the link and is taken literally, so REAL is not found.
  fs::create_symlink("REAL/Dir1", path("WRONGCASE"));
  fs::create_symlink("new.txt", path("DANGLING"));
  fs::create_symlink("none/new.txt", path("NOWHERE"));
  fs::create_symlink("real/Dir1/x", path("THROUGHFILE"));

  struct Case {
    const char* name;
    const char* input;  // the contents, or the kind of failure in <>
  };
  const Case cases[] = {
      {"D:\\LINKED\\DIR1", "in real"},       // the name's own parts in any case after a link
      {"D:\\linked\\sub\\dir2", "in sub"},   //
      {"D:\\REL", "in real"},                // a relative target with ".."
      {"D:\\CHAIN", "in real"},              // a link to a link
      {"D:\\ABS\\DIR2", "in sub"},           // an absolute target
      {"D:\\WRONGCASE", "<path_missing>"},   // a target's parts only as written
      {"D:\\DANGLING", "<file_missing>"},    // its target is created by an output open
      {"D:\\NOWHERE", "<path_missing>"},     // its folder is missing
      {"D:\\THROUGHFILE", "<path_missing>"}  // a file where a folder is needed
  };
  // Reports just the reads that differ from the table, so a good run yields nothing but the part
  // about creating. Both runs return the same text, and a failure names the row that went wrong.
  const auto outcome = [&] {
    std::string out;
    for (const Case& c : cases) {
      const std::string got = contents_of(c.name);
      if (got != c.input) out += std::string(c.name) + " read " + got + "; ";
    }
    // Creating through the dangling link makes its target new.txt, while NOWHERE fails because the
    // folder of its target is missing. The link DANGLING itself stays a link.
    const std::string created = kind_name(host_create("D:\\DANGLING"));
    const std::string nowhere = kind_name(host_create("D:\\NOWHERE"));
    out += "create " + created + ", " + nowhere + "; " + contents_of("D:\\DANGLING");
    std::error_code ignored;
    // The target is taken away so that the second run, in the child, meets DANGLING dangling
    // again. Left in place, its first read would give an empty text and not <file_missing>.
    fs::remove(path("new.txt"), ignored);
    return out;
  };
  // Nothing follows the last "; " because the file just created is empty, and contents_of adds an
  // empty text for it.
  const std::string expected = "create none, path_missing; ";
  EXPECT_EQ(outcome(), expected);
  const std::string without = in_child([&] { return refuse_openat2() ? outcome() : "no filter"; });
  if (without == "no filter") GTEST_SKIP() << "no seccomp filter here to take openat2 away";
  EXPECT_EQ(without, expected);
}

TEST_F(HostFilesTest, OnlyLinksOfTheUserRootOrTheFolderOwnerAreFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "planting links of other users needs root";
  fs::create_directories(path("shared"));
  fs::create_directories(path("own"));
  chmod(path("shared").c_str(), 01777);
  ASSERT_EQ(chown(path("own").c_str(), 65534, 65534), 0);
  write_file(path("TARGET"), "target");
  // Everyone may read and write the target, so a refusal below comes from the rule on links and
  // not from the target's mode.
  chmod(path("TARGET").c_str(), 0666);
  struct Link {
    const char* at;
    uid_t owner;
  };
  const Link links[] = {{"shared/ROOTS", 0},    {"shared/NOBODYS", 65534}, {"shared/OTHERS", 4321},
                        {"own/NOBODYS", 65534}, {"own/OTHERS", 4321},      {"NOBODYS", 65534}};
  for (const Link& link : links) {
    fs::create_symlink(path("TARGET"), path(link.at));
    // lchown changes the owner of the link; chown would follow it and change TARGET.
    ASSERT_EQ(lchown(path(link.at).c_str(), link.owner, link.owner), 0);
  }
  // A folder reached through a stranger's link is refused as a file would be.
  fs::create_directory_symlink(path("own"), path("shared/FOLDER"));
  // Own/NOBODYS may be followed when reached directly, as its row shows. Reached through this link
  // of uid 4321 it must be refused, so each link on the way is judged and not just the last.
  ASSERT_EQ(lchown(path("shared/FOLDER").c_str(), 4321, 4321), 0);

  const auto outcome = [] {
    std::string out;
    for (const char* name :
         {"D:\\SHARED\\ROOTS", "D:\\SHARED\\NOBODYS", "D:\\SHARED\\OTHERS", "D:\\OWN\\NOBODYS",
          "D:\\OWN\\OTHERS", "D:\\NOBODYS", "D:\\SHARED\\FOLDER\\NOBODYS"}) {
      HostHandle handle = -1;
      const HostError output = host_open_output(name, &handle);
      // Closed with neither a write nor a cut, so the target keeps its bytes for the names that
      // follow and for the final comparison.
      if (output == HostError::none) host_close(handle);
      out += std::string(name) + " " + contents_of(name) + " " + kind_name(output) + "; ";
    }
    return out;
  };
  // As root, the link in shared/ that belongs to uid 65534 is refused, while the same user's link
  // in own/ is followed, because there it belongs to the owner of the folder.
  EXPECT_EQ(outcome(),
            "D:\\SHARED\\ROOTS target none; D:\\SHARED\\NOBODYS <access_denied> access_denied; "
            "D:\\SHARED\\OTHERS <access_denied> access_denied; D:\\OWN\\NOBODYS target none; "
            "D:\\OWN\\OTHERS <access_denied> access_denied; "
            "D:\\NOBODYS <access_denied> access_denied; "
            "D:\\SHARED\\FOLDER\\NOBODYS <access_denied> access_denied; ");
  // To uid 65534 its own links are as good as root's.
  EXPECT_EQ(in_child([&] { return become_nobody() ? outcome() : "no switch"; }),
            "D:\\SHARED\\ROOTS target none; D:\\SHARED\\NOBODYS target none; "
            "D:\\SHARED\\OTHERS <access_denied> access_denied; D:\\OWN\\NOBODYS target none; "
            "D:\\OWN\\OTHERS <access_denied> access_denied; D:\\NOBODYS target none; "
            "D:\\SHARED\\FOLDER\\NOBODYS <access_denied> access_denied; ");
  EXPECT_EQ(read_file(path("TARGET")), "target");
}

// --- limits ---

TEST_F(HostFilesTest, NoFreeDescriptorGivesNoHandles) {
  write_file(path("F"), "x");
  const std::string report = in_child([] {
    // dup returns the lowest free number, which is then given back. A limit equal to that number
    // forbids it and all above it, so no new descriptor can be had, while those already open, the
    // result pipe among them, go on working.
    const int lowest_free = dup(0);
    close(lowest_free);
    const rlimit limit{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
    HostHandle handle = -1;
    return std::string(kind_name(host_open_input("D:\\F", &handle))) + " " +
           kind_name(host_open_output("D:\\F", &handle)) + " " + kind_name(host_create("D:\\G"));
  });
  EXPECT_EQ(report, "no_handles no_handles no_handles");
}

// Past the file size limit the new bytes never make the file: it keeps its old ones, and the
// new file beside it is gone. A header's bytes are held to the close; more go out as they come.
TEST_F(HostFilesTest, AFileSizeLimitGivesDiskFullAndLeavesTheOldFileWhole) {
  // Three blocks are 1536 bytes, held back until the close, so the close meets the limit. With
  // six, the first four (2048 bytes) are accepted and the fifth write reports the failure with 0
  // bytes taken; the sixth is not tried.
  for (const std::size_t blocks : {std::size_t{3}, std::size_t{6}}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    write_file(path("BIG"), std::string(1500, 'o'));
    const std::string report = in_child([blocks] {
      // By default this signal kills a process that passes the size limit. Ignored, it lets the
      // write fail with EFBIG, which the table turns into disk_full.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{1000, 1000};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
      HostHandle handle = -1;
      if (host_open_output("D:\\BIG", &handle) != HostError::none) return std::string("no open");
      const std::string block(512, 'b');
      std::size_t none = 99;
      std::string out = std::string("cut ") + kind_name(host_write(handle, "", 0, &none)) + ";";
      for (std::size_t i = 0; i < blocks; ++i) {
        std::size_t written = 99;
        const HostError kind = host_write(handle, block.data(), block.size(), &written);
        out += std::string(kind_name(kind)) + " " + std::to_string(written) + ";";
        if (kind != HostError::none) {
          // After a failed write the handle is abandoned and not closed, which leaves the old 1500
          // bytes as they were.
          host_abandon(handle);
          return out;
        }
      }
      return out + "close " + kind_name(host_close(handle));
    });
    EXPECT_EQ(report, blocks == 3 ? "cut none;none 512;none 512;none 512;close disk_full"
                                  : "cut none;none 512;none 512;none 512;none 512;disk_full 0;");
    EXPECT_EQ(read_file(path("BIG")), std::string(1500, 'o'));
    // BIG must be the sole entry: a new file begun beside it has to be removed on the failing
    // close as well as on the abandon.
    EXPECT_EQ(entries_of(root_), std::vector<std::string>({"BIG"}));
  }
}

TEST_F(HostFilesTest, DevicesReportTheirOwnErrors) {
  map_drive('V', "/dev");
  HostHandle handle = -1;

  // A socket cannot be opened (ENXIO): refused as a file that cannot be read or written.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most one byte less than the field is copied, and the structure was zeroed, so the path
  // always ends with a zero byte.
  std::strncpy(address.sun_path, path("SOCK").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(host_open_input("D:\\SOCK", &handle), HostError::access_denied);
  EXPECT_EQ(host_open_output("D:\\SOCK", &handle), HostError::access_denied);
  close(listener);

  // A terminal whose other side has gone: EIO.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // The other side is opened once and closed again, since a read of the master reports EIO after
  // its last user has gone; before any had come it would wait.
  close(open(ptsname(master), O_RDWR | O_NOCTTY));
  char buffer[16];
  std::size_t got = 99;
  EXPECT_EQ(host_read(master, buffer, sizeof buffer, &got), HostError::io_error);
  // A failed read sets the count to 0. The 99 put there beforehand shows that it was written and
  // not merely left alone.
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(host_is_character_device(master));
  close(master);
}

TEST(HostErrorKind, OneTableFromErrnoToKind) {
  struct Row {
    int error_number;
    HostError kind;
  };
  // Linux gives EAGAIN and EWOULDBLOCK the same value, so these two rows test one entry there.
  // EINVAL, EEXIST and EBADF stand for the errors without a kind of their own, which fall to
  // "other".
  const Row rows[] = {
      {ENOENT, HostError::file_missing},
      {ENOTDIR, HostError::path_missing},
      {ELOOP, HostError::path_missing},
      {ENAMETOOLONG, HostError::path_missing},
      {EACCES, HostError::access_denied},
      {EPERM, HostError::access_denied},
      {EISDIR, HostError::access_denied},
      {ETXTBSY, HostError::sharing_violation},
      {EAGAIN, HostError::sharing_violation},
      {EWOULDBLOCK, HostError::sharing_violation},
      {EBUSY, HostError::sharing_violation},
      {EMFILE, HostError::no_handles},
      {ENFILE, HostError::no_handles},
      {ENOSPC, HostError::no_room},
      {EDQUOT, HostError::no_room},
      {EFBIG, HostError::disk_full},
      {EROFS, HostError::write_protected},
      {EIO, HostError::io_error},
      {ENXIO, HostError::no_device},
      {ENODEV, HostError::no_device},
      {ENOMEDIUM, HostError::not_ready},
      {ENOMEM, HostError::no_memory},
      {EINVAL, HostError::other},
      {EEXIST, HostError::other},
      {EBADF, HostError::other},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(kind_name(host_error_kind(row.error_number)), kind_name(row.kind))
        << std::strerror(row.error_number);
  }
}

// --- reading and writing ---

TEST_F(HostFilesTest, AnOutputFileKeepsItsOldBytesUntilItsClose) {
  write_file(path("OUT"), "ABCDEFGH");
  HostHandle handle = -1;
  ASSERT_EQ(host_open_output("D:\\OUT", &handle), HostError::none);
  std::size_t written = 0;
  ASSERT_EQ(host_write(handle, "xy", 2, &written), HostError::none);
  EXPECT_EQ(written, 2u);
  // A write of no bytes is the cut: the file is to end where the writes so far have ended, here
  // after 2 bytes. It too takes effect only at the close, as the next comparison shows.
  ASSERT_EQ(host_write(handle, "", 0, &written), HostError::none);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(read_file(path("OUT")), "ABCDEFGH");
  ASSERT_EQ(host_close(handle), HostError::none);
  EXPECT_EQ(read_file(path("OUT")), "xy");

  // Without a cut the new bytes go over the old ones.
  ASSERT_EQ(host_open_output("D:\\OUT", &handle), HostError::none);
  ASSERT_EQ(host_write(handle, "A", 1, &written), HostError::none);
  ASSERT_EQ(host_close(handle), HostError::none);
  // One byte was written over "xy" and no cut was made, so the second old byte stays.
  EXPECT_EQ(read_file(path("OUT")), "Ay");

  // At the start of the file the cut leaves it empty.
  ASSERT_EQ(host_open_output("D:\\OUT", &handle), HostError::none);
  // For a cut the pointer may be null, as no byte is read from it.
  ASSERT_EQ(host_write(handle, nullptr, 0, &written), HostError::none);
  ASSERT_EQ(host_close(handle), HostError::none);
  EXPECT_EQ(fs::file_size(path("OUT")), 0u);

  // Abandoned, it keeps what it had, and so does a file with nothing but a cut.
  write_file(path("OUT"), "ABCDEFGH");
  ASSERT_EQ(host_open_output("D:\\OUT", &handle), HostError::none);
  ASSERT_EQ(host_write(handle, "xy", 2, &written), HostError::none);
  ASSERT_EQ(host_write(handle, "", 0, &written), HostError::none);
  host_abandon(handle);
  EXPECT_EQ(read_file(path("OUT")), "ABCDEFGH");
  EXPECT_EQ(entries_of(root_), std::vector<std::string>({"OUT"}));
}

// Files open for output at once, more than a run ever has, each written and cut in its own
// steps, the steps of all taken in turn: every cut falls where that file's own writes ended.
TEST_F(HostFilesTest, EachCutFallsWhereItsFilesWritesEnded) {
  constexpr std::size_t CUT = 0;  // a step of no bytes
  // One row for each file, its steps in order. In the fourth the writes of 100 and 200 end at 300,
  // the first cut drops the old bytes from there, and 50 more and a cut leave 350. In the last,
  // the cut at 0 empties the file before 705 bytes follow.
  const std::vector<std::vector<std::size_t>> steps = {
      {512, CUT, 190},  // a header file: the first write-out, the cut, the rest
      {15, CUT},        // COUNT
      {CUT},
      {100, 200, CUT, 50, CUT},
      {4000, CUT},  // past the old end
      {10},         // never cut: the old bytes after the new ones stay
      {1, CUT, 1, 1, CUT},
      {CUT, 700, 5, CUT},
  };
  const std::string old(3000, 'o');
  std::vector<HostHandle> handles;
  std::vector<std::string> expected;
  for (std::size_t f = 0; f < steps.size(); ++f) {
    write_file(path("OUT" + std::to_string(f)), old);
    HostHandle handle = -1;
    ASSERT_EQ(host_open_output("D:\\OUT" + std::to_string(f), &handle), HostError::none);
    handles.push_back(handle);
    expected.push_back(old);
  }
  std::size_t longest = 0;
  for (const auto& file : steps) longest = std::max(longest, file.size());
  // The test's own model of where the writes to each file have ended. It is kept apart from the
  // layer's, so a position mixed up between two open handles shows as a difference.
  std::vector<std::size_t> positions(steps.size(), 0);
  for (std::size_t step = 0; step < longest; ++step) {
    // The files take turns within a step, so calls for one handle fall between calls for the
    // others. Files with fewer steps drop out early but stay open until all are done.
    for (std::size_t f = 0; f < steps.size(); ++f) {
      if (step >= steps[f].size()) continue;
      SCOPED_TRACE("file " + std::to_string(f) + ", step " + std::to_string(step));
      const std::size_t size = steps[f][step];
      // The letter follows the step, "a" for the first and "b" for the second, so bytes that land
      // in the wrong place can be told from the right ones.
      const std::string bytes(size, static_cast<char>('a' + step));
      std::size_t written = 99;
      ASSERT_EQ(host_write(handles[f], bytes.data(), size, &written), HostError::none);
      EXPECT_EQ(written, size);
      if (size == CUT) {
        // A cut shortens the expected text to the position or does nothing when it already ends
        // there. The write branch grows it first when needed: 4000 bytes over 3000 old ones give
        // 4000, while 10 give 10 new and 2990 old.
        expected[f].resize(positions[f]);
      } else {
        if (expected[f].size() < positions[f] + size) expected[f].resize(positions[f] + size);
        expected[f].replace(positions[f], size, bytes);
        positions[f] += size;
      }
    }
  }
  for (std::size_t f = 0; f < steps.size(); ++f) {
    EXPECT_EQ(host_close(handles[f]), HostError::none);
    EXPECT_EQ(read_file(path("OUT" + std::to_string(f))), expected[f]) << "file " << f;
  }
}

TEST_F(HostFilesTest, ReadAheadDeliversTheFileExactlyInAnyCallSize) {
  // More than two read-ahead blocks and not a multiple of 512.
  std::string data(300'001, '\0');
  // Neighbouring bytes differ, so data delivered a byte too early or too late does not compare
  // equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  write_file(path("LISTING"), data);
  // The sizes cover a caller far smaller than a block, one that does not divide it evenly, a large
  // one, and one greater than the whole file.
  for (const std::size_t step : {std::size_t{512}, std::size_t{1}, std::size_t{1000},
                                 std::size_t{131'072}, std::size_t{400'000}}) {
    SCOPED_TRACE(step);
    HostHandle handle = -1;
    ASSERT_EQ(host_open_input("D:\\LISTING", &handle), HostError::none);
    EXPECT_FALSE(host_is_character_device(handle));
    EXPECT_EQ(read_all(handle, step), data);
    // The end stays the end.
    char buffer[512];
    std::size_t got = 99;
    // Reading on after the end is no error: it gives none with 0 bytes again, however often it is
    // asked.
    EXPECT_EQ(host_read(handle, buffer, sizeof buffer, &got), HostError::none);
    EXPECT_EQ(got, 0u);
    host_close(handle);
  }

  // The last call of a 512-byte walk is short.
  HostHandle handle = -1;
  ASSERT_EQ(host_open_input("D:\\LISTING", &handle), HostError::none);
  char buffer[512];
  std::size_t got = 0, total = 0;
  for (;;) {
    ASSERT_EQ(host_read(handle, buffer, sizeof buffer, &got), HostError::none);
    // The short call ends the walk before it is counted, so total holds whole blocks only. Of
    // 300001 bytes, 585 blocks make 299520 and the last call delivers 481.
    if (got < sizeof buffer) break;
    total += got;
  }
  EXPECT_EQ(got, data.size() % 512);
  EXPECT_EQ(total + got, data.size());
  host_close(handle);
}

TEST_F(HostFilesTest, ADescriptorReusedAfterACloseStartsAFreshReadAhead) {
  write_file(path("ONE"), std::string(2000, '1'));
  write_file(path("TWO"), "two");
  write_file(path("EMPTY"), "");
  HostHandle first = -1, second = -1;
  ASSERT_EQ(host_open_input("D:\\ONE", &first), HostError::none);
  char buffer[512];
  std::size_t got = 0;
  ASSERT_EQ(host_read(first, buffer, sizeof buffer, &got), HostError::none);
  ASSERT_EQ(got, 512u);
  // Closed after 512 of 2000 bytes, so bytes read ahead may still be waiting. If they outlived the
  // close, the next file under this descriptor would begin with ones.
  host_close(first);
  ASSERT_EQ(host_open_input("D:\\TWO", &second), HostError::none);
  // Makes sure the case is the one meant: the kernel gave the second file the number just freed.
  EXPECT_EQ(second, first);
  EXPECT_EQ(read_all(second), "two");
  host_close(second);
  EXPECT_EQ(contents_of("D:\\EMPTY"), "");
}

// A device gives bytes without end (zero), takes none (full), or is a terminal: refused for
// either transfer on what was opened, before a byte is read or written, directly or through a
// link. The terminal's other side receives nothing.
TEST_F(HostFilesTest, DevicesAreRefusedBeforeAnyTransfer) {
  map_drive('V', "/dev");
  // Non-blocking, so that the read at the end of the test returns -1 at once when nothing has
  // arrived. Otherwise a good run would wait there forever.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  // The prefix is 9 characters long, and substr(9) below takes the terminal's number after it:
  // /dev/pts/5 becomes V:\PTS\5.
  ASSERT_EQ(terminal.rfind("/dev/pts/", 0), 0u);
  ASSERT_EQ(symlink(terminal.c_str(), path("TTY").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", path("ZERO").c_str()), 0);
  const std::vector<std::string> names = {
      "V:\\ZERO", "V:\\FULL", "V:\\NULL", "V:\\PTS\\" + terminal.substr(9),
      "D:\\TTY",  "D:\\ZERO", "V:\\TTY"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    HostHandle handle = -1;
    bool device = true;
    EXPECT_EQ(host_open_input(name, &handle, &device), HostError::access_denied);
    EXPECT_EQ(host_open_output(name, &handle, &device), HostError::access_denied);
    // A refused open leaves the handle as it was, so a caller cannot go on with a descriptor of a
    // device by mistake.
    EXPECT_EQ(handle, -1);
  }
  char byte = 0;
  EXPECT_EQ(read(master, &byte, 1), -1) << "the terminal received a byte";
  close(master);
}

// A pipe hands over what is there: a read-ahead would wait for more and get "abcdef".
TEST_F(HostFilesTest, AFifoIsReadWithoutReadAheadAndSignalsAreRetried) {
  ASSERT_EQ(mkfifo(path("PIPE").c_str(), 0644), 0);
  // The writer is there before the open, as a pipe without one is refused.
  const int fd = open(path("PIPE").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A second pipe lets the parent tell the writer that "abc" has been read. Without it "def" could
  // arrive early and both come in one read, which would hide a read-ahead.
  int go_on[2];
  ASSERT_EQ(pipe(go_on), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    close(go_on[1]);
    ssize_t ignored = write(fd, "abc", 3);
    pollfd parent_done{go_on[0], POLLIN, 0};
    // Waits for that word for at most 2 seconds, so the child ends by itself even if the parent's
    // test has stopped at a failed assertion.
    poll(&parent_done, 1, 2000);  // the parent has read "abc"
    usleep(300'000);              // long enough for the parent's alarm to interrupt it
    ignored = write(fd, "def", 3);
    (void)ignored;
    _exit(0);
  }
  close(go_on[0]);

  // An alarm without SA_RESTART makes the blocked read return EINTR.
  struct sigaction on_alarm {
  }, saved{};
  // The handler does nothing but has to be there: the default action would kill the test, and an
  // ignored signal would not interrupt the read.
  on_alarm.sa_handler = [](int) {};
  sigaction(SIGALRM, &on_alarm, &saved);

  HostHandle handle = -1;
  ASSERT_EQ(host_open_input("D:\\PIPE", &handle), HostError::none);
  // The parent gives up its own writing end, leaving the child's as the last. When the child exits
  // the pipe has no writer, and the final read gets the end instead of waiting.
  close(fd);
  EXPECT_FALSE(host_is_character_device(handle));
  char buffer[512];
  std::size_t got = 0;
  ASSERT_EQ(host_read(handle, buffer, sizeof buffer, &got), HostError::none);
  EXPECT_EQ(std::string(buffer, got), "abc");

  // A single alarm after 100 ms. The writer pauses 300 ms after the go-ahead, so the read is
  // already waiting when the signal comes, and it must be taken up again to get "def".
  const itimerval alarm_soon{{0, 0}, {0, 100'000}};
  setitimer(ITIMER_REAL, &alarm_soon, nullptr);
  ASSERT_EQ(write(go_on[1], "g", 1), 1);
  EXPECT_EQ(host_read(handle, buffer, sizeof buffer, &got), HostError::none);
  EXPECT_EQ(std::string(buffer, got), "def");
  EXPECT_EQ(host_read(handle, buffer, sizeof buffer, &got), HostError::none);
  EXPECT_EQ(got, 0u);

  host_close(handle);
  close(go_on[1]);
  waitpid(writer, nullptr, 0);
  sigaction(SIGALRM, &saved, nullptr);
}

// --- the preload shim of the end-to-end tests ---

TEST_F(HostFilesTest, TheFailureShimRefusesTransfersOnTheChosenSuffix) {
  const std::string shim =
      fs::path(real("/proc/self/exe")).parent_path() / "tests/shims/libfail_io.so";
  if (!fs::exists(shim)) GTEST_SKIP() << "build the fail_io target to test the shim";
  write_file(path("KEEP.TXT"), "kept");
  // The write error is 28, expected below as "No space left on device"; no number is set for
  // reads, which are expected to fail with "Input/output error". OTHER does not end in the chosen
  // suffix and must be written normally. The trailing 2>&1 brings the programs' error messages
  // into the text that popen returns.
  const std::string command = "cd " + root_ + " && LD_PRELOAD=" + shim +
                              " BEX_FAIL_WRITE_SUFFIX=DIR1.HED BEX_FAIL_WRITE_ERRNO=28"
                              " BEX_FAIL_READ_SUFFIX=KEEP.TXT"
                              " sh -c 'printf x | cat > DIR1.HED; echo w=$?; printf y > OTHER;"
                              " cat KEEP.TXT; echo r=$?' 2>&1";
  FILE* run = popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string output;
  char buffer[512];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, run)) > 0) output.append(buffer, n);
  pclose(run);
  EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
  EXPECT_NE(output.find("w=1"), std::string::npos) << output;
  EXPECT_NE(output.find("Input/output error"), std::string::npos) << output;
  EXPECT_NE(output.find("r=1"), std::string::npos) << output;
  // The shell had created the file before cat's write was refused, so it exists and is empty.
  EXPECT_EQ(read_file(path("DIR1.HED")), "");
  EXPECT_EQ(read_file(path("OTHER")), "y");
}

}  // namespace

namespace {

// --- the look of the collection check ---

TEST_F(HostFilesTest, ALookOpensRegularFilesOnlyAndNeverWaits) {
  write_file(path("DIR1"), "A\r\n");
  // No one holds the other side of this pipe. A plain blocking open for reading would wait for a
  // writer, and the test would hang rather than fail.
  ASSERT_EQ(mkfifo(path("DIR2").c_str(), 0644), 0);
  fs::create_directory(path("DIR3"));
  struct Case {
    const char* name;
    HostError error;
    HostEntryKind kind;
  };
  // Finding a pipe or a folder is not an error to a look: the kind tells what is there, and the
  // handle stays at -1. A missing file and a missing folder on the way have the same kind and
  // differ in the error.
  const Case cases[] = {
      {"D:\\DIR1", HostError::none, HostEntryKind::regular},
      {"D:\\dir2", HostError::none, HostEntryKind::named_pipe},
      {"D:\\DIR3", HostError::none, HostEntryKind::directory},
      {"D:\\DIR4", HostError::file_missing, HostEntryKind::missing},
      {"D:\\NONE\\DIR1", HostError::path_missing, HostEntryKind::missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostHandle handle = -1;
    HostEntryKind kind = HostEntryKind::other;
    EXPECT_EQ(host_open_regular_input(c.name, &handle, &kind), c.error);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(handle >= 0, c.kind == HostEntryKind::regular);
    if (handle < 0) continue;
    char bytes[8];
    std::size_t got = 0;
    EXPECT_EQ(host_read(handle, bytes, sizeof bytes, &got), HostError::none);
    EXPECT_EQ(std::string(bytes, got), "A\r\n");
    host_close(handle);
  }
}

// The new bytes of a file that a new file can stand in for arrive by a rename, with the old
// file's owner, group and mode; one with more names or an access list, or where the run may not
// give its owner or make a file, is written in place; either way with the same bytes.
TEST_F(HostFilesTest, AFileIsReplacedWholeWhereANewOneKeepsWhatItHad) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other owners and other users' runs need root";
  struct Case {
    const char* what;
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* setup;  // "", link (a second name) or acl
    bool as_nobody;
    bool renamed;
  };
  // The last column says whether a new file takes the old one's place. OPEN/ROOTS can be written
  // by uid 65534 and its folder takes new files, but that user cannot make a file belong to root,
  // so it is written in place.
  const Case cases[] = {
      {"root's own", "OWN", 0, 0, 0644, "", false, true},
      {"another owner's, with set-group-id", "THEIRS", 4321, 4322, 02640, "", false, true},
      {"another name", "LINKED", 0, 0, 0644, "link", false, false},
      {"an access list", "LISTED", 0, 0, 0644, "acl", false, false},
      {"an owner the user may not give", "OPEN/ROOTS", 0, 0, 0666, "", true, false},
      {"a folder the user may not write", "CLOSED/MINE", 65534, 65534, 0644, "", true, false},
      {"the user's own", "OPEN/MINE", 65534, 65534, 0640, "", true, true},
  };
  fs::create_directory(path("CLOSED"));
  fs::create_directory(path("OPEN"));
  // Set by chmod, since the mode given at creation is reduced by the umask.
  ASSERT_EQ(chmod(path("OPEN").c_str(), 0777), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path(c.name);
    // 900 old bytes against 9 new ones keep the sizes apart: new bytes of the same number could be
    // written straight over the old ones, and no rename would be seen.
    write_file(file, std::string(900, 'o'));
    ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
    // Set after the owner, as a change of owner can clear a set-group-id bit.
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    if (std::string(c.setup) == "link") {
      ASSERT_EQ(link(file.c_str(), path("OTHER").c_str()), 0);
    }
    if (std::string(c.setup) == "acl") {
      const std::string command = "setfacl -m u:4321:r " + file;
      if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no access lists here";
    }
    // The folder belongs to root and is closed to writing by others, so uid 65534 can open its own
    // file there but cannot make a new one beside it.
    ASSERT_EQ(chmod(path("CLOSED").c_str(), 0755), 0);
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    std::string canonical = std::string("D:\\") + c.name;
    std::replace(canonical.begin(), canonical.end(), '/', '\\');
    const auto replace = [&canonical] {
      HostHandle handle = -1;
      if (host_open_output(canonical, &handle) != HostError::none) return std::string("no open");
      std::size_t written = 0;
      // The cut comes first, at position 0. Without it the 9 new bytes would cover only the start
      // of the 900 old ones.
      host_write(handle, "", 0, &written);
      host_write(handle, "new bytes", 9, &written);
      return std::string(kind_name(host_close(handle)));
    };
    EXPECT_EQ(
        c.as_nobody ? in_child([&] { return become_nobody() ? replace() : "no"; }) : replace(),
        "none");
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(read_file(file), "new bytes");
    // The inode number tells the two ways apart: a renamed file brings its own, a file written in
    // place keeps the old one.
    EXPECT_EQ(after.st_ino != before.st_ino, c.renamed);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    if (std::string(c.setup) == "link") {
      // Both names still lead to one file. A rename would have left the old bytes under the second
      // name.
      EXPECT_EQ(read_file(path("OTHER")), "new bytes");
    }
    if (std::string(c.setup) == "acl") {
      // The entry for uid 4321 must still be there with its rights, which a freshly made file
      // would have lost.
      const std::string command = "getfacl -c " + file + " | grep -q '^user:4321:r--'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  }
  // After all the cases no temporary name may be left behind, neither where the rename was made
  // nor where it was found impossible.
  for (const std::string& folder : {root_, path("CLOSED"), path("OPEN")}) {
    for (const std::string& name : entries_of(folder)) {
      EXPECT_EQ(name.find(".bex60-"), std::string::npos) << name;
    }
  }
}

// In a folder other users may write, a file of another user, or one with more than one name,
// is refused for writing: one the folder's owner made is not.
TEST_F(HostFilesTest, AStrangersFileInAFolderOthersMayWriteIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other owners need root";
  fs::create_directory(path("SHARED"));
  fs::create_directory(path("GROUP"));
  fs::create_directory(path("OWNED"));
  ASSERT_EQ(chmod(path("SHARED").c_str(), 01777), 0);
  ASSERT_EQ(chown(path("GROUP").c_str(), 0, 4322), 0);
  ASSERT_EQ(chmod(path("GROUP").c_str(), 0775), 0);
  ASSERT_EQ(chown(path("OWNED").c_str(), 4321, 4321), 0);
  ASSERT_EQ(chmod(path("OWNED").c_str(), 0777), 0);
  struct Case {
    const char* name;
    uid_t owner;
    bool second_name;
    HostError expected;
  };
  // In SHARED, root's own file is refused once it has a second name. The same stranger's file
  // passes in OWNED, where uid 4321 owns the folder, and in the test's own folder, which only root
  // may write. GROUP counts as open to others because its group is not the run's.
  const Case cases[] = {
      {"SHARED/COUNT", 4321, false, HostError::access_denied},
      {"SHARED/DIR1.HED", 0, true, HostError::access_denied},
      {"SHARED/DIR2.HED", 0, false, HostError::none},
      {"GROUP/COUNT", 4321, false, HostError::access_denied},
      {"OWNED/COUNT", 4321, false, HostError::none},
      {"OWNED/DIR1.HED", 4323, false, HostError::access_denied},
      {"COUNT", 4321, false, HostError::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    write_file(file, "planted");
    // Everyone may write the file, so its mode cannot be the reason for a refusal.
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chown(file.c_str(), c.owner, c.owner), 0);
    if (c.second_name) {
      ASSERT_EQ(link(file.c_str(), (file + ".2").c_str()), 0);
    }
    std::string canonical = std::string("D:\\") + c.name;
    std::replace(canonical.begin(), canonical.end(), '/', '\\');
    HostHandle handle = -1;
    EXPECT_EQ(host_open_output(canonical, &handle), c.expected);
    if (c.expected == HostError::none) host_close(handle);
    HostEntryKind kind = HostEntryKind::other;
    // The check made without writing has to agree with the open itself, or --check would promise a
    // run that then fails.
    EXPECT_EQ(host_check_writable(canonical, &kind), c.expected);
    EXPECT_EQ(read_file(file), "planted");
    // host_planted_file must name the refused files and no others, as every refusal in this table
    // has that one reason.
    EXPECT_EQ(host_planted_file(canonical), c.expected != HostError::none);
  }
}

TEST_F(HostFilesTest, WhetherARunCouldWriteAFile) {
  write_file(path("OLD.HED"), "x");
  write_file(path("LOCKED.HED"), "x");
  chmod(path("LOCKED.HED").c_str(), 0444);
  fs::create_directory(path("COUNT"));
  struct Case {
    const char* name;
    HostError error;
    HostEntryKind kind;
  };
  // A file not there yet counts as writable when its folder is, so NEW.HED gives no error with the
  // kind missing. LOCKED.HED has no write bit and is refused even when root runs the test.
  const Case cases[] = {
      {"D:\\OLD.HED", HostError::none, HostEntryKind::regular},
      {"D:\\NEW.HED", HostError::none, HostEntryKind::missing},
      {"D:\\LOCKED.HED", HostError::access_denied, HostEntryKind::regular},
      {"D:\\COUNT", HostError::access_denied, HostEntryKind::directory},
      {"D:\\NONE\\NEW.HED", HostError::path_missing, HostEntryKind::missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostEntryKind kind = HostEntryKind::other;
    EXPECT_EQ(host_check_writable(c.name, &kind), c.error);
    EXPECT_EQ(kind, c.kind);
  }
  EXPECT_EQ(contents_of("D:\\OLD.HED"), "x");
  // The question must leave no trace: NEW.HED is not created by asking whether it could be.
  EXPECT_FALSE(fs::exists(path("NEW.HED")));
}

}  // namespace
