// Whole runs of both programs over symbolic links planted in a collection: a link is followed
// only when its owner is the run's user, root, or the owner of the folder that holds it, and
// one of that owner's leads only where that owner could reach; looks through swapped links.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

const char* const OPEN_PLACE = "0021:0001";  // the host refused the open

constexpr uid_t ROOT = 0;
constexpr uid_t NOBODY = 65534;
constexpr uid_t STRANGER = 4321;  // a user with no account, for links of someone else

// Where a link is planted (under WORK) and what it points to (under OUTSIDE).
enum class Planted { count, header, listing, folder };

enum class Outcome { followed, refused, path_not_found };

struct Case {
  const char* what;
  Planted link;
  uid_t link_owner;
  uid_t folder_owner;  // of the folder holding the link
  int folder_mode;
  Outcome outcome;
  bool dangling = false;
};

class Links : public BothPrograms {
 protected:
  std::string header(int files) const {
    HeaderFields fields;
    fields.heading_text = "Collection";
    fields.dir_number = "1";
    fields.dir_title = "Title 1";
    fields.count_text = "    " + std::to_string(files);
    fields.kbytes_text = "     " + std::to_string(files + 1);
    return expected_header_file(fields, x());
  }

  std::string report(const char* message) const { return exact_report(message, x(), OPEN_PLACE); }

  // WORK/BEX.CFG with one directory whose listing WORK/FILES/DIR1 holds one file; OUTSIDE holds
  // a file that must not change (of victim_owner), a listing of three files and a folder with
  // one of two.
  void make_collection(int outside_mode, uid_t work_owner, uid_t victim_owner = ROOT,
                       mode_t outside_folder_mode = 0777) {
    fresh();
    fs::create_directories(at("WORK/FILES"));
    fs::create_directories(at("OUTSIDE/FILES"));
    write_file(at("WORK/BEX.CFG"), crlf_lines({"1", "Title 1", "FILES\\", "Collection"}));
    write_file(at("WORK/FILES/DIR1"), listing_of(1));
    write_file(at("OUTSIDE/VICTIM"), "precious\n");
    write_file(at("OUTSIDE/LISTING"), listing_of(3));
    write_file(at("OUTSIDE/FILES/DIR1"), listing_of(2));
    chmod(at("OUTSIDE/VICTIM").c_str(), outside_mode);
    chmod(at("OUTSIDE/LISTING").c_str(), outside_mode);
    chmod(at("OUTSIDE").c_str(), outside_folder_mode);
    chmod(at("OUTSIDE/FILES").c_str(), 0777);
    ASSERT_EQ(chown(at("OUTSIDE/VICTIM").c_str(), victim_owner, victim_owner), 0);
    ASSERT_EQ(chown(at("WORK").c_str(), work_owner, work_owner), 0);
    ASSERT_EQ(chown(at("WORK/FILES").c_str(), work_owner, work_owner), 0);
  }

  static const char* link_name(Planted link) {
    switch (link) {
      case Planted::count:
        return "WORK/COUNT";
      case Planted::header:
        return "WORK/FILES/DIR1.HED";
      case Planted::listing:
        return "WORK/FILES/DIR1";
      case Planted::folder:
        return "WORK/FILES";
    }
    return "";
  }

