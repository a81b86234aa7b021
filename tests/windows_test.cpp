// The Windows programs under wine beside the Linux ones: the same collections give the same
// header files, COUNT, standard output and exit code, byte for byte; and the console of a run
// under wine in a terminal (tmux): the cleared screen, the progress rows and the failure prompt.
// The Windows build is named by BEX_WINDOWS_BUILD; scripts/test-windows.sh sets it and runs
// these tests with one wine server for all of them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "collections.h"
#include "harness.h"
#include "tests/support/tmux_terminal.h"

using namespace std::string_literals;

namespace {

constexpr const char* NO_WINDOWS_BUILD =
    "BEX_WINDOWS_BUILD does not name a build of the windows preset: scripts/test-windows.sh "
    "builds it and runs these tests under wine";

// A program of the Windows build, "" when there is none.
std::string windows_file(const std::string& name) {
  const char* build = std::getenv("BEX_WINDOWS_BUILD");
  if (build == nullptr || *build == '\0') return "";
  const std::string program = std::string(build) + "/" + name;
  return std::filesystem::exists(program) ? program : "";
}

std::string windows_program(bool bex60x) {
  return windows_file(bex60x ? "bex60x.exe" : "bex60.exe");
}

Outcome run_in_copy(const std::string& program, const Collection& collection,
                    const std::vector<std::string>& args, bool under_wine, bool merge_stderr) {
  RunOptions options = with_args(args);
  options.merge_stderr = merge_stderr;
  if (under_wine) options.prefix = {"wine"};
  return run_in_fresh_copy(program, collection, options, under_wine);
}

// --check's advice in the host's words made alike: each command a remedy, each "/" a "\".
std::string advice_made_alike(std::string out) {
  static const std::pair<std::regex, const char*> REMEDIES[] = {
      {std::regex(R"(\((chmod|icacls|attrib|mkdir) [^)]*\))"), "(REMEDY)"},
      {std::regex(R"(convert the file with unix2dos [^\n]*)"), "convert the file with REMEDY"},
      {std::regex(R"(\((iconv -f UTF-16[^)]*|an editor's Save As in the encoding OEM 437)\))"),
       "(REMEDY)"},
      {std::regex(R"((convert the file with iconv -f UTF-8|save BEX\.CFG as CP437 text)[^\n]*)"),
       "REMEDY"},
      {std::regex(R"(\((BEX_DRIVE_.=/srv/bbs|set BEX_DRIVE_.=D:\\BBS, then) bex60 --check\))"),
       "(REMEDY)"},
  };
  for (const auto& [pattern, token] : REMEDIES) out = std::regex_replace(out, pattern, token);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// The help names each system's own manual: bex60(1) on Linux, bex60.html on Windows.
std::string manual_made_alike(const std::string& out) {
  return std::regex_replace(out, std::regex("Full documentation: [^\n]*"),
                            "Full documentation: MANUAL");
}

// A start-up report (CR LF and the message, nothing after it on Linux) ends with CR LF on
// Windows, so that the next line of a log does not join it.
std::string startup_line_end_made_alike(std::string windows_out, const std::string& linux_out) {
  const bool startup_report =
      linux_out.rfind("\r\n", 0) == 0 && linux_out.find("\r\n", 2) == std::string::npos;
  if (startup_report && windows_out == linux_out + "\r\n") windows_out.resize(linux_out.size());
  return windows_out;
}

class WindowsPrograms : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    windows = windows_program(GetParam());
    if (windows.empty()) GTEST_SKIP() << NO_WINDOWS_BUILD;
  }

