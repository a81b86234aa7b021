// --show and --show --html over the example collection's headers: the exact bytes of both
// forms, with colour and without it on a terminal and into a file, a file that cannot be read,
// and the page as a real browser draws it.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "sanitizers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class Show : public BothPrograms {
 protected:
  // The example collection after a run on 5 March 1994.
  void run_example() const {
    fs::copy(std::string(EXAMPLES_PATH) + "/collection", root, fs::copy_options::recursive);
    ASSERT_EQ(run_program(program(), root).exit_code, 0);
  }
};

TEST_P(Show, ExampleHeadersForATerminalAndAsAPage) {
  run_example();
  const RunResult terminal = run_program(program(), root, with_args({"--show", "--color=always"}));
  EXPECT_EQ(terminal.exit_code, 0);
  EXPECT_EQ(terminal.out, read_file(std::string(FIXTURES_PATH) + "/example-show.txt"));
  const RunResult page = run_program(program(), root, with_args({"--show", "--html"}));
  EXPECT_EQ(page.exit_code, 0);
  EXPECT_EQ(page.out, read_file(std::string(FIXTURES_PATH) + "/example-show.html"));
}

TEST_P(Show, NamedFilesAndOneThatCannotBeRead) {
  run_example();
  const std::string expected = read_file(std::string(FIXTURES_PATH) + "/example-show.txt");
  // The second of the four blocks, each followed by an empty line but the last.
  std::size_t start = 0;
  for (int block = 0; block < 1; ++block) start = expected.find("\x1b[0m\n\n", start) + 6;
  const std::size_t end = expected.find("\x1b[0m\n\n", start) + 5;
  const RunResult result = run_in_shell(
      program(), root, "\"$@\" 2>err; echo $? >\"$0\"",
      with_args({"--show", "--color=always", "FILES/DIR2.HED", "FILES/NONE.HED", "FILES"}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, expected.substr(start, end - start));
  const std::string name = x() ? "bex60x" : "bex60";
  EXPECT_EQ(read_file(at("err")), name + ": FILES/NONE.HED: no such file\n" + name +
                                      ": FILES: a directory, not a regular file\n");
}

// A configured name that the run refuses before any host call is named with the run's own cause.
TEST_P(Show, ConfiguredNamesTheRunRefusesGiveItsCause) {
  const struct {
    const char* prefix;
    const char* shown;
    const char* message;
  } cases[] = {
      {"FI+LES\\", "FI+LES\\DIR1.HED", "Bad file name"},
      {"Q:FILES\\", "Q:FILES\\DIR1.HED", "Device unavailable"},
      {"Q:\\FILES\\", "Q:\\FILES\\DIR1.HED", nullptr},  // absolute: "Path not found"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    fresh();
    write_file(at("BEX.CFG"), crlf_lines({"1", "Title 1", c.prefix, "Collection"}));
    const RunResult result =
        run_in_shell(program(), root, "\"$@\" 2>err; echo $? >\"$0\"", with_args({"--show"}));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    const std::string cause = c.message != nullptr
                                  ? std::string("a name the run refuses with \"") + c.message + "\""
                                  : "no such folder";
    EXPECT_EQ(read_file(at("err")),
              std::string(x() ? "bex60x" : "bex60") + ": " + c.shown + ": " + cause + "\n");
  }
}

// The program in folder with standard output and error on a fresh pseudo-terminal that passes
// its bytes unchanged, standard input from /dev/null, and the environment without TERM and
// NO_COLOR but for env; the bytes it wrote, and its exit status (-1 when it did not end).
RunResult run_on_terminal(const char* program, const std::string& folder,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& env_added) {
  RunResult run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios modes{};
  if (slave < 0 || tcgetattr(slave, &modes) != 0) return run;
  modes.c_oflag &= ~tcflag_t(OPOST);
  tcsetattr(slave, TCSANOW, &modes);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TERM=", 5) != 0 && std::strncmp(*e, "NO_COLOR=", 9) != 0)
      env.emplace_back(*e);
  }
  env.insert(env.end(), env_added.begin(), env_added.end());
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int input = open("/dev/null", O_RDONLY);
    if (input < 0 || chdir(folder.c_str()) != 0) _exit(126);
    dup2(input, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    execve(program, argv.data(), envp.data());
    _exit(127);
  }
  close(slave);
  bool ended = false;
  for (;;) {
    pollfd entry{master, POLLIN, 0};
    if (poll(&entry, 1, 10000) != 1) break;
    char block[4096];
    const ssize_t got = read(master, block, sizeof block);
    // EIO: the program, the last holder of the terminal's other side, has closed it.
    if (got <= 0) {
      ended = true;
      break;
    }
    run.out.append(block, static_cast<std::size_t>(got));
  }
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  run.exit_code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_P(Show, ColourByChoiceByTerminalAndByNoColor) {
  run_example();
  const std::string coloured = read_file(std::string(FIXTURES_PATH) + "/example-show.txt");
  const std::string plain = read_file(std::string(FIXTURES_PATH) + "/example-show-plain.txt");
  // The plain form is the coloured one with every sequence taken out, the glyphs kept.
  EXPECT_EQ(std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), ""), plain);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  struct ColourCase {
    const char* label;
    bool on_terminal;
    std::vector<std::string> args;
    std::vector<std::string> env;  // on a terminal, TERM and NO_COLOR come only from here
    const std::string& expected;
  };
  const ColourCase cases[] = {
      {"into a file", false, {"--show"}, {}, plain},
      {"auto into a file", false, {"--show", "--color=auto"}, {}, plain},
      {"never into a file", false, {"--show", "--color=never"}, {}, plain},
      {"always into a file", false, {"--show", "--color=always"}, {}, coloured},
      {"--color alone", false, {"--color", "--show"}, {}, coloured},
      {"always over NO_COLOR", false, {"--show", "--color=always"}, {"NO_COLOR=1"}, coloured},
      {"the last choice counts", false, {"--show", "--color=always", "--color=never"}, {}, plain},
      {"on a terminal", true, {"--show"}, {"TERM=xterm"}, coloured},
      {"auto on a terminal", true, {"--show", "--color=auto"}, {"TERM=xterm"}, coloured},
      {"never on a terminal", true, {"--show", "--color=never"}, {"TERM=xterm"}, plain},
      {"NO_COLOR on a terminal", true, {"--show"}, {"TERM=xterm", "NO_COLOR=1"}, plain},
      {"NO_COLOR and auto",
       true,
       {"--show", "--color=auto"},
       {"TERM=xterm", "NO_COLOR=yes"},
       plain},
      {"NO_COLOR empty", true, {"--show"}, {"TERM=xterm", "NO_COLOR="}, coloured},
      {"always over NO_COLOR on a terminal",
       true,
       {"--show", "--color=always"},
       {"TERM=xterm", "NO_COLOR=1"},
       coloured},
      {"TERM=dumb", true, {"--show"}, {"TERM=dumb"}, plain},
      {"TERM unset", true, {"--show"}, {}, plain},
      {"always on a dumb terminal", true, {"--show", "--color=always"}, {"TERM=dumb"}, coloured},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult result = c.on_terminal ? run_on_terminal(program(), root, c.args, c.env)
                                           : run_program(program(), root, with_args(c.args, c.env));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.expected);
  }
  // The page keeps its colours whatever the choice.
  const std::string page = read_file(std::string(FIXTURES_PATH) + "/example-show.html");
  for (const char* choice : {"--color=never", "--color=always"}) {
    SCOPED_TRACE(choice);
    const RunResult result =
        run_on_terminal(program(), root, {"--show", "--html", choice}, {"TERM=xterm"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, page);
  }
  const RunResult no_color =
      run_program(program(), root, with_args({"--show", "--html"}, {"NO_COLOR=1"}));
  EXPECT_EQ(no_color.out, page);
}

