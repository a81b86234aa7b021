// Whole runs of both programs where the host gets in the way: drives and start-up, files that
// may not be written, a full disk, transfers that fail, and a console that takes nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

const char* const NAME_PLACE = "0021:0007";    // a name that cannot be made canonical
const char* const OPEN_PLACE = "0021:0001";    // the host refused the open
const char* const AT_END_PLACE = "0021:0002";  // the end test, which fills the buffer
const char* const WRITE_PLACE = "0021:0005";   // a full buffer written out
const char* const CLOSE_PLACE = "0021:0006";   // the buffer written out at the close

constexpr uid_t NOBODY = 65534;

// The date is fixed only after the change of user: a date library loaded by setpriv would leave
// the program a shared clock it may not open.
// Running the program as uid 65534 and handing folders to that user take root.
bool may_switch_user() {
  return geteuid() == 0;
}

RunOptions unprivileged() {
  RunOptions options;
  options.fixed_date = false;
  options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env"};
  const std::vector<std::string> date = fixed_date_env();
  options.prefix.insert(options.prefix.end(), date.begin(), date.end());
  return options;
}

std::string progress(const std::vector<std::string>& header_names) {
  std::string out;
  for (const std::string& name : header_names) out += "Creating & Updating  " + name + "\r\n";
  return out;
}

// The local date as the header shows it.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  return text;
}

class FailurePaths : public BothPrograms {
 protected:
  std::string report(const std::string& message, const std::string& place) const {
    return exact_report(message, x(), place);
  }
  // The header of directory d of the collection made by make_collection.
  std::string header(int d, const std::string& date = FIXED_DATE_TEXT) const {
    return header_of(d, x(), date);
  }
  // BEX.CFG in folder with n directories whose listings lie under prefix (a folder of root).
  void make_collection(const std::string& folder, int n, const std::string& listing_folder = "",
                       const std::string& prefix = "") {
    fs::create_directories(at(folder));
    std::vector<std::string> config = {std::to_string(n)};
    for (int d = 1; d <= n; ++d) config.push_back("Title " + std::to_string(d));
    config.insert(config.end(), {prefix, "Collection"});
    write_file(at(folder + "/BEX.CFG"), crlf_lines(config));
    const std::string listings = listing_folder.empty() ? folder : listing_folder;
    fs::create_directories(at(listings));
    for (int d = 1; d <= n; ++d) {
      write_file(at(listings + "/DIR" + std::to_string(d)), listing_of(d));
    }
  }
};

// --- drives and start-up ---

TEST_P(FailurePaths, SymlinkedDriveValueIsResolved) {
  // \FILES\ lies on the current drive: D, and only because the link is resolved.
  make_collection("REAL/WORK", 2, "REAL/FILES", "\\FILES\\");
  fs::create_directory_symlink(at("REAL"), at("LINK"));
  RunOptions options;
  options.env = {"BEX_DRIVE_D=" + at("LINK")};
  const RunResult result = run_program(program(), at("REAL/WORK"), options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, progress({"\\FILES\\DIR1.HED", "\\FILES\\DIR2.HED"}));
  EXPECT_EQ(read_file(at("REAL/FILES/DIR1.HED")), header(1));
  EXPECT_EQ(read_file(at("REAL/FILES/DIR2.HED")), header(2));
  EXPECT_EQ(read_file(at("REAL/WORK/COUNT")), count_of(2));
}

TEST_P(FailurePaths, DrivesThatCannotBeSetUp) {
  make_collection("WORK", 1);
  fs::create_directory(at("OTHER"));
  write_file(at("PLAIN"), "not a directory");
  fs::create_symlink(at("MISSING"), at("DANGLING"));
  const std::vector<std::vector<std::string>> environments = {
      {"BEX_DRIVE_C=" + at("OTHER")},  // the working directory lies on no drive
      {"BEX_DRIVE_X=" + at("PLAIN")},    {"BEX_DRIVE_X=" + at("MISSING")},
      {"BEX_DRIVE_X=" + at("DANGLING")}, {"BEX_DRIVE_X="},
  };
  for (const auto& env : environments) {
    SCOPED_TRACE(env[0]);
    RunOptions options;
    options.env = env;
    const RunResult result = run_program(program(), at("WORK"), options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, startup_report("Error during runtime initialization"));
    EXPECT_EQ(names("WORK"), (std::vector<std::string>{"BEX.CFG", "DIR1"}));
  }
}

