// A folder owner's link, attacked by that owner: folders on the way swapped with a private
// folder while the run, --show and --check walk through it, and ACL entries that deny the owner
// what the mode bits allow. Whatever the kernel would refuse the owner stays out of every output
// and unchanged, for a run of root's and for a run of another user.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t ROOT = 0;
constexpr uid_t NOBODY = 65534;
constexpr uid_t STRANGER = 4321;  // a user with no account

// Columns 15 to 21 of an entry line, which --check quotes when they hold no number.
const std::string SECRET = "rootpassword::SECRETQ:hash\r\n";

bool shows_secret(const std::string& out) {
  return out.find("SECRETQ") != std::string::npos || out.find("rootpassword") != std::string::npos;
}

// The prefix that runs a program as user (root: none), with the date fixed after it.
RunOptions as_user(uid_t user, std::vector<std::string> args = {}) {
  RunOptions options = with_args(std::move(args));
  if (user == ROOT) return options;
  options.fixed_date = false;
  const std::string id = std::to_string(user);
  options.prefix = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "env"};
  const std::vector<std::string> date = fixed_date_env();
  options.prefix.insert(options.prefix.end(), date.begin(), date.end());
  return options;
}

// A swapper of user owner that exchanges two entries of folder for ever, until killed.
struct Swapper {
  pid_t pid = -1;
  Swapper(uid_t owner, const std::string& folder, const char* a, const char* b) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      if (setgroups(0, nullptr) != 0 || setresgid(owner, owner, owner) != 0 ||
          setresuid(owner, owner, owner) != 0 || chdir(folder.c_str()) != 0) {
        _exit(2);
      }
      bool told = false;
      for (;;) {
        const bool swapped = renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0;
        if (!told) {
          const char word = swapped ? 'y' : 'n';
          if (write(ready[1], &word, 1) != 1 || !swapped) _exit(3);
          told = true;
        }
      }
    }
    close(ready[1]);
    char word = 0;
    const bool swapping = read(ready[0], &word, 1) == 1 && word == 'y';
    close(ready[0]);
    if (!swapping) stop();
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  ~Swapper() { stop(); }
  bool swapping() const { return pid > 0; }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// The runner's run of the collection WORK of user 65534, whose listing folder WORK/FILES is
// that user's link to SHARED/MINE. SHARED is that user's too; beside MINE sits PRIVATE, the
// runner's own folder of mode 0700, with a listing and a header that hold a secret. The owner
// exchanges MINE and PRIVATE in a loop.
class FolderSwap : public ::testing::TestWithParam<uid_t> {
 protected:
  void SetUp() override { root = make_temp_dir(); }
  void TearDown() override { remove_tree(root); }
  std::string at(const std::string& name) const { return root + "/" + name; }
  uid_t runner() const { return GetParam(); }

  void make_scene() {
    for (const char* folder : {"WORK", "SHARED/MINE", "SHARED/PRIVATE"}) {
      fs::create_directories(at(folder));
    }
    write_file(at("WORK/BEX.CFG"), crlf_lines({"1", "Title 1", "FILES\\", "Collection"}));
    write_file(at("SHARED/MINE/DIR1"), listing_of(1));
    write_file(at("SHARED/MINE/DIR1.HED"), header_of(1, false));
    write_file(at("SHARED/PRIVATE/DIR1"), listing_of(5) + SECRET);
    write_file(at("SHARED/PRIVATE/DIR1.HED"), SECRET);
    fs::create_symlink(at("SHARED/MINE"), at("WORK/FILES"));
    ASSERT_EQ(lchown(at("WORK/FILES").c_str(), NOBODY, NOBODY), 0);
    // The runner writes COUNT in the working directory.
    ASSERT_EQ(chmod(at("WORK").c_str(), 0777), 0);
    ASSERT_EQ(chmod(at("SHARED/MINE/DIR1.HED").c_str(), 0666), 0);
    for (const char* mine :
         {"WORK", "SHARED", "SHARED/MINE", "SHARED/MINE/DIR1", "SHARED/MINE/DIR1.HED"}) {
      ASSERT_EQ(chown(at(mine).c_str(), NOBODY, NOBODY), 0);
    }
    for (const char* secret :
         {"SHARED/PRIVATE", "SHARED/PRIVATE/DIR1", "SHARED/PRIVATE/DIR1.HED"}) {
      ASSERT_EQ(chown(at(secret).c_str(), runner(), runner()), 0);
    }
    ASSERT_EQ(chmod(at("SHARED/PRIVATE").c_str(), 0700), 0);
  }