// --- the page in a browser ---

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

using Rgb = std::array<int, 3>;

Rgb hex(const char* text) {
  const unsigned long value = std::strtoul(text, nullptr, 16);
  return {static_cast<int>(value >> 16), static_cast<int>((value >> 8) & 0xFF),
          static_cast<int>(value & 0xFF)};
}

// PNG to binary PPM with the standard library of Python: zlib and the five row filters.
const char* const PNG_TO_PPM = R"PY(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
pos, idat, width, height, kind = 8, b'', 0, 0, 0
while pos < len(data):
    size, name = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + size]
    if name == b'IHDR':
        width, height, depth, kind, _, _, laced = struct.unpack('>IIBBBBB', body)
        assert depth == 8 and kind in (2, 6) and laced == 0
    elif name == b'IDAT':
        idat += body
    pos += 12 + size
step = 3 if kind == 2 else 4
raw = zlib.decompress(idat)
stride = width * step
rows, prior, i = [], bytearray(stride), 0
for _ in range(height):
    kind_of_filter, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
    i += 1 + stride
    for x in range(stride):
        a = line[x - step] if x >= step else 0
        b = prior[x]
        c = prior[x - step] if x >= step else 0
        if kind_of_filter == 1: line[x] = (line[x] + a) & 255
        elif kind_of_filter == 2: line[x] = (line[x] + b) & 255
        elif kind_of_filter == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif kind_of_filter == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(bytes(line))
    prior = line
