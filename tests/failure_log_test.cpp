// A failing run, with standard error apart from the screen (a log file, a pipe): the report's
// bytes on standard output as they are, and one line on standard error naming the file by its
// host path, or the step, or the drive setting and what mends it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

const std::string CONFIG = crlf_lines({"2", "Title 1", "Title 2", "FILES\\", "Collection"});

struct Outputs {
  int exit_code = -1;
  std::string out;
  std::string err;
};

enum class ErrorTo : unsigned char { file, pipe, log };  // log: with standard output, >log 2>&1

class FailureLog : public BothPrograms {
 protected:
  std::string name() const { return x() ? "bex60x" : "bex60"; }

  // Standard output into a file, standard error into a file or through a pipe into one.
  Outputs outputs(ErrorTo to, std::vector<std::string> env = {}, std::string cwd = "") const {
    const std::string captures = make_temp_dir();
    const std::string out = "'" + captures + "/out'";
    const std::string err = "'" + captures + "/err'";
    std::string script;
    if (to == ErrorTo::file) {
      script = "\"$@\" </dev/null >" + out + " 2>" + err + "; echo $? >\"$0\"";
    } else if (to == ErrorTo::pipe) {
      script = "{ \"$@\" </dev/null 2>&1 >" + out + "; echo $? >\"$0\"; } | cat >" + err;
    } else {
      script = "\"$@\" </dev/null >>" + out + " 2>&1; echo $? >\"$0\"";
    }
    RunOptions options;
    options.env = std::move(env);
    const RunResult run = run_in_shell(program(), cwd.empty() ? root : cwd, script, options);
    Outputs result{run.exit_code, read_file(captures + "/out"), read_file(captures + "/err")};
    remove_tree(captures);
    return result;
  }

  std::string line(const std::string& text) const { return name() + ": " + text + "\n"; }
};

// The listing of directory 2 is missing: the report as ever, and the file by its host path,
// relative to the working directory.
TEST_P(FailureLog, AMissingListingIsNamedOnStandardError) {
  for (const ErrorTo to : {ErrorTo::file, ErrorTo::pipe}) {
    SCOPED_TRACE(to == ErrorTo::file ? "into a file" : "into a pipe");
    fresh();
    write_file(at("BEX.CFG"), CONFIG);
    fs::create_directory(at("FILES"));
    write_file(at("FILES/DIR1"), listing_of(1));
    const Outputs got = outputs(to);
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.out, "Creating & Updating  FILES\\DIR1.HED\r\n" +
                           exact_report("File not found", x(), "0021:0001"));
    EXPECT_EQ(got.err, line("FILES/DIR2: File not found"));
  }
  // Into one log, the line after the report's line end.
  const Outputs logged = outputs(ErrorTo::log);
  EXPECT_EQ(logged.out, "Creating & Updating  FILES\\DIR1.HED\r\n" +
                            exact_report("File not found", x(), "0021:0001") +
                            line("FILES/DIR2: File not found"));
}

// Each failure names what it is about: the file as found on the disk (its own spelling), as
// tried where the walk stopped, outside the working directory by its whole path; or the step.
TEST_P(FailureLog, EachFailureNamesItsFileOrStep) {
  struct Case {
    const char* what;
    std::string config;
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;
    std::string named;  // after "bex60: ", before ": message"; "@" stands for the root
    std::vector<std::string> env;
  };
  const std::string bad_size = crlf_lines({"FOO.ZIP       1.5%"});
  const Case cases[] = {
      {"no BEX.CFG", "", {}, "File not found", "BEX.CFG", {}},
      {"a listing of another spelling",
       CONFIG,
       {{"files/dir1", bad_size}},
       "Type mismatch",
       "files/dir1",
       {}},
      {"a missing folder", CONFIG, {}, "Path not found", "FILES/DIR1", {}},
      {"a listing outside the working directory",
       crlf_lines({"1", "Title 1", "D:\\FILES\\", "Collection"}),
       {{"../other/FILES/DIR1", bad_size}},
       "Type mismatch",
       "@/other/FILES/DIR1",
       {"BEX_DRIVE_D=@/other"}},
      {"no file: line 1",
       crlf_lines({"40000"}),
       {},
       "Overflow",
       "the number of directories (line 1 of BEX.CFG)",
       {}},
      {"a bad name",
       crlf_lines({"1", "Title 1", "FILES\\A+B\\", "Collection"}),
       {},
       "Bad file name",
       "FILES\\A+B\\DIR1",
       {}},
  };
  const std::string top = make_temp_dir();
  const std::string work = top + "/work";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(top);
    fs::create_directories(work);
    if (!c.config.empty()) write_file(work + "/BEX.CFG", c.config);
    for (const auto& [path, bytes] : c.files) {
      fs::create_directories(fs::path(work + "/" + path).parent_path());
      write_file(work + "/" + path, bytes);
    }
    std::vector<std::string> env;
    for (std::string setting : c.env) {
      setting.replace(setting.find('@'), 1, top);
      env.push_back(setting);
    }
    std::string named = c.named;
    if (named[0] == '@') named.replace(0, 1, top);
    const Outputs got = outputs(ErrorTo::file, env, work);
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_TRUE(is_report(got.out, c.message, x())) << got.out;
    EXPECT_EQ(got.err, line(named + ": " + c.message));
  }
  remove_tree(top);
}