  // The run of each program in a fresh copy of the collection, compared in every byte.
  void expect_same(const Collection& collection, const std::vector<std::string>& args = {},
                   bool merge_stderr = false) {
    const Outcome linux_run =
        run_in_copy(GetParam() ? BEX60X : BEX60, collection, args, false, merge_stderr);
    const Outcome wine_run = run_in_copy(windows, collection, args, true, merge_stderr);
    EXPECT_EQ(wine_run.run.exit_code, linux_run.run.exit_code);
    if (!args.empty() && args[0] == "--check") {
      EXPECT_EQ(advice_made_alike(wine_run.run.out), advice_made_alike(linux_run.run.out));
    } else {
      EXPECT_EQ(manual_made_alike(startup_line_end_made_alike(wine_run.run.out, linux_run.run.out)),
                manual_made_alike(linux_run.run.out));
    }
    EXPECT_EQ(wine_run.files, linux_run.files);
    ++runs;
  }

  std::string windows;
  int runs = 0;
};

TEST_P(WindowsPrograms, TheExampleCollection) {
  const Collection example = example_collection();
  expect_same(example);
  expect_same(example, {"--check"});
  expect_same(example, {"--show"}, true);
  expect_same(example, {"--show", "--html"}, true);
  expect_same(example, {"--show", "FILES/DIR1", "MISSING"}, true);
  expect_same(example, {"--help"});
  expect_same(example, {"/?"});
  expect_same(example, {"-h"});
  expect_same(example, {"--version"});
  expect_same(example, {"--bogus"}, true);
  expect_same(example, {"-q"}, true);
  expect_same(example, {"--html"}, true);
  expect_same(example, {"--check", "--show"}, true);
}

TEST_P(WindowsPrograms, TheHelpNamesTheManualOfTheZip) {
  const std::string root = make_temp_dir();
  RunOptions options = with_args({"/?"});
  options.prefix = {"wine"};
  const RunResult help = run_program(windows, root, options);
  remove_tree(root);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("\nFull documentation: bex60.html\n"), std::string::npos) << help.out;
}

// A failure into a log: the report's bytes, then the line that names the file in Windows' form;
// a drive setting in cmd's quotes is said so, after a start-up report that ends its line.
TEST_P(WindowsPrograms, AFailureIsNamedOnStandardError) {
  const std::string name = GetParam() ? "bex60x" : "bex60";
  const std::string root = make_temp_dir();
  write_file(root + "/BEX.CFG", crlf_lines({"2", "One", "Two", "FILES\\", "Heading"}));
  std::filesystem::create_directory(root + "/FILES");
  write_file(root + "/FILES/DIR1", listing_of(1));
  RunOptions options;
  options.prefix = {"wine"};
  options.merge_stderr = true;
  const RunResult missing = run_program(windows, root, options);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "Creating & Updating  FILES\\DIR1.HED\r\n" +
                             exact_report("File not found", GetParam(), "0021:0001") + name +
                             ": FILES\\DIR2: File not found\n");
  options.env = {"BEX_DRIVE_D=\"D:\\BBS\""};
  const RunResult quoted = run_program(windows, root, options);
  remove_tree(root);
  EXPECT_EQ(quoted.exit_code, 1);
  EXPECT_EQ(quoted.out, "\r\nError during runtime initialization\r\n" + name +
                            ": BEX_DRIVE_D: \"D:\\BBS\" is in quotes, which no folder's name "
                            "holds; set it without them (set BEX_DRIVE_D=D:\\BBS)\n");
}