out = bytearray()
for line in rows:
    for x in range(width):
        out += line[x * step:x * step + 3]
open(sys.argv[2], 'wb').write(b'P6 %d %d 255\n' % (width, height) + bytes(out))
)PY";

bool read_ppm(const std::string& path, Image* image) {
  const std::string bytes = read_file(path);
  int depth = 0;
  int used = 0;
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &image->width, &image->height, &depth, &used) !=
      3) {
    return false;
  }
  image->rgb.assign(bytes.begin() + used + 1, bytes.end());
  return image->rgb.size() == static_cast<std::size_t>(image->width) * image->height * 3;
}

std::string command_path(const char* name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    const std::string path = std::string(folder) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Every pixel of a cell (its edges left out, where neighbours blend in) lies between the
// background and the foreground, channel by channel; share is how many are the background.
bool cell_is(const Image& image, double left, double top, double width, double height, Rgb back,
             Rgb fore, double* share) {
  int total = 0;
  int background = 0;
  for (int y = static_cast<int>(top) + 2; y < static_cast<int>(top + height) - 2; ++y) {
    for (int x = static_cast<int>(left) + 2; x < static_cast<int>(left + width) - 1; ++x) {
      const Rgb pixel = image.at(x, y);
      for (int k = 0; k < 3; ++k) {
        const int low = std::min(back[k], fore[k]) - 8;
        const int high = std::max(back[k], fore[k]) + 8;
        if (pixel[k] < low || pixel[k] > high) return false;
      }
      ++total;
      if (pixel == back) ++background;
    }
  }
  *share = total == 0 ? 0 : static_cast<double>(background) / total;
  return total > 0;
}

TEST_P(Show, PageInAHeadlessBrowser) {
  const std::string browser = command_path("chromium");
  const std::string python = command_path("python3");
  if (browser.empty())
    GTEST_SKIP() << "chromium is not installed (scripts/test-all.sh installs it)";
  if (python.empty()) GTEST_SKIP() << "python3 is not installed to decode the screenshot";
  run_example();
  write_file(at("page.html"), run_program(program(), root, with_args({"--show", "--html"})).out);
  write_file(at("png_to_ppm.py"), PNG_TO_PPM);
  std::string script = "timeout 120 \"" + browser + "\" --headless --disable-gpu --no-first-run" +
                       " --disable-background-networking --disable-component-update" +
                       " --disable-sync --hide-scrollbars --user-data-dir=\"" + at("profile") +
                       "\" --window-size=900,700 --screenshot=\"" + at("page.png") + "\"";
  // The sandbox needs user namespaces that root is not given here.
  if (geteuid() == 0) script += " --no-sandbox";
  script += " \"file://" + at("page.html") + "\" >\"" + at("browser.log") + "\" 2>&1 </dev/null";
  std::system(("cd \"" + root + "\" && " + script).c_str());
  // A browser that cannot start here (no sandbox for this user, say) is no fault of the page.
  if (!file_exists(at("page.png"))) {
    GTEST_SKIP() << "chromium took no screenshot:\n" << read_file(at("browser.log"));
  }
  const std::string decode = "\"" + python + "\" \"" + at("png_to_ppm.py") + "\" \"" +
                             at("page.png") + "\" \"" + at("page.ppm") + "\"";
  ASSERT_EQ(std::system(decode.c_str()), 0);
  Image image;
  ASSERT_TRUE(read_ppm(at("page.ppm"), &image));

  const Rgb blue = hex("0000AA");
  const Rgb white = hex("FFFFFF");
  const Rgb red = hex("AA0000");
  const Rgb yellow = hex("FFFF55");
  const Rgb black = hex("000000");
  const Rgb grey = hex("AAAAAA");
  // The first block's frame: row 1 is frame background from visible column 1 to 78.
  int top = -1;
  for (int y = 0; y < image.height && top < 0; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y) == blue) {
        top = y;
        break;
      }
    }
  }
  ASSERT_GE(top, 0) << "no frame colour on the page";
  const int probe = top + 4;
  int left = -1;
  int right = -1;
  for (int x = 0; x < image.width; ++x) {
    if (image.at(x, probe) == blue) {
      if (left < 0) left = x;
      right = x;
    }
  }
  int bottom = top;
  while (bottom < image.height && image.at(left + 1, bottom) != black) ++bottom;
  const double cell_width = (right + 1 - left) / 78.0;
  const double cell_height = (bottom - top) / 7.0;
  ASSERT_GT(cell_width, 5);
  ASSERT_GT(cell_height, 10);
  const auto cell = [&](int row, int column, Rgb back, Rgb fore, double* share) {
    return cell_is(image, left + (column - 1) * cell_width, top + (row - 1) * cell_height,
                   cell_width, cell_height, back, fore, share);
  };
  double share = 0;
  for (int column = 1; column <= 78; ++column) {
    SCOPED_TRACE("frame, row 1, column " + std::to_string(column));
    EXPECT_TRUE(cell(1, column, blue, white, &share));
    EXPECT_GT(share, 0.4);
  }
  for (int row = 2; row <= 6; ++row) {
    for (int column : {1, 2, 13, 14, 66, 67, 78}) {
      SCOPED_TRACE("frame, row " + std::to_string(row) + ", column " + std::to_string(column));
      EXPECT_TRUE(cell(row, column, blue, white, &share));
    }
  }
  // The left emblem: lower and upper half blocks, yellow on red, half of each cell red.
  for (int row = 2; row <= 6; ++row) {
    for (int column = 3; column <= 11; ++column) {
      SCOPED_TRACE("emblem, row " + std::to_string(row) + ", column " + std::to_string(column));
      EXPECT_TRUE(cell(row, column, red, yellow, &share));
      EXPECT_GT(share, 0.3);
      EXPECT_LT(share, 0.7);
    }
  }
  // The value "    4" of directory 1: blanks of black, then a yellow digit; "Files" in grey.
  for (int column = 21; column <= 24; ++column) {
    EXPECT_TRUE(cell(6, column, black, yellow, &share));
    EXPECT_EQ(share, 1.0) << "column " << column;
  }
  EXPECT_TRUE(cell(6, 25, black, yellow, &share));
  EXPECT_LT(share, 0.95);
  for (int column = 15; column <= 19; ++column) {
    EXPECT_TRUE(cell(6, column, black, grey, &share)) << "column " << column;
  }
}

