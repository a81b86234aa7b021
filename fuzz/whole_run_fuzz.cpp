// A whole run in this process over a fuzzed BEX.CFG and listing, in a temporary drive C: (every
// other drive letter unmapped, so no name reaches outside it). Each input is run three times
// from the same files: first in a process forked from one that has never run (the fresh
// result), then twice here, after a run of other files and after whatever the runs before it
// left behind (a failure raised in them included). All three must give the same exit code, standard
// output and files. A normal end must leave every header file whole: 702 bytes (704 from bex60x)
// with the frame in its columns.
//
// Byte 0 picks the program (bit 0) and the run made here before the input's (bit 1); then the
// configuration, up to a line "~~", then the listing, which is written as DIR1 to DIR4 in the
// drive's root and in FILES.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "programs/program_main.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SPLIT = "\r\n~~\r\n";

fs::path drive;   // the root of drive C:
fs::path output;  // standard output of a run, outside the drive

void check(bool holds, const char* what = "") {
  if (holds) return;
  std::fprintf(stderr, "whole run: %s\n", what);
  std::abort();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<long>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void start_pristine();

void start_once() {
  if (!drive.empty()) return;
  char pattern[] = "/tmp/bex-run-fuzz-XXXXXX";
  check(mkdtemp(pattern) != nullptr);
  const fs::path base = pattern;
  // Removed when the fuzzer ends; the fresh-run process leaves with _exit and removes nothing.
  static const struct Removal {
    fs::path path;
    ~Removal() { fs::remove_all(path); }
  } removal{base};
  drive = base / "drive";
  output = base / "stdout";
  fs::create_directory(drive);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    unsetenv((std::string("BEX_DRIVE_") + letter).c_str());
  }
  setenv("BEX_DRIVE_C", drive.c_str(), 1);
  start_pristine();
}

constexpr ProgramChoice BEX60 = {"bex60", "BEX60   ", false};
// Made here before each input, so that the input's runs here follow a run of other files: one
// that ends normally, and one that fails in its second directory.
constexpr std::string_view BEFORE_CONFIG =
    "3\r\nUploads\r\nGames\r\nTools\r\nFILES\\\r\nFiles Library\r\nNode 1\r\n"
    "@X1F\r\n@X4E\r\n@X0B\r\n@X0E\r\n@X07\r\n";
constexpr std::string_view BEFORE_LISTING[] = {
    "% Games\r\nMAZE.ZIP      1024017 02-12-94  Levels\r\n | more\r\n"
    "ROBOTS.ZIP    offline 11-30-93  Robots\r\n",
    "CHESS.ZIP        1E999 01-30-94  Chess\r\n",
};
constexpr ProgramChoice BEX60X = {"bex60x", "BEX60X  ", true};

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::map<std::string, std::string> files;
};

void lay_out_drive(std::string_view config, std::string_view listing) {
  for (const auto& entry : fs::directory_iterator(drive)) fs::remove_all(entry.path());
  write_file(drive / "BEX.CFG", config);
  fs::create_directory(drive / "FILES");
  for (const char* name : {"DIR1", "DIR2", "DIR3", "DIR4"}) {
    write_file(drive / name, listing);
    write_file(drive / "FILES" / name, listing);
  }
}

// Standard input from /dev/null and standard output to the output file, as a scheduled job
// would have them; the working directory is the drive.
int run_in_drive(const ProgramChoice& choice) {
  const int saved_in = dup(0);
  const int saved_out = dup(1);
  const int null_in = open("/dev/null", O_RDONLY);
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  check(saved_in >= 0 && saved_out >= 0 && null_in >= 0 && out >= 0);
  check(dup2(null_in, 0) == 0 && dup2(out, 1) == 1);
  close(null_in);
  close(out);

  // In the drive for the run only: libFuzzer's own paths may be relative.
  const fs::path left = fs::current_path();
  fs::current_path(drive);
  char program[] = "bex60";
  char* argv[] = {program, nullptr};
  const int exit_code = program_main(1, argv, choice);
  std::fflush(stdout);
  fs::current_path(left);

  check(dup2(saved_in, 0) == 0 && dup2(saved_out, 1) == 1);
  close(saved_in);
  close(saved_out);
  return exit_code;
}