  void plant(const Case& c) {
    const std::string link = at(link_name(c.link));
    std::string target;
    if (c.dangling) {
      target = c.outcome == Outcome::path_not_found ? at("OUTSIDE/MISSING/NEW") : at("OUTSIDE/NEW");
    } else if (c.link == Planted::listing) {
      target = at("OUTSIDE/LISTING");
    } else if (c.link == Planted::folder) {
      target = at("OUTSIDE/FILES");
    } else {
      target = at("OUTSIDE/VICTIM");
    }
    if (c.link == Planted::folder) fs::remove_all(link);
    if (c.link == Planted::listing) fs::remove(link);
    fs::create_symlink(target, link);
    ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    const std::string folder = fs::path(link).parent_path();
    ASSERT_EQ(chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
  }

  // Runs the collection with the link of c planted and checks every byte that may change.
  void check(const Case& c, const RunOptions& options, const std::string& program_path) {
    SCOPED_TRACE(c.what);
    plant(c);
    const RunResult result = run_program(program_path, at("WORK"), options);
    const bool followed = c.outcome == Outcome::followed;
    EXPECT_EQ(result.exit_code, followed ? 0 : 1);
    if (followed) {
      EXPECT_EQ(result.out, "Creating & Updating  FILES\\DIR1.HED\r\n");
    } else {
      EXPECT_EQ(result.out, report(c.outcome == Outcome::refused ? "Path/File access error"
                                                                 : "Path not found"));
    }
    EXPECT_TRUE(fs::is_symlink(at(link_name(c.link))));

    // What the run leaves in the collection and outside it; empty: no such file.
    const bool into_victim = followed && !c.dangling;
    const bool into_new = followed && c.dangling;
    std::string victim = "precious\n";
    std::string created, count, work_header, outside_header;
    switch (c.link) {
      case Planted::count:
        if (into_victim) victim = count_of(1);
        if (into_new) created = count_of(1);
        if (followed) work_header = header(1);
        break;
      case Planted::header:
        if (into_victim) victim = header(1);
        if (into_new) created = header(1);
        count = count_of(1);
        break;
      case Planted::listing:
        if (followed) count = count_of(3);
        if (followed) work_header = header(3);
        break;
      case Planted::folder:
        if (followed) count = count_of(2);
        if (followed) outside_header = header(2);
        break;
    }
    EXPECT_EQ(read_file(at("OUTSIDE/VICTIM")), victim);
    expect_file("OUTSIDE/NEW", created);
    expect_file("OUTSIDE/FILES/DIR1.HED", outside_header);
    if (c.link != Planted::count) expect_file("WORK/COUNT", count);
    if (c.link == Planted::count || c.link == Planted::listing) {
      expect_file("WORK/FILES/DIR1.HED", work_header);
    }
  }

  void expect_file(const std::string& name, const std::string& bytes) const {
    SCOPED_TRACE(name);
    if (bytes.empty()) {
      EXPECT_FALSE(file_exists(at(name)));
    } else {
      EXPECT_EQ(read_file(at(name)), bytes);
    }
  }
};

TEST_P(Links, RootFollowsOnlyLinksOfItsOwnOrOfTheFolderOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "planting links of other users needs root";
  const Case cases[] = {
      {"COUNT, a link of root's", Planted::count, ROOT, ROOT, 0755, Outcome::followed},
      {"COUNT, a stranger's link", Planted::count, NOBODY, ROOT, 0755, Outcome::refused},
      {"COUNT, a link of the folder's owner to that owner's file", Planted::count, NOBODY, NOBODY,
       0755, Outcome::followed},
      {"a header file, a stranger's link", Planted::header, NOBODY, ROOT, 0777, Outcome::refused},
      {"a header file in a shared folder", Planted::header, NOBODY, ROOT, 01777, Outcome::refused},
      {"a header file of the folder's owner, a link to that owner's file", Planted::header, NOBODY,
       NOBODY, 0755, Outcome::followed},
      {"a listing only root may read, a stranger's link", Planted::listing, NOBODY, ROOT, 0777,
       Outcome::refused},
      {"a listing, a link of root's", Planted::listing, ROOT, ROOT, 0755, Outcome::followed},
      {"the listing folder, a stranger's link", Planted::folder, NOBODY, ROOT, 0777,
       Outcome::refused},
      {"the listing folder, the folder owner's link", Planted::folder, NOBODY, NOBODY, 0755,
       Outcome::followed},
      {"a dangling header file link of root's", Planted::header, ROOT, ROOT, 0755,
       Outcome::followed, true},
      {"a dangling header file link, a stranger's", Planted::header, NOBODY, ROOT, 0755,
       Outcome::refused, true},
      {"a dangling COUNT link into a missing folder", Planted::count, ROOT, ROOT, 0755,
       Outcome::path_not_found, true},
  };
  // OUTSIDE, where the links lead, is root's and closed to others: a stranger's file in a
  // folder others may write is refused whatever the link (below).
  for (const Case& c : cases) {
    make_collection(0600, ROOT, NOBODY, 0755);
    check(c, RunOptions{}, program());
  }
  const Case planted[] = {
      {"COUNT, a link of root's to a stranger's file in a folder others may write", Planted::count,
       ROOT, ROOT, 0755, Outcome::refused},
      // Written as that owner, who could write it himself: his own file is no stranger's.
      {"a header file of the folder's owner, a link to that owner's file in a folder others may "
       "write",
       Planted::header, NOBODY, NOBODY, 0755, Outcome::followed},
  };
  for (const Case& c : planted) {
    make_collection(0666, ROOT, NOBODY, 0777);
    check(c, RunOptions{}, program());
  }
}

TEST_P(Links, AnUnprivilegedUserFollowsOnlyLinksOfItsOwnOrOfTheFolderOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user and planting links needs root";
  const Case cases[] = {
      {"COUNT, the user's own link", Planted::count, NOBODY, NOBODY, 0755, Outcome::followed},
      {"COUNT, a link of root's", Planted::count, ROOT, NOBODY, 0755, Outcome::followed},
      {"COUNT, a stranger's link", Planted::count, STRANGER, NOBODY, 0755, Outcome::refused},
      {"a listing in a shared folder, a stranger's link", Planted::listing, STRANGER, ROOT, 01777,
       Outcome::refused},
      {"a listing in a shared folder, the user's own link", Planted::listing, NOBODY, ROOT, 01777,
       Outcome::followed},
      {"a listing in the stranger's own folder", Planted::listing, STRANGER, STRANGER, 0777,
       Outcome::followed},
      {"a dangling header file link of the user's", Planted::header, NOBODY, NOBODY, 0755,
       Outcome::followed, true},
  };
  for (const Case& c : cases) {
    make_collection(0666, NOBODY);
    // A copy of the program where that user can run it, whatever folder holds the build.
    fs::create_directories(at("BIN"));
    const std::string copy = at("BIN") + "/" + fs::path(program()).filename().string();
    fs::copy_file(program(), copy);
    chmod(copy.c_str(), 0755);
    RunOptions options;
    options.fixed_date = false;
    options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env"};
    const std::vector<std::string> date = fixed_date_env();
    options.prefix.insert(options.prefix.end(), date.begin(), date.end());
    check(c, options, copy);
  }
}

// A link that is a regular file again when the walk reads it (readlink gives EINVAL) is a name
// that changed under the run: refused, whether it is to be read or written.
TEST_P(Links, ALinkTurnedIntoAFileUnderTheWalkIsRefused) {
  for (const Planted link : {Planted::listing, Planted::header}) {
    make_collection(0644, geteuid(), geteuid());
    const Case c{"", link, geteuid(), geteuid(), 0755, Outcome::refused};
    plant(c);
    RunOptions options;
    options.fixed_date = false;
    options.env = fixed_date_env(fail_io_library());
    options.env.insert(options.env.end(),
                       {"BEX_SHIM_ROOT=" + fs::canonical(root).string(), "BEX_FAIL_CALL=readlink",
                        "BEX_FAIL_INDEX=1", "BEX_FAIL_ERRNO=" + std::to_string(EINVAL)});
    SCOPED_TRACE(link_name(link));
    const RunResult result = run_program(program(), at("WORK"), options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, report("Path/File access error"));
    EXPECT_EQ(read_file(at("OUTSIDE/VICTIM")), "precious\n");
  }
}

// A link followed only because it belongs to the owner of the folder holding it: the run reads
// only what that owner may read, writes only what it may write (or replace), and searches only
// folders it may search. One case: the link planted, what the run prints, the files after it.
struct ReachCase {
  std::string what;
  std::string link;    // below the test folder
  std::string target;  // below the test folder
  bool followed;
  std::vector<std::pair<std::string, std::string>> files;  // bytes after the run; "": none
};

class OwnersReach : public Links {
 protected:
  // WORK (with FILES) of user 65534, its listing of one file; LOCKED of root's (0755) with a
  // file to keep, listings of three files in several modes and groups and a folder FILES with
  // a listing of two; SHUT, root's 0700, with a listing; OPEN, root's 0777, with a file to
  // keep; MINE of user 65534 with a file of that user's.
  void make_folders(uid_t files_owner, int mine_mode) {
    fresh();
    for (const char* folder : {"WORK/FILES", "LOCKED/FILES", "SHUT", "OPEN", "MINE"}) {
      fs::create_directories(at(folder));
    }
    write_file(at("WORK/BEX.CFG"), crlf_lines({"1", "Title 1", "FILES\\", "Collection"}));
    write_file(at("WORK/FILES/DIR1"), listing_of(1));
    for (const char* name : {"LOCKED/VICTIM", "OPEN/VICTIM", "MINE/VICTIM"}) {
      write_file(at(name), "precious\n");
    }
    const struct {
      const char* name;
      gid_t group;
      int mode;
    } listings[] = {{"LOCKED/LISTING", ROOT, 0644},
                    {"LOCKED/SECRET", ROOT, 0600},
                    {"LOCKED/GROUPED", NOBODY, 0640},
                    {"LOCKED/ROOTGROUP", ROOT, 0640},
                    {"SHUT/LISTING", ROOT, 0644}};
    for (const auto& listing : listings) {
      write_file(at(listing.name), listing_of(3));
      ASSERT_EQ(chown(at(listing.name).c_str(), ROOT, listing.group), 0);
      ASSERT_EQ(chmod(at(listing.name).c_str(), listing.mode), 0);
    }
    write_file(at("LOCKED/FILES/DIR1"), listing_of(2));
    ASSERT_EQ(chmod(at("LOCKED/VICTIM").c_str(), 0644), 0);
    ASSERT_EQ(chmod(at("SHUT").c_str(), 0700), 0);
    ASSERT_EQ(chmod(at("OPEN").c_str(), 0777), 0);
    for (const char* mine : {"WORK", "MINE", "MINE/VICTIM"}) {
      ASSERT_EQ(chown(at(mine).c_str(), NOBODY, NOBODY), 0);
    }
    ASSERT_EQ(chmod(at("MINE/VICTIM").c_str(), mine_mode), 0);
    ASSERT_EQ(chown(at("WORK/FILES").c_str(), files_owner, files_owner), 0);
    ASSERT_EQ(chmod(at("WORK/FILES").c_str(), files_owner == NOBODY ? 0755 : 0777), 0);
  }

