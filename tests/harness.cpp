// What the end-to-end tests share: temporary directories, files as exact bytes, running a
// built program with a fixed date, and the expected header file built from its layout.

#include "harness.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "tests/sanitizers.h"

// Starts programs as child processes and gathers what they printed and how they ended, and builds
// the text those results are compared with. run_program is the centre: run_in_shell wraps its
// command in a shell, and HeldRuns calls it from threads while a named pipe stays open. The
// expected side goes from HeaderFields through expected_header_lines, which sizes each part and
// converts the glyphs, to expected_header_file, which joins the lines. Folders come from
// make_temp_dir and go through remove_tree, which BothPrograms and the copies kept by
// program_for_any_user also rely on.
extern char** environ;

const char* const BEX60 = BEX60_PATH;
const char* const BEX60X = BEX60X_PATH;

namespace {

const char* const FAKETIME_LIBRARIES[] = {
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
    "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
    "/usr/lib/faketime/libfaketime.so.1",
};

// Returns the first readable path in list order. It throws when there is none, because the dynamic
// loader only warns about a missing preload library and the program would run on with the real
// date.
std::string faketime_library() {
  for (const char* path : FAKETIME_LIBRARIES) {
    if (access(path, R_OK) == 0) return path;
  }
  throw std::runtime_error("libfaketime is missing: install Debian's faketime package");
}

// Counts bytes, not columns: fit("abc", 5) gives "abc" and two blanks, fit("abcdef", 5) gives
// "abcde". A UTF-8 box glyph would count as three, so variable parts should be plain ASCII.
std::string fit(const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

// The piece is a string because a box glyph is several bytes in UTF-8 and does not fit one char.
// Zero or negative times give an empty string.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

std::string make_temp_dir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/bex-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp creates the folder with mode 0700, which would keep out a program run as another user.
  chmod(pattern, 0755);
  return pattern;
}

void remove_tree(const std::string& path) {
  std::error_code ignored;
  // Read-only files and folders made by a test must not stop the clean-up.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
    // The iterator steps into a folder only on its next increment, so the rights added here are in
    // place before the folder is read.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives a marker text instead of an exception, so a comparison fails with the
  // path in view. The marker starts with "<", which run_in_shell relies on to tell it from a
  // status number.
  if (!in) return "<missing " + path + ">";
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted to make comparisons
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> folder_snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    struct stat status;
    lstat(item.path().c_str(), &status);
    // The change time shows an edit even when the modification time was set back afterwards.
    // Access time is left out, since reading the files for a snapshot may itself alter it.
    std::string state =
        std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " " +
        std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " " +
        std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
    // Only regular files are read: opening a named pipe here would wait for a writer.
    if (S_ISREG(status.st_mode)) state += " " + read_file(item.path());
    entries[item.path().string()] = state;
  }
  return entries;
}

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// With a size field of seven characters, as in listing_of, the date starts at column 23: 14 for
// the name, 7 for the size and one blank.
std::string entry(const std::string& size_field) {
  return "FILE.ZIP      " + size_field + " 03-05-94 Description";
}

std::string listing_of(int n) {
  std::vector<std::string> lines = {"% heading", entry("   1500")};
  // Starts at 1 because the 1,500-byte entry is already the first file: n = 3 adds two more, 3,500
  // bytes in all.
  for (int i = 1; i < n; ++i) lines.push_back(entry("   1000"));
  return crlf_lines(lines);
}

std::string count_of(int n) {
  return "    " + std::to_string(n) + "\r\n     " + std::to_string(n + 1) + "\r\n";
}

// Holds for d from 1 to 8. At 9 the K-bytes text is five blanks and "10", seven characters, and
// fit cuts it to six and loses the last digit. The code fields stay empty and so become four
// blanks each.
std::string header_of(int d, bool bex60x, const std::string& date) {
  HeaderFields fields;
  fields.date = date;
  fields.heading_text = "Collection";
  fields.dir_number = std::to_string(d);
  fields.dir_title = "Title " + std::to_string(d);
  fields.count_text = "    " + std::to_string(d);
  fields.kbytes_text = "     " + std::to_string(d + 1);
  return expected_header_file(fields, bex60x);
}

RunOptions with_args(std::vector<std::string> args, std::vector<std::string> env) {
  RunOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  return options;
}

