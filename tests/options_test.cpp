// The command line of both programs: help where it is asked for, usage errors that touch
// nothing, "--" and the options that need another; every byte of both outputs compared.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// One directory, titled "Title 1", whose path line is empty, so DIR1 and its header lie in the
// folder of the run itself and the progress line reads DIR1.HED with no folder before it.
const std::string CONFIG = crlf_lines({"1", "Title 1", "", "Collection"});

// The whole help text with the program's name put in wherever it occurs. EachArgumentCase compares
// it byte for byte, so a change to the wording or the line breaks of the programs' help must be
// made here as well.
std::string help_of(const std::string& name) {
  return "Usage: " + name +
         "\n"
         "  or:  " +
         name +
         " --check [--format=FORMAT]\n"
         "  or:  " +
         name +
         " --show [--html] [--color[=WHEN]] [--] [FILE...]\n"
         "  or:  " +
         name +
         " --help | --version\n"
         "Without an option, writes a header file DIRn.HED beside the listing file of\n"
         "every directory named in BEX.CFG in the current directory, and leaves the\n"
         "figures of the last one in COUNT. Other arguments are ignored, as under DOS,\n"
         "unless they begin with -.\n"
         "  --check         read BEX.CFG and every listing as a run would, write\n"
         "                  nothing, and print what the run will do with them and the\n"
         "                  figures it would write\n"
         "  --format=FORMAT\n"
         "                  with --check: text (the default), lines as compilers\n"
         "                  write them, or json, one JSON object a line\n"
         "  --show          draw the header files (those of BEX.CFG, or the FILEs) in\n"
         "                  UTF-8, in colour when standard output is a terminal\n"
         "  --html          with --show: one HTML page instead, always in colour\n"
         "  --color[=WHEN]  with --show: colour always, never or auto (the default),\n"
         "                  which colours only a terminal whose TERM is not dumb, and\n"
         "                  not when NO_COLOR is set (not empty); --color alone means\n"
         "                  always\n"
         "  --help, -h, -?, /?\n"
         "                  this text\n"
         "  --version       the version, the copyright and the licence\n"
         "  --              the end of the options: what follows is a FILE of --show\n"
         "Exit status: 0 after a normal end, 1 after a reported failure (or findings of\n"
         "--check), 2 after a usage error.\n"
         "Full documentation: " +
         name + "(1)\n";
}

// The exit code starts at -1, which no program can end with, so a result that was never filled in
// cannot pass for a normal end.
struct Outputs {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class Options : public BothPrograms {
 protected:
  std::string name() const { return x() ? "bex60x" : "bex60"; }

  // Both outputs apart, standard output to out_target ("" for a file of this test).
  Outputs outputs(const std::vector<std::string>& args, const std::string& out_target = "") const {
    // The captures get a directory of their own, removed again before returning, so that a
    // folder_snapshot of root taken afterwards shows only what the program did.
    const std::string captures = make_temp_dir();
    const std::string out = out_target.empty() ? captures + "/out" : out_target;
    RunOptions options;
    options.args = args;
    // "$@" is the program with its arguments, and its status goes to the file named by $0. The
    // semicolon before echo matters: with && a failing program's status would never be written
    // down. The paths stand in single quotes, so out_target must not contain one.
    const RunResult run =
        run_in_shell(program(), root,
                     "\"$@\" >'" + out + "' 2>'" + captures + "/err'; echo $? >\"$0\"", options);
    // Only a file made here is read back. A target given by the caller leaves out empty; reading
    // /dev/full, for one, would yield zero bytes without end.
    Outputs result{run.exit_code, out_target.empty() ? read_file(out) : "",
                   read_file(captures + "/err")};
    remove_tree(captures);
    return result;
  }