// The failures a keeper meets most: no BEX.CFG, a listing or its folder missing, a header that
// is read-only, a drive that is not there, a name over 128 characters.
TEST_P(WindowsPrograms, FailuresOfTheFiles) {
  const std::string config = crlf_lines({"3", "One", "Two", "Three", "FILES\\", "Heading"});
  Collection collection;
  expect_same(collection);
  expect_same(collection, {"--check"});

  collection.files = {
      {"BEX.CFG", config}, {"FILES/DIR1", listing_of(3)}, {"FILES/DIR3", listing_of(2)}};
  expect_same(collection);
  expect_same(collection, {"--check"});

  collection.files["FILES/DIR2"] = listing_of(4);
  collection.files["FILES/DIR2.HED"] = "an old header";
  collection.read_only = {"FILES/DIR2.HED"};
  expect_same(collection);
  collection.read_only = {"FILES/DIR1"};
  expect_same(collection);
  collection.read_only.clear();

  for (const char* prefix : {"NOWHERE\\", "Q:", "Q:\\FILES\\", "\\FILES\\", "FILES\\DIR1\\",
                             "files\\", "FILES/", "FILES\\.\\..\\FILES\\", "..\\..\\..\\..\\"}) {
    SCOPED_TRACE(prefix);
    collection.files["BEX.CFG"] = crlf_lines({"3", "One", "Two", "Three", prefix, "Heading"});
    expect_same(collection);
  }
  collection.files["BEX.CFG"] = crlf_lines({"1", "Deep", std::string(120, 'A') + "\\", "Heading"});
  expect_same(collection);
  collection.files["BEX.CFG"] = crlf_lines({"1", "Deep", "LONGNAMEDIR\\", "Heading"});
  collection.files["LONGNAME.DIR/DIR1"] = listing_of(1);
  expect_same(collection);
}

// --check's advice on Windows names Windows' commands, with paths as cmd takes them.
TEST_P(WindowsPrograms, CheckAdvisesWindowsRemedies) {
  Collection collection;
  collection.files = {{"BEX.CFG", crlf_lines({"2", "Caf\xC3\xA9", "Two", "MY FILES\\", "Heading",
                                              "Note", "@X1F", "@X4E", "@X0B", "@X0E", "@X07"})},
                      {"MY FILES/DIR1", entry("   1000") + "\n" + entry("   1000") + "\n"},
                      {"MY FILES/DIR2", crlf_lines({entry("   1000")})},
                      {"MY FILES/DIR2.HED", "old"}};
  collection.read_only = {"MY FILES/DIR2.HED"};
  RunOptions options = with_args({"--check"});
  options.prefix = {"wine"};
  const std::string root = make_temp_dir();
  lay_out(collection, root);
  RunResult run = run_program(windows, root, options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out,
            "BEX.CFG:2: note: BEX.CFG: the title is UTF-8 text, which the header shows byte by "
            "byte as CP437 "
            "characters (\"Caf\u251c\u2310\"); save BEX.CFG as CP437 text (an editor's Save As in "
            "the encoding OEM 437)\n"
            "MY FILES\\DIR1:1: warning: MY FILES\\DIR1: the line ends are LF only, so the run "
            "reads 2 lines as this one; "
            "convert the file with unix2dos \"MY FILES\\DIR1\" (of the dos2unix tools for "
            "Windows)\n"
            "MY FILES\\DIR2.HED: error: MY FILES\\DIR2.HED: cannot be written, so the run stops "
            "here with \"Path/File access "
            "error\"; make it writable (attrib -r \"MY FILES\\DIR2.HED\")\n"
            "MY FILES\\DIR1.HED: note: MY FILES\\DIR1.HED: Files 1, K-Bytes 1\n");
  write_file(root + "/BEX.CFG", crlf_lines({"1", "One", "Q:X\\", "Heading", "Note", "@X1F", "@X4E",
                                            "@X0B", "@X0E", "@X07"}));
  run = run_program(windows, root, options);
  EXPECT_EQ(
      run.out,
      "BEX.CFG:3: error: Q:X\\DIR1: drive Q: has no mapping, so the run stops here with \"Device "
      "unavailable\"; set BEX_DRIVE_Q to the folder that Q: stands for (set "
      "BEX_DRIVE_Q=D:\\BBS, then bex60 --check)\n");
  remove_tree(root);
}