RunResult run_program(const std::string& program, const std::string& cwd,
                      const RunOptions& options) {
  // The prefix comes first, so its first word is what gets executed and the program becomes one of
  // its arguments.
  std::vector<std::string> args = options.prefix;
  args.push_back(program);
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The drive map is the test's to set; tmux must not think it runs inside a session.
    if (std::strncmp(*e, "BEX_", 4) != 0 && std::strncmp(*e, "TMUX", 4) != 0) env.push_back(*e);
  }
  // The date library is preloaded ahead of a sanitized program's runtime.
  if (ADDRESS_SANITIZER) env.emplace_back(SANITIZER_ENVIRONMENT);
  // These variables reach the whole command, prefix included. That is why run_in_shell switches
  // fixed_date off and sets them behind the shell.
  if (options.fixed_date) {
    env.push_back("LD_PRELOAD=" + faketime_library());
    // The "@" sets a starting time from which the clock runs on; noon leaves twelve hours before
    // the date would change.
    env.push_back("FAKETIME=@1994-03-05 12:00:00");
    env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
  }
  for (const std::string& entry : options.env) env.push_back(entry);

  char out_pattern[] = "/tmp/bex-out-XXXXXX";
  const int out_fd = mkstemp(out_pattern);
  if (out_fd < 0) throw std::runtime_error("mkstemp failed");
  // The open descriptor keeps the file usable without its name, so nothing is left in /tmp. A file
  // rather than a pipe lets the child write any amount while the parent only waits for its end.
  unlink(out_pattern);

  const pid_t child = fork();
  if (child == 0) {
    // Opened before chdir, so a relative stdin_path is taken from the test's own directory and not
    // from cwd.
    const int in_fd = open(options.stdin_path.c_str(), O_RDONLY);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    // Both descriptors share one file offset, so errors and normal output land in the order they
    // were written.
    if (options.merge_stderr) dup2(out_fd, 2);
    // _exit skips the exit handlers copied from the test process; a plain exit would run the
    // destructor in program_for_any_user and delete copies the parent still uses.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    // The pointers borrow from the strings in args, which must stay unchanged until the exec. The
    // null at the end marks the end of the list.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // A name without a slash, such as "sh" in a prefix, is looked up in PATH. A relative path with
    // a slash is resolved from cwd, because chdir has already happened.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  {
    // The date library keeps a shared-memory segment per process and removes it at exit; one
    // killed, or one whose file-system identity was left another's, leaves it behind, and a
    // later process given the same number could not start.
    const std::string id = std::to_string(child);
    unlink(("/dev/shm/faketime_shm_" + id).c_str());
    unlink(("/dev/shm/sem.faketime_sem_" + id).c_str());
  }
  RunResult result;
  // A death by signal is reported as a shell does it: signal 9 gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The child's writes moved the shared offset to the end of the output, so reading has to start
  // over from 0.
  lseek(out_fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t got;
  while ((got = read(out_fd, buffer, sizeof buffer)) > 0) result.out.append(buffer, got);
  close(out_fd);
  return result;
}

std::string report_prefix(const std::string& message, bool bex60x) {
  // The module name fills eight columns, so both programs' prefixes have the same length for the
  // same message.
  return "\r\n" + message + " in module " + (bex60x ? "BEX60X  " : "BEX60   ") + " at address ";
}

bool is_report(const std::string& text, const std::string& message, bool bex60x) {
  const std::string prefix = report_prefix(message, bex60x);
  // The 11 is nine characters for "XXXX:XXXX" plus CR LF. Testing the size first also guarantees
  // that substr below starts inside the text.
  if (text.size() != prefix.size() + 11 || text.compare(0, prefix.size(), prefix) != 0)
    return false;
  static const std::regex place("[0-9A-F]{4}:[0-9A-F]{4}\r\n");
  return std::regex_match(text.substr(prefix.size()), place);
}

std::string cp437(const std::string& utf8) {
  static const std::pair<const char*, char> table[] = {
      {"─", '\xC4'}, {"│", '\xB3'}, {"┌", '\xDA'}, {"┐", '\xBF'}, {"└", '\xC0'}, {"┘", '\xD9'},
      {"┬", '\xC2'}, {"┴", '\xC1'}, {"├", '\xC3'}, {"┤", '\xB4'}, {"▄", '\xDC'}, {"▀", '\xDF'},
  };
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    bool matched = false;
    // Each glyph is three bytes in UTF-8 and none begins another, so the table's order does not
    // matter. "─" shrinks from three bytes to C4.
    for (const auto& [glyph, byte] : table) {
      const std::size_t length = std::strlen(glyph);
      if (utf8.compare(i, length, glyph) == 0) {
        out += byte;
        i += length;
        matched = true;
        break;
      }
    }
    // Bytes that start no glyph are copied one at a time, so ASCII passes through, as do
    // characters the table lacks.
    if (!matched) out += utf8[i++];
  }
  return out;
}

