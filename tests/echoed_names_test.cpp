// Names with terminal controls and shell characters through every message that echoes one: the
// usage error and --show on standard error, and --check's suggested commands, whose paths bash
// must read back as exactly the file meant, with nothing else run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

enum class Quoting { plain, single, dollar };

struct Name {
  const char* what;
  std::string bytes;  // a host folder or file name
  std::string shown;  // as standard error shows it
  Quoting quoting;    // how a shell word holding it is quoted
  std::string inner;  // the name as it stands inside those quotes
};

const std::vector<Name> NAMES = {
    {"a title sequence", "x\x1b]0;PWNED\a", "x\\e]0;PWNED\\a", Quoting::dollar, "x\\e]0;PWNED\\a"},
    {"a colour sequence and a blank", "\x1b[31mred x", "\\e[31mred x", Quoting::dollar,
     "\\e[31mred x"},
    {"a line feed", "a\nb", "a\\nb", Quoting::dollar, "a\\nb"},
    {"a C1 control in UTF-8",
     "\xc2\x9b"
     "2J",
     "\\xc2\\x9b2J", Quoting::dollar, "\\302\\2332J"},
    {"a command after a semicolon", "x;touch L", "x;touch L", Quoting::single, "x;touch L"},
    {"a command substitution", "$(touch L)", "$(touch L)", Quoting::single, "$(touch L)"},
    {"quotes", "it's \"q\"", "it's \"q\"", Quoting::single, "it'\\''s \"q\""},
    {"blanks", "MY DIR", "MY DIR", Quoting::single, "MY DIR"},
    {"controls and quotes", "\x1b[2J$(touch L) it's", "\\e[2J$(touch L) it's", Quoting::dollar,
     "\\e[2J$(touch L) it\\'s"},
    {"plain", "store", "store", Quoting::plain, "store"},
    // Characters that turn what follows round on the screen, or hide: the name reads as another.
    {"a right-to-left override",
     "x\xe2\x80\xae"
     "DEH.1",
     "x\\xe2\\x80\\xaeDEH.1", Quoting::dollar, "x\\342\\200\\256DEH.1"},
    {"an isolate, a zero-width space and a byte-order mark",
     "\xe2\x81\xa6"
     "a\xe2\x80\x8b\xef\xbb\xbf",
     "\\xe2\\x81\\xa6a\\xe2\\x80\\x8b\\xef\\xbb\\xbf", Quoting::dollar,
     "\\342\\201\\246a\\342\\200\\213\\357\\273\\277"},
    {"a line separator", "a\xe2\x80\xa8z", "a\\xe2\\x80\\xa8z", Quoting::dollar,
     "a\\342\\200\\250z"},
};

// The format characters of the names above, which nothing may echo raw.
const std::vector<std::string> FORMAT_CHARACTERS = {"\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x80\x8b",
                                                    "\xef\xbb\xbf", "\xe2\x80\xa8"};

// One shell word of the name between before and after, which hold no character to quote.
std::string word(const Name& name, const std::string& before, const std::string& after) {
  const std::string text = before + name.inner + after;
  switch (name.quoting) {
    case Quoting::plain:
      return text;
    case Quoting::single:
      return "'" + text + "'";
    default:
      return "$'" + text + "'";
  }
}

const std::string CODES = "@X1F\r\n@X4E\r\n@X0B\r\n@X0E\r\n@X07\r\n";
const std::string CONFIG = "1\r\nUploads\r\nFILES\\\r\nHeading\r\nNode 1\r\n" + CODES;
const std::string LISTING = "% Uploads\r\nONE.ZIP          1500 03-05-94 One\r\n";