// Drives mapped by BEX_DRIVE_<letter>: the working directory on a mapped drive, listings on
// another, relative names on a drive, and a letter mapped to a folder that is not there.
TEST_P(WindowsPrograms, DrivesMappedToFolders) {
  Collection collection;
  collection.folders = {"WORK", "LISTS/AREA"};
  collection.files = {{"BEX.CFG", crlf_lines({"2", "One", "Two", "D:\\AREA\\", "Heading"})},
                      {"LISTS/AREA/DIR1", listing_of(5)},
                      {"LISTS/AREA/DIR2", listing_of(6)}};
  collection.drives = {{'C', ""}, {'D', "LISTS"}};
  expect_same(collection);
  collection.files["BEX.CFG"] = crlf_lines({"2", "One", "Two", "D:AREA\\", "Heading"});
  expect_same(collection);
  collection.drives = {{'C', ""}, {'D', "LISTS/AREA"}};
  collection.files["BEX.CFG"] = crlf_lines({"2", "One", "Two", "D:", "Heading"});
  expect_same(collection);
  collection.drives = {{'E', "LISTS"}};
  collection.files["BEX.CFG"] = crlf_lines({"2", "One", "Two", "E:\\AREA\\", "Heading"});
  expect_same(collection);
  collection.drives = {{'D', "MISSING"}};
  expect_same(collection);
}

TEST_P(WindowsPrograms, GeneratedCollections) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Collection collection = random_collection(seed);
    expect_same(collection);
    if (seed % 3 == 0) expect_same(collection, {"--check"});
    if (HasFailure()) break;
  }
}

// Two listings of 12 MB each go through the scan's wide batches and the read-ahead block.
TEST_P(WindowsPrograms, LargeListings) {
  std::mt19937 random(7);
  std::string block;
  for (int i = 0; i < 2000; ++i) block += random_listing(random, 1);
  std::string large;
  while (large.size() < 12'000'000) large += block;
  Collection collection;
  collection.files = {{"BEX.CFG", crlf_lines({"2", "One", "Two"})},
                      {"DIR1", large},
                      {"DIR2", std::string(12'000'000 / 50, '\0') + large.substr(0, 11'000'000)}};
  expect_same(collection);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, WindowsPrograms, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& program_info) {
                           return std::string(program_info.param ? "bex60x" : "bex60");
                         });

// --- The console under wine, in a terminal of tmux ---

// bex60.exe under wine in the terminal, after the junk; the script records its exit status.
void start_under_wine(TmuxTerminal& terminal, const std::string& program) {
  // The shell lives through Ctrl-C, whose signal reaches the whole group.
  terminal.start(
      "trap : INT QUIT; cat junk; BEX_DRIVE_C=\"$PWD\" wine \"$1\"; echo $? > status.new; "
      "mv status.new status",
      program);
}

// The exit status the script recorded, or "" when the program has not ended in time.
std::string wine_status(const TmuxTerminal& terminal, int milliseconds = 10000) {
  return terminal.wait_for_file("status", milliseconds) ? read_file(terminal.path("status")) : "";
}

const std::string PROGRESS = "Creating & Updating  ";
// Listing prefixes that make header file names of 59 (DIR1 to DIR9), 60 (DIR10 on) and 100 bytes.
const std::string PREFIX_51 = "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFF\\";
const std::string PREFIX_92 =
    "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\"
    "ABCDEFGH\\Z\\";

void write_collection(const TmuxTerminal& terminal, int n, const std::string& prefix) {
  std::vector<std::string> lines = {std::to_string(n)};
  for (int d = 1; d <= n; ++d) lines.push_back("Title " + std::to_string(d));
  lines.insert(lines.end(), {prefix, "Heading", "Note", "@X1F", "@X4E", "@X0B", "@X0E", "@X07"});
  write_file(terminal.path("BEX.CFG"), crlf_lines(lines));
  std::string folder = prefix;
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  std::filesystem::create_directories(terminal.path(folder));
  for (int d = 1; d <= n; ++d) write_file(terminal.path(folder + "DIR" + std::to_string(d)), "");
}

std::vector<std::string> padded(std::vector<std::string> rows, int height) {
  rows.resize(static_cast<std::size_t>(height));
  return rows;
}

// Another run's lock on a folder, held by lock_holder.exe under wine until it is let go.
struct HeldLock {
  std::string input;  // the holder's standard input, a named pipe
  int writer = -1;
  std::thread holder;
  RunResult result;