std::vector<std::string> expected_header_lines(const HeaderFields& f) {
  const std::string frame = fit(f.code_frame, 4);
  const std::string emblem = fit(f.code_emblem, 4);
  const std::string label = fit(f.code_label, 4);
  const std::string value = fit(f.code_value, 4);
  // Between the bars stand a blank, nine blocks and a blank, the 11 columns of the rule above; the
  // two code parts are not counted.
  const std::string left = "│ " + emblem + "▄▀▄▀▄▀▄▀▄ " + frame;
  const std::string right = " " + frame + "│ " + emblem + "▄▀▄▀▄▀▄▀▄ " + frame + "│";
  // Used after a horizontal rule, which runs right up to the bar, so it has neither the blank nor
  // the frame code that right begins with.
  const std::string narrow_right = "┤ " + emblem + "▄▀▄▀▄▀▄▀▄ " + frame + "│";
  std::vector<std::string> lines = {
      frame + "┌" + repeat("─", 11) + "┬" + repeat("─", 52) + "┬" + repeat("─", 11) + "┐",
      left + "│ " + fit(f.code_heading, 4) + fit(f.heading_text, 34) + "  " +
          fit(f.heading_note, 14) + right,
      left + "├" + repeat("─", 52) + narrow_right,
      left + "│ " + label + "Directory " + fit(f.dir_number, 2) + "  " + value +
          fit(f.dir_title, 36) + right,
      left + "├" + repeat("─", 13) + "┬" + repeat("─", 17) + "┬" + repeat("─", 20) + narrow_right,
      left + "│ " + label + "Files " + value + fit(f.count_text, 5) + " " + frame + "│ " + label +
          "K-Bytes" + value + "  " + fit(f.kbytes_text, 6) + " " + frame + "│ " + label +
          "Updated " + value + fit(f.date, 10) + right,
      "└" + repeat("─", 11) + "┴" + repeat("─", 13) + "┴" + repeat("─", 17) + "┴" +
          repeat("─", 20) + "┴" + repeat("─", 11) + "┘@X07",
  };
  // Conversion comes last, on whole lines, because the pieces above are written in UTF-8.
  for (std::string& line : lines) line = cp437(line);
  return lines;
}

std::string expected_header_file(const HeaderFields& fields, bool bex60x) {
  const std::vector<std::string> lines = expected_header_lines(fields);
  std::string out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    out += lines[k];
    // Index 6 is the seventh line, the only one whose ending depends on the program.
    if (k < 6 || bex60x) out += "\r\n";
  }
  return out;
}

std::string exact_report(const std::string& message, bool bex60x, const std::string& place) {
  return report_prefix(message, bex60x) + place + "\r\n";
}

std::string startup_report(const std::string& message) {
  return "\r\n" + message;
}