// A BEX_DRIVE_<letter> setting that names no folder, or a working folder on no drive: the
// start-up report alone on standard output, and on standard error the setting or the folder
// and what mends it.
TEST_P(FailureLog, ABadDriveSettingIsNamedWithItsRemedy) {
  write_file(at("BEX.CFG"), CONFIG);
  write_file(at("A-FILE"), "");
  fs::create_directory(at("elsewhere"));
  struct Case {
    std::string setting;
    std::string err;  // after "bex60: "
  };
  const Case cases[] = {
      {"BEX_DRIVE_D=",
       "BEX_DRIVE_D: empty; set it to the folder that drive D: stands for "
       "(BEX_DRIVE_D=/srv/bbs), or unset it"},
      {"BEX_DRIVE_D=\"" + root + "\"",
       "BEX_DRIVE_D: \"" + root +
           "\" is in quotes, which no folder's name holds; set it without them (BEX_DRIVE_D=" +
           root + ")"},
      {"BEX_DRIVE_D=" + root + "/MISSING",
       "BEX_DRIVE_D: " + root +
           "/MISSING does not exist; create that folder, or set BEX_DRIVE_D to the folder that "
           "drive D: stands for"},
      {"BEX_DRIVE_E=" + root + "/A-FILE",
       "BEX_DRIVE_E: " + root +
           "/A-FILE is no folder; set it to the folder that drive E: stands for "
           "(BEX_DRIVE_E=/srv/bbs)"},
      {"BEX_DRIVE_C=" + root + "/elsewhere",
       root +
           ": the working folder lies on no drive; run in a folder of a drive, or give it a drive "
           "of its own (BEX_DRIVE_D=" +
           root + ")"},
  };
  const auto before = folder_snapshot(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    for (const ErrorTo to : {ErrorTo::file, ErrorTo::pipe}) {
      const Outputs got = outputs(to, {c.setting});
      EXPECT_EQ(got.exit_code, 1);
      EXPECT_EQ(got.out, startup_report("Error during runtime initialization"));
      EXPECT_EQ(got.err, line(c.err));
    }
    // Into one log the start-up report ends bare, so the line begins with a line end.
    const Outputs logged = outputs(ErrorTo::log, {c.setting});
    EXPECT_EQ(logged.out,
              startup_report("Error during runtime initialization") + "\n" + line(c.err));
    // --check says the same as a finding.
    RunOptions options = with_args({"--check"}, {c.setting});
    const RunResult check = run_program(program(), root, options);
    EXPECT_EQ(check.exit_code, 1);
    const std::size_t colon = c.err.find(": ");
    EXPECT_EQ(check.out, c.err.substr(0, colon) +
                             ": error: the run stops at its start with \"Error during runtime "
                             "initialization\": " +
                             c.err.substr(colon + 2) + "\n");
  }
  EXPECT_EQ(folder_snapshot(root), before);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, FailureLog, ::testing::Bool(), [](const auto& param_info) {
  return param_info.param ? "bex60x" : "bex60";
});

}  // namespace