TEST_P(FailurePaths, FullNameLimitCountsFromTheDriveRoot) {
  // C:\tmp\bex-e2e-XXXXXX\ and twelve parts of nine exceed 128 characters before BEX.CFG.
  std::string deep = "DEEP";
  for (int i = 0; i < 12; ++i) deep += "/D1234567";
  make_collection(deep, 1);
  const RunResult too_deep = run_program(program(), at(deep));
  EXPECT_EQ(too_deep.exit_code, 1);
  EXPECT_EQ(too_deep.out, report("Bad file name", NAME_PLACE));
  EXPECT_EQ(names(deep), (std::vector<std::string>{"BEX.CFG", "DIR1"}));

  RunOptions options;
  options.env = {"BEX_DRIVE_D=" + at("DEEP")};
  const RunResult near = run_program(program(), at(deep), options);
  EXPECT_EQ(near.exit_code, 0);
  EXPECT_EQ(near.out, progress({"DIR1.HED"}));
  EXPECT_EQ(read_file(at(deep + "/DIR1.HED")), header(1));
  EXPECT_EQ(read_file(at(deep + "/COUNT")), count_of(1));
}

// --- the scratch file ---

TEST_P(FailurePaths, CountThatMayNotBeWritten) {
  for (const bool as_directory : {false, true}) {
    SCOPED_TRACE(as_directory ? "a directory named COUNT" : "a read-only COUNT");
    fresh();
    make_collection("", 2);
    if (as_directory) {
      fs::create_directory(at("COUNT"));
    } else {
      write_file(at("COUNT"), "old figures\r\n");
      chmod(at("COUNT").c_str(), 0444);
    }
    write_file(at("DIR1.HED"), "an old header");
    const RunResult result = run_program(program(), root);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, report("Path/File access error", OPEN_PLACE));
    EXPECT_EQ(read_file(at("DIR1.HED")), "an old header");
    EXPECT_FALSE(file_exists(at("DIR2.HED")));
    if (!as_directory) {
      EXPECT_EQ(read_file(at("COUNT")), "old figures\r\n");
      EXPECT_EQ(file_mode(at("COUNT")), 0444);
    }
  }
}

TEST_P(FailurePaths, ExistingCountIsReplaced) {
  make_collection("", 3);
  write_file(at("count"), std::string(100000, 'c'));  // found whatever its case
  const RunResult result = run_program(program(), root);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(at("count")), count_of(3));
  EXPECT_FALSE(file_exists(at("COUNT")));
}

TEST_P(FailurePaths, NoDirectoriesLeaveCountAlone) {
  for (const char* config : {"", "0\r\nTitle\r\n",
                             "\x1A"
                             "5\r\n",
                             "none\r\n"}) {
    SCOPED_TRACE(config);
    fresh();
    write_file(at("BEX.CFG"), config);
    write_file(at("COUNT"), "kept\r\n");
    const utimbuf long_ago{946684800, 946684800};  // 2000-01-01
    utime(at("COUNT").c_str(), &long_ago);
    const RunResult result = run_program(program(), root);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(at("COUNT")), "kept\r\n");
    struct stat info {};
    ASSERT_EQ(stat(at("COUNT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 946684800);
    EXPECT_EQ(names(), (std::vector<std::string>{"BEX.CFG", "COUNT"}));
  }
}

// --- header files ---

TEST_P(FailurePaths, ReadOnlyHeaderFailsBeforeItsProgressLine) {
  make_collection("", 3);
  write_file(at("DIR2.HED"), "an old header");
  chmod(at("DIR2.HED").c_str(), 0444);
  const RunResult result = run_program(program(), root);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, progress({"DIR1.HED"}) + report("Path/File access error", OPEN_PLACE));
  EXPECT_EQ(read_file(at("DIR1.HED")), header(1));
  EXPECT_EQ(read_file(at("DIR2.HED")), "an old header");
  EXPECT_EQ(file_mode(at("DIR2.HED")), 0444);
  EXPECT_FALSE(file_exists(at("DIR3.HED")));
  EXPECT_EQ(read_file(at("COUNT")), count_of(2));
}

TEST_P(FailurePaths, ExistingHeadersAreReplacedWholeAndKeepTheirModes) {
  make_collection("", 2);
  write_file(at("dir1.hed"), std::string(5000, 'z'));
  chmod(at("dir1.hed").c_str(), 0640);
  write_file(at("DIR2.HED"), std::string(703, 'y'));
  chmod(at("DIR2.HED").c_str(), 0600);
  const RunResult result = run_program(program(), root);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, progress({"DIR1.HED", "DIR2.HED"}));
  EXPECT_EQ(read_file(at("dir1.hed")), header(1));
  EXPECT_EQ(read_file(at("DIR2.HED")), header(2));
  EXPECT_EQ(read_file(at("DIR2.HED")).size(), x() ? 704u : 702u);
  EXPECT_EQ(file_mode(at("dir1.hed")), 0640);
  EXPECT_EQ(file_mode(at("DIR2.HED")), 0600);
  EXPECT_FALSE(file_exists(at("DIR1.HED")));
}