int file_mode(const std::string& path) {
  struct stat info;
  // lstat reports a symbolic link's own mode, not that of its target.
  if (lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

std::string program_for_any_user(const std::string& program) {
  struct Copies {
    std::map<std::string, std::string> of;
    ~Copies() {
      for (const auto& [original, copy] : of)
        remove_tree(std::filesystem::path(copy).parent_path());
    }
  };
  // Being static, this is destroyed at normal process exit, which removes each copy's folder.
  static Copies copies;
  // A program not seen before gets an empty string here, which marks it as not yet copied.
  std::string& copy = copies.of[program];
  if (copy.empty()) {
    const std::string folder = make_temp_dir();
    copy = folder + "/" + std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy);
    chmod(copy.c_str(), 0755);
  }
  return copy;
}

std::string fail_io_library() {
  if (!std::filesystem::exists(FAIL_IO_PATH)) {
    throw std::runtime_error(std::string(FAIL_IO_PATH) + " is missing: build the fail_io target");
  }
  return FAIL_IO_PATH;
}

std::vector<std::string> fixed_date_env(const std::string& library) {
  // The colon separates preload libraries; with an empty library it is left out too.
  return {"LD_PRELOAD=" + faketime_library() + (library.empty() ? "" : ":" + library),
          "FAKETIME=@1994-03-05 12:00:00", "FAKETIME_DONT_FAKE_MONOTONIC=1"};
}

RunResult run_in_shell(const std::string& program, const std::string& cwd,
                       const std::string& script, RunOptions options) {
  // Removed on every way out, also when the date library is missing or the run throws.
  struct StatusFile {
    char path[sizeof "/tmp/bex-status-XXXXXX"] = "/tmp/bex-status-XXXXXX";
    StatusFile() {
      const int fd = mkstemp(path);
      if (fd < 0) throw std::runtime_error("mkstemp failed");
      close(fd);
    }
    StatusFile(const StatusFile&) = delete;
    StatusFile& operator=(const StatusFile&) = delete;
    ~StatusFile() { unlink(path); }
  } status_file;
  // After "-c script" the next word becomes "$0" and the rest "$@". The command reads: sh -c
  // script status-file env LD_PRELOAD=... program arguments, with any prefix of the caller's ahead
  // of sh.
  options.prefix.insert(options.prefix.end(), {"sh", "-c", script, status_file.path});
  if (options.fixed_date) {
    // Otherwise run_program would preload the date library into the shell as well. options is a
    // copy, so the caller's stays as it was.
    options.fixed_date = false;
    options.prefix.push_back("env");
    const std::vector<std::string> date = fixed_date_env();
    options.prefix.insert(options.prefix.end(), date.begin(), date.end());
  }
  RunResult result = run_program(program, cwd, options);
  const std::string status = read_file(status_file.path);
  // Drops the shell's own exit code, so that it cannot pass for the program's.
  result.exit_code = -1;
  // "3" and a newline give 3, since stoi stops at the newline; an empty file or read_file's marker
  // leaves -1.
  if (!status.empty() && status[0] >= '0' && status[0] <= '9') result.exit_code = std::stoi(status);
  return result;
}

bool taken_from_pipe(int writer, const std::string& bytes) {
  // A closed writer, -1, makes the write fail, so the answer is false at once.
  if (write(writer, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
  for (int i = 0; i < 1000; ++i) {
    int waiting = 0;
    // FIONREAD gives the bytes still unread in the pipe. Zero means a reader has taken them, not
    // that it has finished with them.
    if (ioctl(writer, FIONREAD, &waiting) != 0) return false;
    if (waiting == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Read and write, so that the open does not wait for a reader.
HeldRuns::HeldRuns(std::string pipe_path)
    : pipe(std::move(pipe_path)), writer(open(pipe.c_str(), O_RDWR | O_CLOEXEC)) {}

HeldRuns::~HeldRuns() {
  // Must come before the joins: a run reading the pipe sees no end of file while this writer is
  // open, and join would wait for it.
  let_go();
  // Should a run wait in its open of the pipe after all, a writer opened and closed lets it go.
  const auto running = [this] {
    return std::any_of(runs.begin(), runs.end(), [](const auto& run) { return !run->finished; });
  };
  for (int i = 0; i < 1000 && running(); ++i) {
    // With O_NONBLOCK this open fails at once when nobody has the pipe open for reading, so the
    // loop cannot hang on it.
    const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& run : runs) {
    // A thread still joinable when destroyed would end the whole test process. The join has no
    // time limit, unlike the loop above.
    if (run->thread.joinable()) run->thread.join();
  }
}

std::size_t HeldRuns::start(const std::string& program, const std::string& cwd,
                            const RunOptions& options) {
  // Each Run is allocated on its own, so the reference its thread holds stays valid when the
  // vector grows.
  runs.push_back(std::make_unique<Run>());
  Run& run = *runs.back();
  // The arguments are captured by copy because the thread may outlive the caller's strings and
  // options.
  run.thread = std::thread([&run, program, cwd, options] {
    run.result = run_program(program, cwd, options);
    // Set after the result is stored, so a caller that sees done() return true finds the result
    // complete.
    run.finished = true;
  });
  return runs.size() - 1;
}

const RunResult& HeldRuns::result(std::size_t run) {
  // A second call finds the thread already joined and just returns the stored result.
  if (runs[run]->thread.joinable()) runs[run]->thread.join();
  return runs[run]->result;
}

void HeldRuns::let_go() {
  // The writer was opened close-on-exec, so started programs hold no copy of it and this close can
  // end the listing. The -1 makes a repeated call harmless, as when the destructor follows an
  // explicit one.
  if (writer >= 0) close(writer);
  writer = -1;
}

std::vector<std::string> BothPrograms::names(const std::string& folder) const {
  std::vector<std::string> found;
  for (auto& item : std::filesystem::directory_iterator(folder.empty() ? root : at(folder))) {
    found.push_back(item.path().filename().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

void BothPrograms::fresh() const {
  remove_tree(root);
  std::filesystem::create_directory(root);
  // create_directory's mode depends on the umask, so it is set explicitly.
  chmod(root.c_str(), 0755);
}