  // Plants the link of c as owner (the owner of its folder) and checks the run's every byte.
  void check_reach(const ReachCase& c, uid_t owner, const RunOptions& options,
                   const std::string& program_path) {
    SCOPED_TRACE(c.what);
    const std::string link = at(c.link);
    if (fs::is_directory(link)) fs::remove_all(link);
    fs::remove(link);
    fs::create_symlink(at(c.target), link);
    ASSERT_EQ(lchown(link.c_str(), owner, owner), 0);
    const RunResult result = run_program(program_path, at("WORK"), options);
    EXPECT_EQ(result.exit_code, c.followed ? 0 : 1);
    EXPECT_EQ(result.out, c.followed ? "Creating & Updating  FILES\\DIR1.HED\r\n"
                                     : report("Path/File access error"));
    EXPECT_TRUE(fs::is_symlink(link));
    for (const auto& [name, bytes] : c.files) expect_file(name, bytes);
  }
};

TEST_P(OwnersReach, RootFollowingAFolderOwnersLinkReachesOnlyWhatThatOwnerReaches) {
  if (geteuid() != 0) GTEST_SKIP() << "planting links of another user needs root";
  const std::string keep = "precious\n";
  const ReachCase cases[] = {
      {"a header file, a link to a file of root's, 644",
       "WORK/FILES/DIR1.HED",
       "LOCKED/VICTIM",
       false,
       {{"LOCKED/VICTIM", keep}, {"WORK/COUNT", count_of(1)}}},
      {"COUNT, a link to a file of root's, 644",
       "WORK/COUNT",
       "LOCKED/VICTIM",
       false,
       {{"LOCKED/VICTIM", keep}, {"WORK/FILES/DIR1.HED", ""}}},
      {"a header file, a link to the owner's own file",
       "WORK/FILES/DIR1.HED",
       "MINE/VICTIM",
       true,
       {{"MINE/VICTIM", header(1)}, {"WORK/COUNT", count_of(1)}}},
      {"COUNT, a link to the owner's own file",
       "WORK/COUNT",
       "MINE/VICTIM",
       true,
       {{"MINE/VICTIM", count_of(1)}, {"WORK/FILES/DIR1.HED", header(1)}}},
      // Opened as the owner, who may not write it: replacing it is not writing into it.
      {"a header file of root's in a folder the owner may write",
       "WORK/FILES/DIR1.HED",
       "OPEN/VICTIM",
       false,
       {{"OPEN/VICTIM", keep}}},
      {"a listing of root's, 644",
       "WORK/FILES/DIR1",
       "LOCKED/LISTING",
       true,
       {{"WORK/COUNT", count_of(3)}, {"WORK/FILES/DIR1.HED", header(3)}}},
      {"a listing of root's, 600",
       "WORK/FILES/DIR1",
       "LOCKED/SECRET",
       false,
       {{"WORK/COUNT", ""}, {"WORK/FILES/DIR1.HED", ""}}},
      {"a listing of root's, 640, of the owner's group",
       "WORK/FILES/DIR1",
       "LOCKED/GROUPED",
       true,
       {{"WORK/COUNT", count_of(3)}, {"WORK/FILES/DIR1.HED", header(3)}}},
      {"a listing of root's, 640, of root's group",
       "WORK/FILES/DIR1",
       "LOCKED/ROOTGROUP",
       false,
       {{"WORK/COUNT", ""}}},
      {"a listing in a folder the owner may not search",
       "WORK/FILES/DIR1",
       "SHUT/LISTING",
       false,
       {{"WORK/COUNT", ""}}},
      {"the listing folder, root's: the listing is read, no header is made there",
       "WORK/FILES",
       "LOCKED/FILES",
       false,
       {{"WORK/COUNT", count_of(2)}, {"LOCKED/FILES/DIR1.HED", ""}}},
      {"a dangling header file link into a folder of root's",
       "WORK/FILES/DIR1.HED",
       "LOCKED/NEW",
       false,
       {{"LOCKED/NEW", ""}}},
      {"a dangling header file link into a folder the owner may write",
       "WORK/FILES/DIR1.HED",
       "OPEN/NEW",
       true,
       {{"OPEN/NEW", header(1)}}},
  };
  for (const ReachCase& c : cases) {
    make_folders(NOBODY, 0644);
    check_reach(c, NOBODY, RunOptions{}, program());
  }
  // A header created through the owner's link is the owner's, and the next run rewrites it.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("created, run " + std::to_string(run + 1));
    if (run == 0) make_folders(NOBODY, 0644);
    check_reach(cases[std::size(cases) - 1], NOBODY, RunOptions{}, program());
    struct stat status {};
    ASSERT_EQ(stat(at("OPEN/NEW").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, NOBODY);
    EXPECT_EQ(status.st_gid, NOBODY);
  }
}

TEST_P(OwnersReach, AUserFollowingAFolderOwnersLinkReachesOnlyWhatThatOwnerReaches) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user and planting links needs root";
  // The stranger's link in the stranger's folder points at a file of the user's.
  const struct {
    int mode;
    ReachCase c;
  } cases[] = {
      {0644,
       {"the user's file, which the stranger may not write",
        "WORK/FILES/DIR1.HED",
        "MINE/VICTIM",
        false,
        {{"MINE/VICTIM", "precious\n"}}}},
      {0666,
       {"the user's file, which the stranger may write",
        "WORK/FILES/DIR1.HED",
        "MINE/VICTIM",
        true,
        {{"MINE/VICTIM", header(1)}}}},
  };
  RunOptions options;
  options.fixed_date = false;
  options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env"};
  const std::vector<std::string> date = fixed_date_env();
  options.prefix.insert(options.prefix.end(), date.begin(), date.end());
  for (const auto& [mode, c] : cases) {
    make_folders(STRANGER, mode);
    check_reach(c, STRANGER, options, program_for_any_user(program()));
  }
}