// --- permissions, as a user that is not root ---

TEST_P(FailurePaths, UnprivilegedUserIsRefused) {
  struct Case {
    const char* what;
    bool work_is_users;    // may the user create COUNT?
    bool files_are_users;  // may the user create header files?
    int listing_mode;
    bool root_header;  // DIR1.HED exists, owned by root, mode 0644
    int config_mode;
    bool count_written;
  };
  const Case cases[] = {
      {"a listing of mode 0600", true, true, 0600, false, 0644, false},
      {"a configuration of mode 0600", true, true, 0644, false, 0600, false},
      {"COUNT in a folder the user cannot write", false, true, 0644, false, 0644, false},
      {"a header file in a folder the user cannot write", true, false, 0644, false, 0644, true},
      {"a header file of root's, mode 0644", true, true, 0644, true, 0644, true},
  };
  if (!may_switch_user()) GTEST_SKIP() << "needs root to run the program as uid 65534";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    make_collection("WORK", 1, "FILES", "..\\FILES\\");
    chmod(at("WORK/BEX.CFG").c_str(), c.config_mode);
    chmod(at("FILES/DIR1").c_str(), c.listing_mode);
    if (c.work_is_users) {
      ASSERT_EQ(chown(at("WORK").c_str(), NOBODY, NOBODY), 0);
    }
    if (c.files_are_users) {
      ASSERT_EQ(chown(at("FILES").c_str(), NOBODY, NOBODY), 0);
    }
    if (c.root_header) write_file(at("FILES/DIR1.HED"), "root's header");
    const RunResult result =
        run_program(program_for_any_user(program()), at("WORK"), unprivileged());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, report("Path/File access error", OPEN_PLACE));
    if (c.count_written) {
      EXPECT_EQ(read_file(at("WORK/COUNT")), count_of(1));
    } else {
      EXPECT_FALSE(file_exists(at("WORK/COUNT")));
    }
    if (c.root_header) {
      EXPECT_EQ(read_file(at("FILES/DIR1.HED")), "root's header");
    } else {
      EXPECT_FALSE(file_exists(at("FILES/DIR1.HED")));
    }
  }
  // The same collection is fine for its owner.
  fresh();
  make_collection("WORK", 1, "FILES", "..\\FILES\\");
  ASSERT_EQ(chown(at("WORK").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(chown(at("FILES").c_str(), NOBODY, NOBODY), 0);
  const RunResult allowed =
      run_program(program_for_any_user(program()), at("WORK"), unprivileged());
  EXPECT_EQ(allowed.exit_code, 0);
  EXPECT_EQ(allowed.out, progress({"..\\FILES\\DIR1.HED"}));
  EXPECT_EQ(read_file(at("FILES/DIR1.HED")), header(1));
}

// --- a full disk ---

// The limit applies to the program alone; its standard output goes through a pipe to cat.
RunResult run_with_file_size_limit(const char* program, const std::string& cwd, int limit) {
  return run_in_shell(
      program, cwd,
      "{ prlimit --fsize=" + std::to_string(limit) + " \"$@\"; echo $? >\"$0\"; } | cat");
}

// What a header or COUNT holds is written whole at its close: a failure there leaves the old
// file (one made empty at the open where there was none) and nothing beside it.
TEST_P(FailurePaths, FileSizeLimitWhileAHeaderIsWritten) {
  struct Case {
    int limit;
    bool fits;
  };
  const Case cases[] = {{100, false}, {512, false}, {703, !x()}, {704, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    fresh();
    make_collection("", 2);
    write_file(at("DIR2.HED"), "an old header");
    const RunResult result = run_with_file_size_limit(program(), root, c.limit);
    if (c.fits) {
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.out, progress({"DIR1.HED", "DIR2.HED"}));
      EXPECT_EQ(read_file(at("DIR2.HED")), header(2));
    } else {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, progress({"DIR1.HED"}) + report("Disk full", CLOSE_PLACE));
      EXPECT_EQ(read_file(at("DIR1.HED")), "");
      EXPECT_EQ(read_file(at("DIR2.HED")), "an old header");
      EXPECT_EQ(read_file(at("COUNT")), count_of(1));
    }
    EXPECT_EQ(entries(root), (std::vector<std::string>{"BEX.CFG", "COUNT", "DIR1", "DIR1.HED",
                                                       "DIR2", "DIR2.HED"}));
  }
}