Outcome collect(int exit_code) {
  Outcome outcome;
  outcome.exit_code = exit_code;
  outcome.out = read_file(output);
  for (const auto& entry : fs::recursive_directory_iterator(drive)) {
    if (entry.is_regular_file()) {
      outcome.files[entry.path().lexically_relative(drive).string()] = read_file(entry.path());
    }
  }
  return outcome;
}

// The descriptors open in this process, with what each stands on.
std::map<int, std::string> open_descriptors() {
  std::map<int, std::string> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    open[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), ignored);
  }
  return open;
}

// A run closes what it opened, and nothing else.
Outcome run_here(const ProgramChoice& choice, std::string_view config, std::string_view listing) {
  lay_out_drive(config, listing);
  const std::map<int, std::string> before = open_descriptors();
  const int exit_code = run_in_drive(choice);
  const std::map<int, std::string> after = open_descriptors();
  if (before != after) {
    for (const auto& [fd, what] : before) std::fprintf(stderr, "before: %d %s\n", fd, what.c_str());
    for (const auto& [fd, what] : after) std::fprintf(stderr, "after: %d %s\n", fd, what.c_str());
    check(false, "the run left other descriptors open than it found");
  }
  return collect(exit_code);
}

// A process forked before the first run, that never runs itself: for each request (one byte,
// the program) it forks a child that makes one run in the drive as laid out, and answers with
// the child's exit code.
int to_pristine = -1;

// One byte through a pipe, again after a signal (libFuzzer's timer interrupts a wait here).
bool transfer_byte(int fd, unsigned char* byte, bool out) {
  for (;;) {
    const ssize_t done = out ? write(fd, byte, 1) : read(fd, byte, 1);
    if (done == 1) return true;
    if (done < 0 && errno == EINTR) continue;
    return false;
  }
}

int from_pristine = -1;

[[noreturn]] void serve_fresh_runs(int requests, int answers) {
  unsigned char program;
  while (transfer_byte(requests, &program, false)) {
    const pid_t child = fork();
    if (child == 0) {
      const int code = run_in_drive(program != 0 ? BEX60X : BEX60);
      _exit(code);
    }
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (child < 0 || waited != child) _exit(2);
    unsigned char code = WIFEXITED(status) ? static_cast<unsigned char>(WEXITSTATUS(status)) : 255;
    if (!transfer_byte(answers, &code, true)) _exit(2);
  }
  _exit(0);
}

void start_pristine() {
  int requests[2];
  int answers[2];
  check(pipe(requests) == 0 && pipe(answers) == 0);
  const pid_t server = fork();
  check(server >= 0);
  if (server == 0) {
    close(requests[1]);
    close(answers[0]);
    serve_fresh_runs(requests[0], answers[1]);
  }
  close(requests[0]);
  close(answers[1]);
  to_pristine = requests[1];
  from_pristine = answers[0];
}

Outcome run_fresh(bool bex60x, std::string_view config, std::string_view listing) {
  lay_out_drive(config, listing);
  unsigned char program = bex60x ? 1 : 0;
  unsigned char code = 0;
  check(transfer_byte(to_pristine, &program, true) && transfer_byte(from_pristine, &code, false),
        "the fresh process is gone");
  check(code != 255, "the fresh run ended by a signal");
  return collect(code);
}

// The frame's fixed characters, by line (from 1) and column (from 1).
struct FixedBytes {
  int line;
  int column;
  std::string_view bytes;
};

constexpr FixedBytes FRAME[] = {
    {1, 5, "\xDA"},   {1, 82, "\xBF"}, {2, 1, "\xB3"},       {2, 102, "\xB3"},   {3, 1, "\xB3"},
    {3, 94, "\xB3"},  {4, 1, "\xB3"},  {4, 27, "Directory"}, {4, 106, "\xB3"},   {5, 1, "\xB3"},
    {5, 94, "\xB3"},  {6, 1, "\xB3"},  {6, 27, "Files"},     {6, 53, "K-Bytes"}, {6, 83, "Updated"},
    {6, 130, "\xB3"}, {7, 1, "\xC0"},  {7, 78, "\xD9@X07"},
};
constexpr std::size_t LINE_LENGTHS[] = {82, 102, 94, 106, 94, 130, 82};