  // With a file, the holder holds that file open without sharing it instead.
  bool take(const std::string& folder, const std::string& pipe_folder,
            const std::string& file = std::string()) {
    const std::string program = windows_file("lock_holder.exe");
    input = pipe_folder + "/holder.in";
    if (program.empty() || mkfifo(input.c_str(), 0600) != 0) return false;
    holder = std::thread([this, program, folder, file] {
      RunOptions options;
      if (!file.empty()) options.args = {file};
      options.prefix = {"wine"};
      options.fixed_date = false;
      options.stdin_path = input;
      result = run_program(program, folder, options);
    });
    // Open once the holder opens its end, before it starts.
    writer = open(input.c_str(), O_WRONLY | O_CLOEXEC);
    for (int i = 0; i < 200; ++i) {
      if (file_exists(folder + "/HELD")) return true;
      sleep_ms(50);
    }
    return false;
  }
  void let_go() {
    if (writer >= 0) close(writer);
    writer = -1;
    if (holder.joinable()) holder.join();
  }
  ~HeldLock() { let_go(); }
};

// A name with "%" is quoted so that an interactive cmd line expands no variable in it, and a
// file another program holds open is said to be in use, not given attrib or icacls.
TEST_P(WindowsPrograms, CheckQuotesPercentsAndNamesAFileInUse) {
  Collection collection;
  collection.files = {{"BEX.CFG", crlf_lines({"1", "One", "100%OS%\\", "Heading", "Note", "@X1F",
                                              "@X4E", "@X0B", "@X0E", "@X07"})},
                      {"100%OS%/DIR1", entry("   1000") + "\n"}};
  RunOptions options = with_args({"--check"});
  options.prefix = {"wine"};
  const std::string root = make_temp_dir();
  lay_out(collection, root);
  RunResult run = run_program(windows, root, options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out,
            "100%OS%\\DIR1:1: warning: 100%OS%\\DIR1: a LF without a CR before it, which the run "
            "keeps in the line; convert the file with unix2dos 100%^OS%\\DIR1 (of the dos2unix "
            "tools for Windows)\n"
            "100%OS%\\DIR1.HED: note: 100%OS%\\DIR1.HED: Files 1, K-Bytes 1\n");

  write_file(root + "/100%OS%/DIR1", crlf_lines({entry("   1000")}));
  write_file(root + "/100%OS%/DIR1.HED", "old");
  HeldLock held;
  ASSERT_TRUE(held.take(root, root, "100%OS%\\DIR1.HED")) << "lock_holder.exe held no file";
  run = run_program(windows, root, options);
  held.let_go();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out,
            "100%OS%\\DIR1.HED: error: 100%OS%\\DIR1.HED: in use by another program, so the run "
            "stops here with \"Permission denied\"; close it and run again\n");
  remove_tree(root);
}

const std::string WAIT_LINE = "bex60: waiting for another run in this folder to end";

class WindowsConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    program = windows_program(false);
    if (program.empty()) GTEST_SKIP() << NO_WINDOWS_BUILD;
    ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  }
  std::string program;
};