TEST_P(FailurePaths, FileSizeLimitWhileCountIsWritten) {
  make_collection("", 1);
  write_file(at("DIR1.HED"), "an old header");
  write_file(at("COUNT"), "old figures\r\n");
  const RunResult result = run_with_file_size_limit(program(), root, 10);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, report("Disk full", CLOSE_PLACE));
  EXPECT_EQ(read_file(at("COUNT")), "old figures\r\n");
  EXPECT_EQ(read_file(at("DIR1.HED")), "an old header");
  EXPECT_EQ(entries(root), (std::vector<std::string>{"BEX.CFG", "COUNT", "DIR1", "DIR1.HED"}));
}

// --- transfers that fail, through the preload shim ---

RunOptions failing(const std::string& variable, const std::string& suffix, int error_number) {
  RunOptions options;
  options.fixed_date = false;
  options.env = fixed_date_env(fail_io_library());
  options.env.push_back("BEX_FAIL_" + variable + "_SUFFIX=" + suffix);
  options.env.push_back("BEX_FAIL_" + variable + "_ERRNO=" + std::to_string(error_number));
  return options;
}

TEST_P(FailurePaths, NoRoomForALaterHeaderLeavesTheEarlierOnesIntact) {
  make_collection("", 3);
  const RunResult result = run_program(program(), root, failing("WRITE", "DIR2.HED", ENOSPC));
  EXPECT_EQ(result.exit_code, 1);
  // The header's bytes meet the full disk at its close, which keeps none of them.
  EXPECT_EQ(result.out, progress({"DIR1.HED", "DIR2.HED"}) + report("Disk full", CLOSE_PLACE));
  EXPECT_EQ(read_file(at("DIR1.HED")), header(1));
  EXPECT_EQ(read_file(at("DIR2.HED")), "");
  EXPECT_FALSE(file_exists(at("DIR3.HED")));
  EXPECT_EQ(read_file(at("COUNT")), count_of(2));
}

// A write refused at the close is reported once, and the file keeps what it had.
TEST_P(FailurePaths, AWriteRefusedAtTheCloseLeavesTheOldFile) {
  make_collection("", 2);
  write_file(at("COUNT"), "old figures\r\n");
  write_file(at("DIR1.HED"), "an old header");
  const RunResult header_write = run_program(program(), root, failing("WRITE", "DIR1.HED", EIO));
  EXPECT_EQ(header_write.exit_code, 1);
  EXPECT_EQ(header_write.out, progress({"DIR1.HED"}) + report("Device I/O error", CLOSE_PLACE));
  EXPECT_EQ(read_file(at("DIR1.HED")), "an old header");
  EXPECT_EQ(read_file(at("COUNT")), count_of(1));
  EXPECT_FALSE(file_exists(at("DIR2.HED")));

  const RunResult count_write = run_program(program(), root, failing("WRITE", "COUNT", EIO));
  EXPECT_EQ(count_write.exit_code, 1);
  EXPECT_EQ(count_write.out, report("Device I/O error", CLOSE_PLACE));
  EXPECT_EQ(read_file(at("COUNT")), count_of(1));
  EXPECT_EQ(read_file(at("DIR1.HED")), "an old header");
  EXPECT_EQ(entries(root),
            (std::vector<std::string>{"BEX.CFG", "COUNT", "DIR1", "DIR1.HED", "DIR2"}));
}