  // Needed before each case, since some cases write DIR1.HED and COUNT and the next must start
  // without them.
  void make_collection() const {
    fresh();
    write_file(at("BEX.CFG"), CONFIG);
    write_file(at("DIR1"), listing_of(1));
  }
};

TEST_P(Options, EachArgumentCase) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;  // after "bex60: ", then ". Try 'bex60 --help'.\n" when not empty
  };
  const std::string help = help_of(name());
  // The version itself is debian/changelog's; the first line is checked by its form below.
  const std::string version = name() +
                              " X.Y.Z\n"
                              "Copyright (C) 2026 the bex60 developers\n"
                              "License MIT: free to use, copy, change and pass on, with this "
                              "notice kept.\n"
                              "There is NO WARRANTY, to the extent permitted by law.\n";
  // Several rows pin down which complaint wins. In -h -q the unknown option is reported although
  // help was asked for first, so nothing is printed until all arguments have been looked at.
  // Without --show, --color=bogus is told that it needs --show; only with --show is its value
  // judged. A second action is refused by its own name, as -h is after --check. Letters are not
  // bundled, so -hq is unknown as a whole, and an escape byte comes back as the two characters \e.
  // The last two rows are ordinary runs that ignore their words, even option names after "--".
  const Case cases[] = {
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"-?"}, 0, help, ""},
      {{"/?"}, 0, help, ""},
      {{"WORD", "-h"}, 0, help, ""},
      {{"--version"}, 0, version, ""},
      {{"-q"}, 2, "", "unknown option -q"},
      {{"-n"}, 2, "", "unknown option -n"},
      {{"-"}, 2, "", "unknown option -"},
      {{"-hq"}, 2, "", "unknown option -hq"},
      {{"-h", "-q"}, 2, "", "unknown option -q"},
      {{"--quiet"}, 2, "", "unknown option --quiet"},
      {{"-\x1b[2J"}, 2, "", "unknown option -\\e[2J"},
      {{"--html"}, 2, "", "--html needs --show"},
      {{"--color"}, 2, "", "--color needs --show"},
      {{"--check", "--color=never"}, 2, "", "--color needs --show"},
      {{"--color=bogus"}, 2, "", "--color needs --show"},
      {{"--show", "--color=bogus"}, 2, "", "unknown colour choice --color=bogus"},
      {{"--show", "-odd.HED"}, 2, "", "unknown option -odd.HED"},
      {{"--check", "-h"}, 2, "", "one option at a time, not also -h"},
      {{"/?", "--version"}, 2, "", "one option at a time, not also --version"},
      {{"--", "--show", "--html"}, 0, "Creating & Updating  DIR1.HED\r\n", ""},
      {{"/Q", "word", "--", "-q"}, 0, "Creating & Updating  DIR1.HED\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    make_collection();
    // Taken after the collection is made and before the program runs, so any file it adds or
    // changes shows up as a difference.
    const auto before = folder_snapshot(root);
    const Outputs got = outputs(c.args);
    EXPECT_EQ(got.exit_code, c.exit_code);
    // This row is known by its expected text. X.Y.Z only holds the place of the number: the first
    // line is matched against three dotted numbers, and everything from its line end on is
    // compared exactly.
    if (c.out == version) {
      const std::size_t first_end = got.out.find('\n');
      ASSERT_NE(first_end, std::string::npos);
      EXPECT_TRUE(std::regex_match(got.out.substr(0, first_end),
                                   std::regex(name() + " [0-9]+\\.[0-9]+\\.[0-9]+")))
          << got.out;
      EXPECT_EQ(got.out.substr(first_end), version.substr(version.find('\n')));
    } else {
      EXPECT_EQ(got.out, c.out);
    }
    // For -q this gives "bex60: unknown option -q. Try 'bex60 --help'." and a line end; a row
    // without an error text demands an empty standard error.
    EXPECT_EQ(got.err,
              c.err.empty() ? "" : name() + ": " + c.err + ". Try '" + name() + " --help'.\n");
    // Rows that expect a progress line are real runs, whose header and COUNT must be right. All
    // others, help and version included, must leave the folder as it was.
    if (c.out.rfind("Creating", 0) == 0) {
      EXPECT_EQ(read_file(at("DIR1.HED")), header_of(1, x()));
      EXPECT_EQ(read_file(at("COUNT")), count_of(1));
    } else {
      EXPECT_EQ(folder_snapshot(root), before);
    }
  }
}

// The width is counted without the line end, and a last line lacking one fails the test. Empty
// output would pass the loop untouched, but then the search for the manual's name fails.
TEST_P(Options, HelpFitsEightyColumnsAndNamesTheManual) {
  make_collection();
  const Outputs got = outputs({"--help"});
  std::size_t start = 0;
  while (start < got.out.size()) {
    const std::size_t end = got.out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 80u) << got.out.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_NE(got.out.find("Full documentation: " + name() + "(1)\n"), std::string::npos);
}

// "--" ends the options: a file whose name begins with "-" is shown like any other.
TEST_P(Options, TheEndOfTheOptionsLetsAFileBeginWithADash) {
  // A plain run makes DIR1.HED, which is then copied to the dashed name. The path ./-odd.HED
  // reaches the same file without a leading dash, so its output is the measure for the "--" form.
  // Looking for "Directory 1" rules out two outputs that agree only because both are empty.
  make_collection();
  ASSERT_EQ(outputs({}).exit_code, 0);
  write_file(at("-odd.HED"), read_file(at("DIR1.HED")));
  const Outputs dashed = outputs({"--show", "--color=never", "--", "-odd.HED"});
  const Outputs plain = outputs({"--show", "--color=never", "./-odd.HED"});
  EXPECT_EQ(dashed.exit_code, 0);
  EXPECT_EQ(dashed.err, "");
  EXPECT_EQ(dashed.out, plain.out);
  EXPECT_NE(dashed.out.find("Directory 1"), std::string::npos);
  // After "--" an option's name is a file too.
  const Outputs named = outputs({"--show", "--", "--html"});
  // Status 1 and the missing file's name show that --html was taken as a FILE; as an option it
  // would have changed the output format, and a usage error would have ended with 2.
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(named.err, name() + ": --html: no such file\n");
}

// A help or version that standard output does not take is said on standard error.
TEST_P(Options, AFailedWriteOfTheHelpOrVersionIsSaid) {
  make_collection();
  const auto before = folder_snapshot(root);
  for (const char* option : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(option);
    // Every write to /dev/full fails with "No space left on device", so the program must notice
    // the failure of its own output. That is a reported failure, status 1, not a usage error.
    const Outputs got = outputs({option}, "/dev/full");
    EXPECT_EQ(got.exit_code, 1);
    const std::string what = std::string(option) == "--version" ? "the version" : "the help";
    EXPECT_EQ(got.err,
              name() + ": writing " + what + " to standard output: No space left on device\n");
  }
  EXPECT_EQ(folder_snapshot(root), before);
}

// The parameter chooses the program, and the suffix follows the same rule as name(): false is
// bex60, true is bex60x.
INSTANTIATE_TEST_SUITE_P(BothPrograms, Options, ::testing::Bool(), [](const auto& param_info) {
  return param_info.param ? "bex60x" : "bex60";
});

}  // namespace
