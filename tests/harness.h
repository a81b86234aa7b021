// What the end-to-end tests share: temporary directories, files as exact bytes, running a
// built program with a fixed date, and the expected header file built from its layout.
#pragma once

#include <string>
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
  bool fixed_date = true;           // 1994-03-05, through the faketime preload library
};

constexpr const char* FIXED_DATE_TEXT = "03-05-1994";

// A fresh directory under /tmp, mode 0755, removed with remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Lines joined with CR LF after each one.
std::string crlf_lines(const std::vector<std::string>& lines);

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

extern const char* const BEX60;
extern const char* const BEX60X;