// The screen is cleared; 59-byte names fill their row exactly, 60-byte names start the next
// row, and the 31 rows scroll the text area, as on a Linux terminal of each size.
TEST_F(WindowsConsole, ProgressRowsFitWrapAndScroll) {
  std::vector<std::string> rows;
  for (int d = 1; d <= 9; ++d)
    rows.push_back(PROGRESS + PREFIX_51 + "DIR" + std::to_string(d) + ".HED");
  for (int d = 10; d <= 20; ++d) {
    rows.push_back("Creating & Updating");
    rows.push_back(PREFIX_51 + "DIR" + std::to_string(d) + ".HED");
  }
  const std::vector<std::string> text_area(rows.end() - 23, rows.end());
  for (const auto& [width, height] : {std::pair{80, 25}, {80, 24}, {120, 40}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    TmuxTerminal terminal(width, height);
    write_collection(terminal, 20, PREFIX_51);
    ASSERT_NO_FATAL_FAILURE(start_under_wine(terminal, program));
    ASSERT_EQ(wine_status(terminal), "0\n");
    EXPECT_EQ(terminal.screen(), padded(text_area, height));
    EXPECT_EQ(terminal.cursor(), std::make_pair(24, 1));
  }
}

TEST_F(WindowsConsole, AHundredByteNameWrapsAtColumn80) {
  TmuxTerminal terminal(120, 40);
  write_collection(terminal, 1, PREFIX_92);
  ASSERT_NO_FATAL_FAILURE(start_under_wine(terminal, program));
  ASSERT_EQ(wine_status(terminal), "0\n");
  const std::string name = PREFIX_92 + "DIR1.HED";
  EXPECT_EQ(terminal.screen(),
            padded({"Creating & Updating", name.substr(0, 80), name.substr(80)}, 40));
  EXPECT_EQ(terminal.cursor(), std::make_pair(4, 1));
}

TEST_F(WindowsConsole, TooSmallAConsoleGetsTheBytesInSequence) {
  TmuxTerminal terminal(60, 20);
  write_collection(terminal, 2, PREFIX_51);
  ASSERT_NO_FATAL_FAILURE(start_under_wine(terminal, program));
  ASSERT_EQ(wine_status(terminal), "0\n");
  const std::string line1 = PROGRESS + PREFIX_51 + "DIR1.HED";
  const std::string line2 = PROGRESS + PREFIX_51 + "DIR2.HED";
  EXPECT_EQ(
      terminal.screen(),
      padded({line1.substr(0, 60), line1.substr(60), line2.substr(0, 60), line2.substr(60)}, 20));
}

// No BEX.CFG: the report on row 2, the prompt on row 4, a wait for any key (an arrow, Ctrl-C),
// and after it the cursor at the start of row 5. Under wine Ctrl-C comes as the console's
// event, which would end the process with exit code 0 were it not ignored: the exit code 1
// shows that it is, as during the whole run.
TEST_F(WindowsConsole, FailureReportPromptAndKeyWait) {
  for (const char* key : {"Up", "C-c"}) {
    SCOPED_TRACE(key);
    TmuxTerminal terminal(80, 25);
    ASSERT_NO_FATAL_FAILURE(start_under_wine(terminal, program));
    ASSERT_TRUE(terminal.wait_for_text("Hit any key to return to system"));
    const std::vector<std::string> rows = terminal.screen();
    EXPECT_EQ(rows[0], "");
    EXPECT_TRUE(std::regex_match(
        rows[1],
        std::regex("File not found in module BEX60    at address [0-9A-F]{4}:[0-9A-F]{4}")))
        << rows[1];
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(rows[3], "Hit any key to return to system");
    for (std::size_t r = 4; r < rows.size(); ++r) EXPECT_EQ(rows[r], "") << "row " << r + 1;
    EXPECT_EQ(terminal.cursor(), std::make_pair(4, 32));

    sleep_ms(600);
    EXPECT_FALSE(file_exists(terminal.path("status"))) << "the run did not wait for a key";
    // A key that comes before the wait has emptied the type-ahead is lost, as it should be:
    // under a loaded machine that can be the first one sent.
    std::string status;
    for (int tries = 0; tries < 5 && status.empty(); ++tries) {
      ASSERT_EQ(terminal.tmux({"send-keys", "-t", "run", key}).exit_code, 0);
      status = wine_status(terminal, 2000);
    }
    std::string shown;
    for (const std::string& row : terminal.screen()) shown += row + "\n";
    ASSERT_EQ(status, "1\n") << "the screen:\n" << shown;
    EXPECT_EQ(terminal.screen(), rows);
    EXPECT_EQ(terminal.cursor(), std::make_pair(5, 1));
  }
}

// A run behind another's lock says so on standard error and leaves the screen as it is; let go,
// the lock is its own: it clears the screen and does its whole run.
TEST_F(WindowsConsole, ARunWaitsBehindAHeldLockAndGoesOnWhenLetGo) {
  TmuxTerminal terminal(80, 25);
  write_file(terminal.path("BEX.CFG"), crlf_lines({"1", "Uploads"}));
  write_file(terminal.path("DIR1"), "");
  HeldLock lock;
  ASSERT_TRUE(lock.take(terminal.dir, terminal.dir)) << "lock_holder.exe took no lock";
  ASSERT_NO_FATAL_FAILURE(start_under_wine(terminal, program));
  ASSERT_TRUE(terminal.wait_for_text(WAIT_LINE)) << "the run never said why it waits";
  sleep_ms(300);
  const std::vector<std::string> rows = terminal.screen();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), WAIT_LINE), 1);
  EXPECT_TRUE(terminal.wait_for_text(std::string(80, '#'))) << "the screen was cleared";
  EXPECT_FALSE(file_exists(terminal.path("status")));

  lock.let_go();
  EXPECT_EQ(lock.result.exit_code, 0);
  ASSERT_EQ(wine_status(terminal), "0\n");
  EXPECT_EQ(terminal.screen(), padded({"Creating & Updating  DIR1.HED"}, 25));
  EXPECT_TRUE(file_exists(terminal.path("DIR1.HED")));
}