TEST_P(FailurePaths, ReadFailures) {
  make_collection("", 2);
  const RunResult listing = run_program(program(), root, failing("READ", "/DIR2", EIO));
  EXPECT_EQ(listing.exit_code, 1);
  EXPECT_EQ(listing.out, progress({"DIR1.HED"}) + report("Device I/O error", AT_END_PLACE));
  EXPECT_EQ(read_file(at("DIR1.HED")), header(1));
  EXPECT_FALSE(file_exists(at("DIR2.HED")));
  EXPECT_EQ(read_file(at("COUNT")), count_of(1));

  const RunResult config = run_program(program(), root, failing("READ", "/BEX.CFG", EIO));
  EXPECT_EQ(config.exit_code, 1);
  EXPECT_EQ(config.out, report("Device I/O error", AT_END_PLACE));
}

// --- a console that takes nothing ---

TEST_P(FailurePaths, ConsoleWritesThatFailNeverStopTheJob) {
  struct Case {
    const char* what;
    const char* script;
    const char* out;  // what reached the test's pipe; nullptr: the first 10 bytes
    // The date library opens a file of its own before the program starts, which would take
    // the place of a closed descriptor; those runs show the real date.
    bool fixed_date;
  };
  const Case cases[] = {
      {"a pipe without a reader",
       "{ read gate <GATE; \"$@\"; echo $? >\"$0\"; } | { exec 0<&-; echo >GATE; }", "", true},
      {"a pipe closed after 10 bytes", "{ \"$@\"; echo $? >\"$0\"; } | head -c 10", nullptr, true},
      {"a device that is full", "( exec >/dev/full; exec \"$@\" ); echo $? >\"$0\"", "", true},
      {"standard output closed", "( exec >&-; exec \"$@\" ); echo $? >\"$0\"", "", false},
      {"descriptors 0 to 2 closed", "( exec 0<&- 1>&- 2>&-; exec \"$@\" ); echo $? >\"$0\"", "",
       false},
  };
  for (const Case& c : cases) {
    for (const bool complete : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (complete ? "" : ", DIR3 missing"));
      fresh();
      make_collection("", 3);
      if (!complete) fs::remove(at("DIR3"));
      ASSERT_EQ(mkfifo(at("GATE").c_str(), 0600), 0);
      RunOptions options;
      options.fixed_date = c.fixed_date;
      const std::string date_before = c.fixed_date ? FIXED_DATE_TEXT : today();
      const RunResult result = run_in_shell(program(), root, c.script, options);
      const std::string date_after = c.fixed_date ? FIXED_DATE_TEXT : today();
      EXPECT_EQ(result.exit_code, complete ? 0 : 1);
      const std::string full_out =
          complete ? progress({"DIR1.HED", "DIR2.HED", "DIR3.HED"})
                   : progress({"DIR1.HED", "DIR2.HED"}) + report("File not found", OPEN_PLACE);
      EXPECT_EQ(result.out, c.out != nullptr ? std::string(c.out) : full_out.substr(0, 10));
      // No file took the place of a closed descriptor: every byte is where it belongs.
      EXPECT_EQ(read_file(at("BEX.CFG")).substr(0, 3), "3\r\n");
      for (int d = 1; d <= (complete ? 3 : 2); ++d) {
        const std::string written = read_file(at("DIR" + std::to_string(d) + ".HED"));
        EXPECT_TRUE(written == header(d, date_before) || written == header(d, date_after))
            << "directory " << d << ":\n"
            << written;
      }
      EXPECT_EQ(read_file(at("COUNT")), count_of(complete ? 3 : 2));
      std::vector<std::string> expected = {"BEX.CFG", "COUNT",    "DIR1", "DIR1.HED",
                                           "DIR2",    "DIR2.HED", "GATE"};
      if (complete) expected.insert(expected.begin() + 6, {"DIR3", "DIR3.HED"});
      EXPECT_EQ(names(), expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, FailurePaths, ::testing::Bool(), [](const auto& param_info) {
  return param_info.param ? "bex60x" : "bex60";
});

}  // namespace