void check_header(const std::string& bytes, bool bex60x, const std::string& name) {
  if (bytes.size() != (bex60x ? 704u : 702u))
    std::fprintf(stderr, "%s: %zu bytes\n", name.c_str(), bytes.size());
  check(bytes.size() == (bex60x ? 704u : 702u), "header length");
  std::string lines[7];
  std::size_t at = 0;
  for (int i = 0; i < 7; ++i) {
    lines[i] = bytes.substr(at, LINE_LENGTHS[i]);
    at += LINE_LENGTHS[i];
    if (i < 6 || bex60x) {
      check(bytes.compare(at, 2, "\r\n") == 0, "header line end");
      at += 2;
    }
  }
  for (const FixedBytes& fixed : FRAME) {
    const std::string& line = lines[fixed.line - 1];
    check(line.compare(static_cast<std::size_t>(fixed.column - 1), fixed.bytes.size(),
                       fixed.bytes) == 0,
          "a fixed column of the header");
  }
}

// Two lines: the file count through "#,###" and the K-bytes through "##,###" (negative where
// the listing's size columns hold negative numbers).
void check_count(const std::string& bytes) {
  const std::size_t first_end = bytes.find("\r\n");
  const bool lines = first_end != std::string::npos && bytes.size() >= first_end + 4 &&
                     bytes.compare(bytes.size() - 2, 2, "\r\n") == 0;
  const std::string count = lines ? bytes.substr(0, first_end) : "";
  const std::string kbytes = lines ? bytes.substr(first_end + 2, bytes.size() - first_end - 4) : "";
  if (lines && count.size() >= 5 &&
      count.find_first_not_of(" ,%0123456789E+") == std::string::npos && kbytes.size() >= 6 &&
      kbytes.find_first_not_of(" ,-%0123456789D+") == std::string::npos) {
    return;
  }
  for (char c : bytes) std::fprintf(stderr, "%02x ", static_cast<unsigned char>(c));
  check(false, "COUNT is not two figure lines");
}

bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  start_once();
  const bool bex60x = (data[0] & 1) != 0;
  const ProgramChoice& choice = bex60x ? BEX60X : BEX60;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = input.find(SPLIT);
  const std::string_view config = input.substr(0, split);
  const std::string_view listing =
      split == std::string_view::npos ? std::string_view() : input.substr(split + SPLIT.size());

  const Outcome fresh = run_fresh(bex60x, config, listing);
  run_here(BEX60, BEFORE_CONFIG, BEFORE_LISTING[(data[0] >> 1) & 1]);
  const Outcome first = run_here(choice, config, listing);
  const Outcome second = run_here(choice, config, listing);
  check(first.exit_code == 0 || first.exit_code == 1, "exit code");
  const auto same = [](const Outcome& a, const Outcome& b) {
    return a.exit_code == b.exit_code && a.out == b.out && a.files == b.files;
  };
  if (!same(fresh, first) || !same(fresh, second)) {
    std::fprintf(stderr, "exit %d, %d, %d\n", fresh.exit_code, first.exit_code, second.exit_code);
    for (const Outcome* outcome : {&fresh, &first, &second}) {
      std::fprintf(stderr, "out: %s\n", outcome->out.c_str());
      for (const auto& [name, bytes] : outcome->files) {
        std::fprintf(stderr, "  %s: %zu bytes\n", name.c_str(), bytes.size());
      }
    }
    check(false, "a run in this process differs from the fresh one");
  }
  if (first.exit_code == 0) {
    bool headers = false;
    for (const auto& [name, bytes] : first.files) {
      if (ends_with(name, ".HED")) check_header(bytes, bex60x, name);
      headers = headers || ends_with(name, ".HED");
    }
    // COUNT holds the last directory's two figure lines: "#,###" and "##,###" fields.
    const auto count = first.files.find("COUNT");
    check(headers == (count != first.files.end()), "COUNT without a header file, or neither");
    if (headers) check_count(count->second);
  } else {
    // A failure ends with its report, and the report with CR LF unless it is a start-up one.
    check(first.out.find(" in module BEX60") != std::string::npos ||
              first.out.find("Out of") != std::string::npos ||
              first.out.find("Error during runtime initialization") != std::string::npos,
          "a failure without its report");
  }
  return 0;
}