bool has_raw_control(const std::string& text, bool line_feeds) {
  for (const std::string& format : FORMAT_CHARACTERS) {
    if (text.find(format) != std::string::npos) return true;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' && line_feeds) continue;
    if (byte < 0x20 || byte == 0x7F || byte == 0x9B) return true;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

class EchoedNames : public BothPrograms {
 protected:
  std::string name() const { return x() ? "bex60x" : "bex60"; }

  // Standard error of a run, with the exit code.
  RunResult errors(const std::vector<std::string>& args, RunOptions options = {}) const {
    options.args = args;
    RunResult result = run_in_shell(program(), root, "\"$@\" 2>err; echo $? >\"$0\"", options);
    EXPECT_EQ(result.out, "") << "on standard output";
    result.out = read_file(at("err"));
    unlink(at("err").c_str());
    return result;
  }

  // What bash does with a command taken from the output, with cmd a function that records its
  // arguments (a NUL after each) and any command that a name would smuggle in leaving a trace.
  std::string pasted(const std::string& cmd, const std::string& command) const {
    const std::string script = cmd + "() { printf '%s\\0' \"$@\" >args; }; " + command;
    RunOptions options;
    options.fixed_date = false;
    options.prefix = {"bash", "--norc", "-c", script};
    run_program("true", root, options);
    EXPECT_FALSE(file_exists(at("L"))) << "pasting ran a command: " << command;
    const std::string got = read_file(at("args"));
    unlink(at("args").c_str());
    return got;
  }

  // The command from its start up to the last end mark, in the one point line.
  static std::string command_in(const std::string& out, const std::string& start,
                                const std::string& end) {
    const std::size_t from = out.find(start);
    const std::size_t to = out.rfind(end);
    if (from == std::string::npos || to == std::string::npos || to < from) return "(no command)";
    return out.substr(from, to - from);
  }

  // A collection whose listing folder is the named folder, reached through the link FILES.
  void make_collection(const Name& n) const {
    fresh();
    write_file(at("BEX.CFG"), CONFIG);
    fs::create_directory(at(n.bytes));
    fs::create_symlink(n.bytes, at("FILES"));
  }
};

TEST_P(EchoedNames, TheUsageErrorAndShowEscapeTheName) {
  const std::string usage = ". Try '" + name() + " --help'.\n";
  for (const Name& n : NAMES) {
    SCOPED_TRACE(n.what);
    fresh();
    const RunResult option = errors({"--" + n.bytes});
    EXPECT_EQ(option.exit_code, 2);
    EXPECT_EQ(option.out, name() + ": unknown option --" + n.shown + usage);

    const RunResult shown = errors({"--show", n.bytes + ".HED"});
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_EQ(shown.out, name() + ": " + n.shown + ".HED: no such file\n");

    // A folder of that name: not a regular file.
    fs::create_directory(at(n.bytes));
    const RunResult folder = errors({"--show", n.bytes});
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_EQ(folder.out, name() + ": " + n.shown + ": a directory, not a regular file\n");
  }
}

// A header name from BEX.CFG is shown in its code page 437 glyphs, as the run's screen shows it.
TEST_P(EchoedNames, ShowGivesAConfiguredNameInGlyphs) {
  write_file(at("BEX.CFG"), "1\r\nUploads\r\nx\x1b]0;PWNED\a\\\r\nHeading\r\nNode 1\r\n" + CODES);
  const RunResult shown = errors({"--show"});
  EXPECT_EQ(shown.exit_code, 1);
  const std::string glyphs = name() + ": x\u2190]0;PWNED\u2022\\DIR1.HED: ";
  EXPECT_EQ(shown.out.substr(0, glyphs.size()), glyphs);
  EXPECT_FALSE(has_raw_control(shown.out, true)) << shown.out;
}

TEST_P(EchoedNames, CheckQuotesThePathsOfItsCommands) {
  const std::string lf_listing = "% Uploads\nONE.ZIP          1500 03-05-94 One\n";
  for (const Name& n : NAMES) {
    SCOPED_TRACE(n.what);
    // A listing with LF line ends: unix2dos.
    make_collection(n);
    write_file(at(n.bytes + "/DIR1"), lf_listing);
    RunResult result = run_program(program(), root, with_args({"--check"}));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, n.shown +
                              "/DIR1:1: warning: FILES\\DIR1: the line ends are LF only, so the "
                              "run reads 2 lines as this one; "
                              "convert the file with unix2dos " +
                              word(n, "", "/DIR1") + " (Debian package dos2unix)\n" + n.shown +
                              "/DIR1.HED: note: FILES\\DIR1.HED: Files 0, K-Bytes 0\n");
    EXPECT_EQ(pasted("unix2dos", command_in(result.out, "unix2dos ", " (Debian")),
              n.bytes + "/DIR1" + '\0');

    // A header file that is read-only: chmod u+w.
    make_collection(n);
    write_file(at(n.bytes + "/DIR1"), LISTING);
    write_file(at(n.bytes + "/DIR1.HED"), "old");
    chmod(at(n.bytes + "/DIR1.HED").c_str(), 0444);
    result = run_program(program(), root, with_args({"--check"}));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, n.shown +
                              "/DIR1.HED: error: FILES\\DIR1.HED: cannot be written, so the run "
                              "stops here with \"Path/File access "
                              "error\"; make it writable (chmod u+w " +
                              word(n, "", "/DIR1.HED") + ")\n");
    EXPECT_EQ(pasted("chmod", command_in(result.out, "chmod ", ")\n")),
              "u+w\0"s + n.bytes + "/DIR1.HED" + '\0');
    EXPECT_FALSE(has_raw_control(result.out, true)) << result.out;
  }
}