// Any user may hold the folder's mutex: a run waits for it only the bound of BEX_LOCK_WAIT
// (one second here), says so on standard error, and stops with "Permission denied", having read
// and written nothing. Windows names no owner of a mutex.
TEST_F(WindowsConsole, ARunBehindAHeldLockStopsAfterTheBound) {
  const std::string root = make_temp_dir();
  write_file(root + "/BEX.CFG", crlf_lines({"1", "Uploads"}));
  write_file(root + "/DIR1", "");
  const std::string pipes = make_temp_dir();
  {
    HeldLock lock;
    ASSERT_TRUE(lock.take(root, pipes)) << "lock_holder.exe took no lock";
    // wine in the shell, so that standard error is the program's own.
    RunOptions options = with_args({program}, {"BEX_LOCK_WAIT=1"});
    options.fixed_date = false;
    const RunResult result =
        run_in_shell("wine", root, "\"$@\" 2>\"" + pipes + "/err\"; echo $? >\"$0\"", options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, exact_report("Permission denied", false, "0024:0002"));
    EXPECT_EQ(read_file(pipes + "/err"),
              WAIT_LINE +
                  "\nbex60: the lock of this folder is still held after 1 s; the run stops\n"
                  "bex60: the lock of this folder: Permission denied\n");
    EXPECT_FALSE(file_exists(root + "/COUNT"));
    EXPECT_FALSE(file_exists(root + "/DIR1.HED"));
  }
  remove_tree(pipes);
  remove_tree(root);
}

// Ctrl-C ends a run that waits for the lock, before it has changed anything.
TEST_F(WindowsConsole, CtrlCEndsARunThatWaitsForTheLock) {
  TmuxTerminal terminal(80, 25);
  write_file(terminal.path("BEX.CFG"), crlf_lines({"1", "Uploads"}));
  write_file(terminal.path("DIR1"), "");
  HeldLock lock;
  ASSERT_TRUE(lock.take(terminal.dir, terminal.dir)) << "lock_holder.exe took no lock";
  ASSERT_NO_FATAL_FAILURE(start_under_wine(terminal, program));
  ASSERT_TRUE(terminal.wait_for_text(WAIT_LINE)) << "the run never said why it waits";
  ASSERT_EQ(terminal.tmux({"send-keys", "-t", "run", "C-c"}).exit_code, 0);
  // Its exit code is wine's for a process that Ctrl-C ends, 0 (Windows gives 0xC000013A).
  EXPECT_NE(wine_status(terminal), "") << "Ctrl-C did not end the waiting run";
  EXPECT_FALSE(file_exists(terminal.path("COUNT")));
  EXPECT_FALSE(file_exists(terminal.path("DIR1.HED")));
  EXPECT_TRUE(terminal.wait_for_text(WAIT_LINE)) << "the screen was cleared";
}

}  // namespace