// A user who may write in a shared collection folder swaps a regular header file and a listing
// with links to a file only root may read, over and over, while root looks at the collection
// with --show and --check: no byte of that file ever reaches an output.
TEST(LookRace, ALinkSwappedInAfterTheWalkIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "the swaps need another user, the looks root";
  const std::string root = make_temp_dir();
  const std::string work = root + "/WORK";
  fs::create_directories(work + "/FILES");
  fs::create_directories(root + "/SECRET");
  // The folder is root's and open to all, as a shared upload area is: the links are refused.
  ASSERT_EQ(chmod((work + "/FILES").c_str(), 01777), 0);
  write_file(work + "/BEX.CFG", crlf_lines({"1", "Title 1", "FILES\\", "Collection"}));
  write_file(work + "/FILES/DIR1", listing_of(1));
  write_file(work + "/FILES/DIR1.HED", header_of(1, false));
  // Columns 15 to 21 of an entry line, which --check quotes when they hold no number.
  const std::string secret = "rootpassword::SECRETQ:hash\r\n";
  write_file(root + "/SECRET/PASSWD", secret);
  ASSERT_EQ(chmod((root + "/SECRET/PASSWD").c_str(), 0600), 0);
  for (const char* name : {"FILES/DIR1", "FILES/DIR1.HED", "FILES/SWAP1", "FILES/SWAP2"}) {
    const std::string path = work + "/" + name;
    if (!fs::exists(path)) fs::create_symlink(root + "/SECRET/PASSWD", path);
    ASSERT_EQ(lchown(path.c_str(), NOBODY, NOBODY), 0);
  }

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t swapper = fork();
  if (swapper == 0) {
    close(ready[0]);
    const gid_t group = NOBODY;
    if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
        setresuid(NOBODY, NOBODY, NOBODY) != 0 || chdir((work + "/FILES").c_str()) != 0) {
      _exit(2);
    }
    bool told = false;
    for (;;) {
      const bool swapped =
          renameat2(AT_FDCWD, "DIR1.HED", AT_FDCWD, "SWAP1", RENAME_EXCHANGE) == 0 &&
          renameat2(AT_FDCWD, "DIR1", AT_FDCWD, "SWAP2", RENAME_EXCHANGE) == 0;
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
  if (!swapping) {
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    remove_tree(root);
    GTEST_SKIP() << "cannot become user 65534 to swap the files";
  }

  // Eight lookers, each a process of its own that runs looks one after another: a process with
  // threads may not start programs safely in every build. Each reports its counts and the
  // first output that showed the file.
  const std::vector<std::vector<std::string>> looks = {
      {"--show"}, {"--show", "FILES/DIR1.HED"}, {"--show", "--html"}, {"--check"}};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::pair<pid_t, int>> lookers;
  for (int t = 0; t < 8; ++t) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t looker = fork();
    if (looker == 0) {
      close(report[0]);
      long counts[3] = {0, 0, 0};  // --show runs, --check runs, runs that showed the file
      std::string leak;
      for (std::size_t k = static_cast<std::size_t>(t);; ++k) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if ((counts[0] >= 125 && counts[1] >= 125 && elapsed >= std::chrono::seconds(2)) ||
            elapsed >= std::chrono::seconds(90)) {
          break;
        }
        RunOptions options = with_args(looks[k % looks.size()]);
        options.fixed_date = false;
        options.merge_stderr = true;
        const RunResult result = run_program(BEX60, work, options);
        ++counts[k % looks.size() == 3 ? 1 : 0];
        if (result.out.find("SECRETQ") != std::string::npos ||
            result.out.find("rootpassword") != std::string::npos) {
          if (counts[2]++ == 0) leak = result.out;
        }
      }
      const std::string message =
          std::string(reinterpret_cast<const char*>(counts), sizeof counts) + leak;
      const bool sent =
          write(report[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
      _exit(sent ? 0 : 1);
    }
    close(report[1]);
    lookers.emplace_back(looker, report[0]);
  }
  long shows = 0, checks = 0, leaks = 0;
  std::string first_leak;
  for (const auto& [looker, report] : lookers) {
    std::string message;
    char buffer[4096];
    ssize_t got;
    while ((got = read(report, buffer, sizeof buffer)) > 0) message.append(buffer, got);
    close(report);
    waitpid(looker, nullptr, 0);
    long counts[3] = {0, 0, 0};
    if (message.size() >= sizeof counts) std::memcpy(counts, message.data(), sizeof counts);
    shows += counts[0];
    checks += counts[1];
    leaks += counts[2];
    if (first_leak.empty()) first_leak = message.substr(std::min(message.size(), sizeof counts));
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_GE(shows, 1000) << "too few runs within 90 seconds";
  EXPECT_GE(checks, 1000) << "too few runs within 90 seconds";
  EXPECT_EQ(leaks, 0) << first_leak;
  EXPECT_EQ(read_file(root + "/SECRET/PASSWD"), secret);
  remove_tree(root);
}

const auto program_name = [](const auto& param_info) {
  return param_info.param ? "bex60x" : "bex60";
};
INSTANTIATE_TEST_SUITE_P(BothPrograms, Links, ::testing::Bool(), program_name);
INSTANTIATE_TEST_SUITE_P(BothPrograms, OwnersReach, ::testing::Bool(), program_name);

}  // namespace