// The drive that shortens a name too long names the working directory, whatever it holds.
TEST_P(EchoedNames, CheckQuotesTheFolderOfTheDriveSetting) {
  for (const Name& n : NAMES) {
    SCOPED_TRACE(n.what);
    fresh();
    // The working directory as the current directory of drive C: 116 characters.
    std::string folder = root + "/" + n.bytes;
    std::string deeper;
    while (folder.size() + deeper.size() - 1 < 116) {
      const std::size_t room = 116 - (folder.size() + deeper.size() - 1) - 1;
      deeper += "/" + std::string(std::min<std::size_t>(8, room == 9 ? 7 : room), 'D');
    }
    fs::create_directories(folder + deeper + "/FILES");
    write_file(folder + deeper + "/BEX.CFG", CONFIG);
    write_file(folder + deeper + "/FILES/DIR1", LISTING);
    const RunResult result = run_program(program(), folder + deeper, with_args({"--check"}));
    EXPECT_EQ(result.exit_code, 1);
    const std::string setting = "BEX_DRIVE_D=" + word(n, root + "/", deeper);
    EXPECT_EQ(result.out,
              "FILES/DIR1: error: FILES\\DIR1: the full name has 130 characters, over 128, so the "
              "run stops here with "
              "\"Bad file name\"; give the collection a drive of its own: " +
                  setting + " (the name is then D:\\FILES\\DIR1, 13 characters)\n");
    EXPECT_EQ(pasted("set_drive", setting + "; set_drive \"$BEX_DRIVE_D\""),
              folder + deeper + '\0');
  }
}

// Refusals that only permission bits give, so run as uid 65534 (as root) or as the user itself.
TEST_P(EchoedNames, CheckQuotesThePathsOfPermissionCommands) {
  RunOptions options = with_args({"--check"});
  // The check shows no date; a date library loaded before setpriv would lack its shared clock.
  options.fixed_date = false;
  const bool switch_user = geteuid() == 0;
  const std::string checker = switch_user ? program_for_any_user(program()) : program();
  if (switch_user) options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const auto hand_over = [&] {
    if (!switch_user) return;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      ASSERT_EQ(lchown(item.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
  };
  for (const Name& n : NAMES) {
    SCOPED_TRACE(n.what);
    // A listing nobody may read: chmod a+r.
    make_collection(n);
    write_file(at(n.bytes + "/DIR1"), LISTING);
    chmod(at(n.bytes + "/DIR1").c_str(), 0);
    ASSERT_NO_FATAL_FAILURE(hand_over());
    RunResult result = run_program(checker, root, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, n.shown +
                              "/DIR1: error: FILES\\DIR1: cannot be read, so the run stops here "
                              "with \"Path/File access "
                              "error\"; make it readable (chmod a+r " +
                              word(n, "", "/DIR1") + ")\n");
    EXPECT_EQ(pasted("chmod", command_in(result.out, "chmod ", ")\n")),
              "a+r\0"s + n.bytes + "/DIR1" + '\0');

    // A header file that cannot be created in its folder: chmod u+w on the folder.
    make_collection(n);
    write_file(at(n.bytes + "/DIR1"), LISTING);
    chmod(at(n.bytes).c_str(), 0555);
    ASSERT_NO_FATAL_FAILURE(hand_over());
    result = run_program(checker, root, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, n.shown +
                              "/DIR1.HED: error: FILES\\DIR1.HED: cannot be created, so the run "
                              "stops here with \"Path/File access "
                              "error\"; make its folder writable (chmod u+w " +
                              word(n, "", "") + ")\n");
    EXPECT_EQ(pasted("chmod", command_in(result.out, "chmod ", ")\n")), "u+w\0"s + n.bytes + '\0');
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, EchoedNames, ::testing::Bool(), [](const auto& param_info) {
  return std::string(param_info.param ? "bex60x" : "bex60");
});

}  // namespace