// A sparse file of 10 GB at a header's name, which any user may plant in a shared folder:
// --show reads its first 704 bytes alone, the most a header file holds, shows them as it shows
// those 704 bytes in a file of their own, and says on standard error that the file is longer,
// within an address space of 256 MB.
TEST_P(Show, AHugeFileAtAHeadersNameIsShownOnlyAsFarAsAHeaderReaches) {
  if (ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer's shadow memory needs no limit";
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit (util-linux) is missing";
  run_example();
  const std::string header = read_file(at("FILES/DIR1.HED"));
  ASSERT_EQ(header.size(), x() ? 704u : 702u);
  std::string first = header;
  first.resize(704, '\0');
  write_file(at("FIRST.HED"), first);
  ASSERT_EQ(truncate(at("FILES/DIR1.HED").c_str(), std::int64_t{10} << 30), 0);
  RunOptions limited = with_args({"--show", "--color=always", "FILES/DIR1.HED"});
  limited.fixed_date = false;
  limited.prefix = {"prlimit", "--as=" + std::to_string(256 * 1024 * 1024)};
  const RunResult result = run_in_shell(program(), root, "\"$@\" 2>err; echo $? >\"$0\"", limited);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            run_program(program(), root, with_args({"--show", "--color=always", "FIRST.HED"})).out);
  EXPECT_EQ(read_file(at("err")),
            std::string(x() ? "bex60x" : "bex60") +
                ": FILES/DIR1.HED: longer than a header file; its first 704 bytes are shown\n");
}

// Header files that are links to devices, configured and named: each refused without a read.
TEST_P(Show, ADeviceIsNoHeader) {
  run_example();
  fs::remove(at("FILES/DIR1.HED"));
  fs::create_symlink("/dev/zero", at("FILES/DIR1.HED"));
  fs::remove(at("FILES/DIR2.HED"));
  fs::create_symlink("/dev/tty", at("FILES/DIR2.HED"));
  const std::string name = x() ? "bex60x" : "bex60";
  const std::string refused =
      ": a device, not a regular file, which the run refuses with \"Path/File access error\"\n";
  RunResult result = run_in_shell(program(), root, "\"$@\" 2>err; echo $? >\"$0\"",
                                  with_args({"--show", "--color=never"}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(read_file(at("err")),
            name + ": FILES\\DIR1.HED" + refused + name + ": FILES\\DIR2.HED" + refused);
  result = run_in_shell(program(), root, "\"$@\" 2>err; echo $? >\"$0\"",
                        with_args({"--show", "/dev/full", "FILES/DIR1.HED"}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(at("err")),
            name + ": /dev/full" + refused + name + ": FILES/DIR1.HED" + refused);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Show, ::testing::Bool());

}  // namespace
