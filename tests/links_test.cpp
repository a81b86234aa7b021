// Whole runs of both programs over symbolic links planted in a collection: a link is followed
// only when its owner is the run's user, root, or the owner of the folder that holds it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
  // a file that must not change, a listing of three files and a folder with one of two.
  void make_collection(int outside_mode, uid_t work_owner) {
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
    chmod(at("OUTSIDE").c_str(), 0777);
    chmod(at("OUTSIDE/FILES").c_str(), 0777);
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
      {"COUNT, a link of the folder's owner", Planted::count, NOBODY, NOBODY, 0755,
       Outcome::followed},
      {"a header file, a stranger's link", Planted::header, NOBODY, ROOT, 0777, Outcome::refused},
      {"a header file in a shared folder", Planted::header, NOBODY, ROOT, 01777, Outcome::refused},
      {"a header file of the folder's owner", Planted::header, NOBODY, NOBODY, 0755,
       Outcome::followed},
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
  for (const Case& c : cases) {
    make_collection(0600, ROOT);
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

INSTANTIATE_TEST_SUITE_P(BothPrograms, Links, ::testing::Bool(), [](const auto& param_info) {
  return param_info.param ? "bex60x" : "bex60";
});

}  // namespace