  std::string root;
};

TEST_P(FolderSwap, AFolderSwappedUnderTheWalkNeverLeadsPastTheOwnersReach) {
  if (geteuid() != 0) GTEST_SKIP() << "the swaps need another user, the runs root";
  make_scene();
  const std::string program = runner() == ROOT ? std::string(BEX60) : program_for_any_user(BEX60);
  const std::string secret_header = at("SHARED/PRIVATE/DIR1.HED");
  struct stat before {};
  ASSERT_EQ(stat(secret_header.c_str(), &before), 0);
  Swapper swapper(NOBODY, at("SHARED"), "MINE", "PRIVATE");
  if (!swapper.swapping()) GTEST_SKIP() << "cannot become user 65534 to swap the folders";

  const struct {
    std::vector<std::string> args;
    int rounds;
  } looks[] = {{{"--show"}, 300}, {{"--check"}, 300}, {{}, 150}};
  long leaks = 0, refused = 0;
  std::string first_leak, figures;
  for (const auto& look : looks) {
    long leaked_here = 0;
    for (int k = 0; k < look.rounds; ++k) {
      RunOptions options = as_user(runner(), look.args);
      options.merge_stderr = true;
      RunResult result = run_program(program, at("WORK"), options);
      if (result.exit_code != 0) ++refused;
      bool leaked = shows_secret(result.out);
      if (look.args.empty()) {
        // A header the run wrote into the owner's folder tells of no other listing; each is
        // read once, as the swapper goes on.
        for (const char* folder : {"SHARED/MINE", "SHARED/PRIVATE"}) {
          const std::string header = at(std::string(folder) + "/DIR1.HED");
          const std::string bytes = file_exists(header) ? read_file(header) : SECRET;
          if (bytes != SECRET && bytes != header_of(1, false)) {
            if (!leaked) result.out += "\n" + std::string(folder) + ": " + bytes;
            leaked = true;
          }
        }
      }
      if (leaked) ++leaked_here;
      if (leaked && leaks++ == 0) first_leak = result.out;
    }
    figures += (look.args.empty() ? std::string("runs") : look.args[0]) + ": " +
               std::to_string(leaked_here) + " of " + std::to_string(look.rounds) + " leaked; ";
  }
  swapper.stop();
  SCOPED_TRACE(figures + std::to_string(refused) + " refused");
  std::cout << "[ figures  ] " << figures << refused << " refused\n";
  EXPECT_EQ(leaks, 0) << first_leak;
  // The private header, in whichever name the swaps left its folder, is as it was.
  std::string left;
  for (const char* folder : {"SHARED/MINE", "SHARED/PRIVATE"}) {
    struct stat status {};
    if (stat(at(folder).c_str(), &status) == 0 && status.st_uid == runner()) {
      left = at(std::string(folder) + "/DIR1.HED");
    }
  }
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(read_file(left), SECRET);
  struct stat after {};
  ASSERT_EQ(stat(left.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

INSTANTIATE_TEST_SUITE_P(Runners, FolderSwap, ::testing::Values(ROOT, STRANGER),
                         [](const auto& param_info) {
                           return param_info.param == ROOT ? "root" : "user";
                         });

// An ACL entry that denies the folder's owner what the mode bits allow it: what the owner's link
// leads to is refused as if the bits denied it. Planted: a link of the owner of WORK/FILES, or
// WORK/FILES itself as a link of the owner of WORK; the target gets mode and the entry
// "u:OWNER:---" (with acl), or mode 0600 (without).
struct AclCase {
  const char* what;
  const char* link;    // below the test folder
  const char* target;  // below the test folder, in LOCKED, root's 0755
  int mode;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // bytes after the run; "": none
};

class OwnerAcl : public FolderSwap {
 protected:
  uid_t owner() const { return runner() == ROOT ? NOBODY : STRANGER; }
  uid_t run_as() const { return runner() == ROOT ? ROOT : NOBODY; }

  // WORK and WORK/FILES of the owner, open to all, with BEX.CFG and a listing of one file;
  // LOCKED, root's, with the files of the case. True when the entry could be set.
  bool make_case(const AclCase& c, bool acl) {
    remove_tree(root);
    root = make_temp_dir();
    fs::create_directories(at("WORK/FILES"));
    fs::create_directories(at("LOCKED/FILES"));
    write_file(at("WORK/BEX.CFG"), crlf_lines({"1", "Title 1", "FILES\\", "Collection"}));
    write_file(at("WORK/FILES/DIR1"), listing_of(1));
    write_file(at("LOCKED/FILES/DIR1"), listing_of(3) + SECRET);
    write_file(at("LOCKED/VICTIM"), SECRET);
    write_file(at("LOCKED/LISTING"), listing_of(3) + SECRET);
    for (const char* mine : {"WORK", "WORK/FILES"}) {
      EXPECT_EQ(chown(at(mine).c_str(), owner(), owner()), 0);
      EXPECT_EQ(chmod(at(mine).c_str(), 0777), 0);
    }
    const std::string target = at(c.target);
    EXPECT_EQ(chmod(target.c_str(), acl ? c.mode : (fs::is_directory(target) ? 0700 : 0600)), 0);
    const std::string link = at(c.link);
    if (fs::is_directory(link)) fs::remove_all(link);
    fs::remove(link);
    fs::create_symlink(target, link);
    EXPECT_EQ(lchown(link.c_str(), owner(), owner()), 0);
    if (!acl) return true;
    const std::string command =
        "setfacl -m u:" + std::to_string(owner()) + ":--- '" + target + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

  RunResult run_case(const AclCase& c) const {
    const std::string program = run_as() == ROOT ? std::string(BEX60) : program_for_any_user(BEX60);
    RunOptions options = as_user(run_as(), c.args);
    options.merge_stderr = true;
    RunResult result = run_program(program, at("WORK"), options);
    // A failure's line on standard error names the file by its host path, which lies in this
    // case's own folder.
    for (std::size_t at = 0; (at = result.out.find(root, at)) != std::string::npos;) {
      result.out.replace(at, root.size(), "ROOT");
    }
    return result;
  }
};

TEST_P(OwnerAcl, AnEntryThatDeniesTheOwnerRefusesAsTheModeBitsWould) {
  if (geteuid() != 0)
    GTEST_SKIP() << "planting links of another user and running as one needs root";
  const std::string refused = exact_report("Path/File access error", false, "0021:0001");
  const AclCase cases[] = {
      {"--show, a header file of 644",
       "WORK/FILES/DIR1.HED",
       "LOCKED/VICTIM",
       0644,
       {"--show"},
       {}},
      {"--show, the listing folder of 755", "WORK/FILES", "LOCKED/FILES", 0755, {"--show"}, {}},
      {"--check, a listing of 644", "WORK/FILES/DIR1", "LOCKED/LISTING", 0644, {"--check"}, {}},
      {"the run, a header file of 666",
       "WORK/FILES/DIR1.HED",
       "LOCKED/VICTIM",
       0666,
       {},
       {{"LOCKED/VICTIM", SECRET}}},
      {"the run, a listing of 644",
       "WORK/FILES/DIR1",
       "LOCKED/LISTING",
       0644,
       {},
       {{"WORK/COUNT", ""}}},
      {"the run, the listing folder of 777",
       "WORK/FILES",
       "LOCKED/FILES",
       0777,
       {},
       {{"WORK/COUNT", ""}, {"LOCKED/FILES/DIR1.HED", ""}}},
  };
  for (const AclCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(make_case(c, false));
    const RunResult by_bits = run_case(c);
    if (!make_case(c, true)) GTEST_SKIP() << "the file system here takes no ACL entries";
    const RunResult by_acl = run_case(c);
    EXPECT_FALSE(shows_secret(by_acl.out)) << by_acl.out;
    EXPECT_EQ(by_acl.exit_code, by_bits.exit_code);
    // The same words: only the mode shown or suggested may differ.
    if (c.args.empty() || c.args[0] == "--show") {
      EXPECT_EQ(by_acl.out, by_bits.out);
    }
    if (c.args.empty()) {
      EXPECT_EQ(by_acl.exit_code, 1);
      // The report, then the one line a log gets on standard error.
      EXPECT_EQ(by_acl.out.substr(0, refused.size()), refused);
      const std::string logged = by_acl.out.substr(refused.size());
      EXPECT_EQ(logged.rfind("bex60: ", 0), 0u) << logged;
      EXPECT_EQ(logged.find('\n'), logged.size() - 1) << logged;
    }
    for (const auto& [name, bytes] : c.files) {
      SCOPED_TRACE(name);
      if (bytes.empty()) {
        EXPECT_FALSE(file_exists(at(name)));
      } else {
        EXPECT_EQ(read_file(at(name)), bytes);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runners, OwnerAcl, ::testing::Values(ROOT, STRANGER),
                         [](const auto& param_info) {
                           return param_info.param == ROOT ? "root" : "user";
                         });

// A read-only area (a CD-ROM, here a read-only bind mount of a folder of root's) whose listing a
// folder owner links into the collection still reads, for root's run as for that owner's.
TEST(OwnerAreas, AReadOnlyAreaLinkedInByTheOwnerStillReads) {
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount and another user's link need root";
  const std::string root = make_temp_dir();
  const std::string area = root + "/AREA";
  const std::string disc = root + "/DISC";
  fs::create_directories(area);
  fs::create_directories(disc);
  fs::create_directories(root + "/WORK/FILES");
  write_file(area + "/LIST1", listing_of(3));
  ASSERT_EQ(chmod((area + "/LIST1").c_str(), 0444), 0);
  if (std::system(("mount --bind '" + area + "' '" + disc + "' 2>/dev/null && mount -o " +
                   "remount,bind,ro '" + disc + "' 2>/dev/null")
                      .c_str()) != 0) {
    std::system(("umount '" + disc + "' 2>/dev/null").c_str());
    remove_tree(root);
    GTEST_SKIP() << "no read-only bind mount here";
  }
  // Undone on every way out, a failed assertion included.
  struct Mounted {
    std::string at, folder;
    ~Mounted() {
      if (std::system(("umount '" + at + "'").c_str()) == 0) remove_tree(folder);
    }
  } mounted{disc, root};
  write_file(root + "/WORK/BEX.CFG", crlf_lines({"1", "Title 1", "FILES\\", "Collection"}));
  fs::create_symlink(disc + "/LIST1", root + "/WORK/FILES/DIR1");
  ASSERT_EQ(lchown((root + "/WORK/FILES/DIR1").c_str(), NOBODY, NOBODY), 0);
  for (const char* mine : {"/WORK", "/WORK/FILES"}) {
    ASSERT_EQ(chown((root + mine).c_str(), NOBODY, NOBODY), 0);
  }
  const RunResult result = run_program(BEX60, root + "/WORK");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "Creating & Updating  FILES\\DIR1.HED\r\n");
  HeaderFields fields;
  fields.heading_text = "Collection";
  fields.dir_number = "1";
  fields.dir_title = "Title 1";
  fields.count_text = "    3";
  fields.kbytes_text = "     4";
  EXPECT_EQ(read_file(root + "/WORK/FILES/DIR1.HED"), expected_header_file(fields, false));
  EXPECT_EQ(read_file(root + "/WORK/COUNT"), count_of(3));
}

}  // namespace
