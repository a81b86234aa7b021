// What the end-to-end tests share: temporary directories, files as exact bytes, running a
// built program with a fixed date, and the expected header file built from its layout.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct RunResult {
  int exit_code = -1;
  std::string out;  // everything the program wrote to standard output
};

struct RunOptions {
  std::vector<std::string> prefix;  // a command to run the program under (setpriv, prlimit)
  std::vector<std::string> args;    // arguments after the program's name
  std::vector<std::string> env;     // NAME=VALUE added to the environment
  std::string stdin_path = "/dev/null";
  bool fixed_date = true;     // 1994-03-05, through the faketime preload library
  bool merge_stderr = false;  // standard error into the same output
};

constexpr const char* FIXED_DATE_TEXT = "03-05-1994";

// Options with these arguments (and environment entries), the rest as by default.
RunOptions with_args(std::vector<std::string> args, std::vector<std::string> env = {});

// A fresh directory under /tmp, mode 0755, removed with remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The names in a folder, in byte order.
std::vector<std::string> entries(const std::string& folder);
// Everything a change would show: kind, mode, size, change times and bytes of every entry
// under root, by path.
std::map<std::string, std::string> folder_snapshot(const std::string& root);

// Lines joined with CR LF after each one.
std::string crlf_lines(const std::vector<std::string>& lines);
// An entry line: a file name padded to column 14, then the size field from column 15.
std::string entry(const std::string& size_field);
// Listing n of the small test collections: a heading, one file of 1,500 bytes and n - 1 of 1,000.
std::string listing_of(int n);
// COUNT after the scan of listing_of(n): n files, n + 1 K-bytes.
std::string count_of(int n);

RunResult run_program(const std::string& program, const std::string& cwd,
                      const RunOptions& options = {});

// The report bytes up to the place of the failure; the place itself is checked by shape.
std::string report_prefix(const std::string& message, bool bex60x);
// True when text is exactly one report: CR LF, message, module, " at address XXXX:XXXX", CR LF.
bool is_report(const std::string& text, const std::string& message, bool bex60x);

// UTF-8 box and block characters of the layout to their code page 437 bytes.
std::string cp437(const std::string& utf8);

struct HeaderFields {
  std::string code_frame, code_emblem, code_heading, code_value, code_label;
  std::string heading_text, heading_note;
  std::string dir_number, dir_title;
  std::string count_text, kbytes_text;
  std::string date = FIXED_DATE_TEXT;
};

// The seven lines as the header file layout gives them, each variable part cut or padded
// with blanks to its columns; joined with CR LF, the last one with or without it.
std::vector<std::string> expected_header_lines(const HeaderFields& fields);
std::string expected_header_file(const HeaderFields& fields, bool bex60x);
// The header of directory d of a small test collection: heading "Collection", title "Title d",
// its listing listing_of(d).
std::string header_of(int d, bool bex60x, const std::string& date = FIXED_DATE_TEXT);

extern const char* const BEX60;
extern const char* const BEX60X;

// The whole report, its place included ("0021:0007"), so that every byte is compared.
std::string exact_report(const std::string& message, bool bex60x, const std::string& place);
// A start-up report: CR LF and the message, nothing after it.
std::string startup_report(const std::string& message);

// Mode bits of a file (07777), -1 when it is missing.
int file_mode(const std::string& path);

// A copy of program that every user may run, for a test that runs it as another user: the build
// tree may lie in a private folder (a clone in a mode 0700 directory). One copy per program and
// test process, in a folder of its own under /tmp, removed when the process ends.
std::string program_for_any_user(const std::string& program);

// The preload library of tests/shims, built beside the end-to-end tests.
std::string fail_io_library();
// The environment that fixes the date, with library (if any) preloaded after the date library:
// for runs with RunOptions::fixed_date false that need a second preload library, or that set
// it only after a prefix command (setpriv ... env NAME=VALUE ...).
std::vector<std::string> fixed_date_env(const std::string& library = "");

// Runs "sh -c script" with "$@" the command that runs the program (with the date fixed for the
// program alone, so that no shell or wrapper holds the date library) and "$0" a file into which
// the script writes the program's own status (echo $? >"$0"); exit_code is that status, -1 when
// the script wrote none. out is whatever reached the shell's standard output.
RunResult run_in_shell(const std::string& program, const std::string& cwd,
                       const std::string& script, RunOptions options = {});

// Writes bytes into a named pipe through writer, which reads nothing itself, and waits until
// another reader has taken them all; false after ten seconds.
bool taken_from_pipe(int writer, const std::string& bytes);

// Runs of the programs on threads of their own, held up on a listing that is the named pipe
// pipe_path, which is held open for writing from the start (a pipe without a writer is refused at
// once). Leaving the scope, also by a failed assertion, ends them: the writer is closed (ending
// the listing of a run reading it, and a run that opens the pipe after is refused), and every
// thread joined, so that no run outlives its folder.
struct HeldRuns {
  explicit HeldRuns(std::string pipe_path);
  HeldRuns(const HeldRuns&) = delete;
  HeldRuns& operator=(const HeldRuns&) = delete;
  ~HeldRuns();
  // False when the pipe could not be opened.
  bool holding() const { return writer >= 0; }
  // Starts program in cwd; the number of the run, from 0.
  std::size_t start(const std::string& program, const std::string& cwd,
                    const RunOptions& options = {});
  bool done(std::size_t run) const { return runs[run]->finished; }
  // Waits for the end of the run.
  const RunResult& result(std::size_t run);
  // Writes bytes into the pipe and waits until a run has read them; false after ten seconds.
  bool taken(const std::string& bytes) const { return taken_from_pipe(writer, bytes); }
  // Closes the writer, which ends the listing of the run reading it.
  void let_go();

 private:
  struct Run {
    RunResult result;
    std::atomic<bool> finished = false;
    std::thread thread;
  };
  std::string pipe;
  int writer = -1;
  std::vector<std::unique_ptr<Run>> runs;
};

// A whole-run test over a fresh folder, run once for each program (the parameter: bex60x).
class BothPrograms : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { root = make_temp_dir(); }
  void TearDown() override { remove_tree(root); }
  bool x() const { return GetParam(); }
  const char* program() const { return x() ? BEX60X : BEX60; }
  std::string at(const std::string& name) const { return root + "/" + name; }
  // Every name in the folder (root by default), sorted.
  std::vector<std::string> names(const std::string& folder = "") const;
  // Empties the folder, leaving it 0755.
  void fresh() const;
  std::string root;
};
