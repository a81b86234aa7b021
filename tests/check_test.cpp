// The collection check and the command line: small collections with one point each, their
// exact output and exit code, and the proof that the check changed no file of the folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "sanitizers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string CODES = "@X1F\r\n@X4E\r\n@X0B\r\n@X0E\r\n@X07\r\n";
const std::string CLEAN_CONFIG = "1\r\nUploads\r\nFILES\\\r\nHeading\r\nNode 1\r\n" + CODES;
// One comment line and one entry. The size is right-aligned in columns 15 to 21: seven characters
// of name and ten blanks put 1500 in columns 18 to 21. Moving it by a few columns would change
// what the size field holds, and with it the expected K-Bytes.
const std::string CLEAN_LISTING = "% Uploads\r\nONE.ZIP          1500 03-05-94 One\r\n";
// The figures that CLEAN_LISTING gives: the % line is not counted, the one entry is, and its 1500
// bytes show as 2 K-Bytes. The host path with slashes comes first, then the DOS name with
// backslashes. Cases with a clean listing reuse this text, so a change to CLEAN_LISTING must be
// matched here.
const std::string CLEAN_FIGURES = "FILES/DIR1.HED: note: FILES\\DIR1.HED: Files 1, K-Bytes 2\n";

// One collection and the whole output that --check must give for it. The files are written in
// their order in the list, then the one special item is made, so a special item may act on a file
// from the list.
struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // path, bytes ("" path: a folder)
  // The text up to the first colon selects what is made, the rest is the path in the collection.
  // An empty string makes nothing.
  std::string special;  // "fifo:PATH", "dir:PATH", "readonly:PATH", "/dev/DEVICE:PATH" (a link)
  std::string expected;
  // In these tables it is 1 as soon as the expected output has a warning or an error, and 0 when
  // it has notes alone. A new case has to keep to that.
  int exit_code;
};

// A fixture whose tests run once for each value of a bool parameter. program() and x() give the
// program under test and which of the two it is, so expected texts that differ between them are
// built from x() inside the test.
class Check : public BothPrograms {
 protected:
  // Builds the collection under root. It only adds files, so a loop over cases has to call fresh()
  // before it: the case without BEX.CFG comes after cases that wrote one.
  void set_up(const Case& c) const {
    for (const auto& [path, bytes] : c.files) {
      fs::create_directories(fs::path(at(path)).parent_path());
      write_file(at(path), bytes);
    }
    // For an empty special, find() gives npos, and npos + 1 wraps to 0, so kind and path both come
    // out empty and none of the steps below acts. For "fifo:FILES/DIR1", kind is "fifo:" with its
    // colon and path is "FILES/DIR1".
    const std::string kind = c.special.substr(0, c.special.find(':') + 1);
    const std::string path = c.special.substr(kind.size());
    // The special item may be the only thing in its folder, as with "fifo:FILES/DIR1" beside
    // nothing but BEX.CFG, so the parent folder is made here as well as in the loop over the
    // files.
    if (!path.empty()) fs::create_directories(fs::path(at(path)).parent_path());
    if (kind == "fifo:") mkfifo(at(path).c_str(), 0644);
    if (kind == "dir:") fs::create_directories(at(path));
    // This changes a file that the loop above has already written, so the same path has to be in
    // the case's files too.
    if (kind == "readonly:") chmod(at(path).c_str(), 0444);
    // The target is kind without its closing colon: "/dev/full:FILES/DIR1.HED" makes
    // FILES/DIR1.HED a link to /dev/full.
    if (kind.starts_with("/dev/")) fs::create_symlink(kind.substr(0, kind.size() - 1), at(path));
  }
};

// Two tables go through the same steps: build the collection, run --check, compare the output as
// one string and then the exit code. Because the whole output is compared, an extra line, a lost
// line or a changed order fails a case just as a wrong text does.
TEST_P(Check, EachPointWithItsLineAndNoFileChanged) {
  // It has no CR at all, so the run takes all of it as a single line. That line starts with %,
  // which makes it a comment, and the figures expected for it are therefore 0 files and 0 K-Bytes
  // although two entries are written in it.
  const std::string listing_lf = "% Uploads\nONE.ZIP          1500 03-05-94 One\nTWO.ZIP 1\n";
  const Case cases[] = {
      {"a clean collection gives the figures alone",
       {{"BEX.CFG", CLEAN_CONFIG}, {"FILES/DIR1", CLEAN_LISTING}},
       "",
       CLEAN_FIGURES,
       0},
      {"a listing with LF line ends",
       {{"BEX.CFG", CLEAN_CONFIG}, {"FILES/DIR1", listing_lf}},
       "",
       "FILES/DIR1:1: warning: FILES\\DIR1: the line ends are LF only, so the run reads 3 lines as "
       "this one; convert "
       "the file with unix2dos FILES/DIR1 (Debian package dos2unix)\n"
       "FILES/DIR1.HED: note: FILES\\DIR1.HED: Files 0, K-Bytes 0\n",
       1},
      {"BEX.CFG with LF line ends",
       {{"BEX.CFG", "1\nUploads\nFILES\\\nHeading\nNode 1\n@X1F\n@X4E\n@X0B\n@X0E\n@X07\n"},
        {"FILES/DIR1", CLEAN_LISTING}},
       "",
       "BEX.CFG:1: warning: BEX.CFG: the line ends are LF only, so the run reads 10 lines as this "
       "one; convert the "
       "file with unix2dos BEX.CFG (Debian package dos2unix)\n"
       "BEX.CFG:1: warning: BEX.CFG: \"1◙Uploads◙FILES\\◙Heading◙Node "
       "1◙@X1F◙@X4E◙@X0B◙@X0E◙@X07◙\" is not a whole "
       "number of directories, so the run takes N = 1; write the number of directories, 0 to 151, "
       "on line 1\n"
       "BEX.CFG:6: note: BEX.CFG: the file ends before the frame, emblem, heading, value and label "
       "colour codes, "
       "so the template's blanks stay in their places; add the lines if colours are meant\n"
       "DIR1: error: DIR1: missing, so the run stops here with \"File not found\"; create it, or "
       "correct the "
       "listing prefix on BEX.CFG line 3\n",
       1},
      {"BEX.CFG missing",
       {{"FILES/DIR1", CLEAN_LISTING}},
       "",
       "BEX.CFG: error: BEX.CFG: missing, so the run stops with \"File not found\" before it "
       "writes anything; run "
       "in the folder that holds the collection's BEX.CFG\n" +
           exact_report("File not found", x(), "0021:0001"),
       1},
      {"BEX.CFG a named pipe",
       {{"FILES/DIR1", CLEAN_LISTING}},
       "fifo:BEX.CFG",
       "BEX.CFG: error: BEX.CFG: a named pipe, not a regular file, so the run stops at once with "
       "\"Path/File "
       "access error\" unless a program is writing into it; put the configuration there as a "
       "regular file\n",
       1},
      {"a listing missing",
       {{"BEX.CFG", CLEAN_CONFIG}, {"FILES/DIR2", CLEAN_LISTING}},
       "",
       "FILES/DIR1: error: FILES\\DIR1: missing, so the run stops here with \"File not found\"; "
       "create it, or correct "
       "the listing prefix on BEX.CFG line 3\n",
       1},
      {"a listing in a folder that is missing",
       {{"BEX.CFG", CLEAN_CONFIG}},
       "",
       "FILES/DIR1: error: FILES\\DIR1: in a folder that does not exist, so the run stops here "
       "with \"Path not "
       "found\"; create the folder, or correct the listing prefix on BEX.CFG line 3\n",
       1},
      {"a listing that is a named pipe",
       {{"BEX.CFG", CLEAN_CONFIG}},
       "fifo:FILES/DIR1",
       "FILES/DIR1: error: FILES\\DIR1: a named pipe, not a regular file, so the run stops here "
       "with \"Path/File "
       "access error\" unless a program is writing into it; put the listing there as a regular "
       "file\n",
       1},
      {"BEX.CFG a link to a device that gives bytes without end",
       {{"FILES/DIR1", CLEAN_LISTING}},
       "/dev/zero:BEX.CFG",
       "/dev/zero: error: BEX.CFG: a device, not a regular file, so the run stops at once with "
       "\"Path/File access "
       "error\"; put the configuration there as a regular file\n",
       1},
      {"a listing that is a link to the terminal",
       {{"BEX.CFG", CLEAN_CONFIG}},
       "/dev/tty:FILES/DIR1",
       "/dev/tty: error: FILES\\DIR1: a device, not a regular file, so the run stops here with "
       "\"Path/File access "
       "error\"; put the listing there as a regular file\n",
       1},
      {"a header file that is a link to a device that takes nothing",
       {{"BEX.CFG", CLEAN_CONFIG}, {"FILES/DIR1", CLEAN_LISTING}},
       "/dev/full:FILES/DIR1.HED",
       "/dev/full: error: FILES\\DIR1.HED: a device, not a regular file, so the run stops here "
       "with \"Path/File "
       "access error\"; move it out of the way\n",
       1},
      {"COUNT a link to the null device",
       {{"BEX.CFG", CLEAN_CONFIG}, {"FILES/DIR1", CLEAN_LISTING}},
       "/dev/null:COUNT",
       "/dev/null: error: COUNT: a device, not a regular file, so the run stops at the first "
       "directory with "
       "\"Path/File access error\"; move it out of the way\n",
       1},
      {"a listing that is a directory",
       {{"BEX.CFG", CLEAN_CONFIG}},
       "dir:FILES/DIR1",
       "FILES/DIR1: error: FILES\\DIR1: a directory, not a regular file, so the run stops here "
       "with \"Path/File "
       "access error\"; put the listing there as a regular file\n",
       1},
      {"a header file that is read-only",
       {{"BEX.CFG", CLEAN_CONFIG}, {"FILES/DIR1", CLEAN_LISTING}, {"FILES/DIR1.HED", "old"}},
       "readonly:FILES/DIR1.HED",
       "FILES/DIR1.HED: error: FILES\\DIR1.HED: cannot be written, so the run stops here with "
       "\"Path/File access error\"; "
       "make it writable (chmod u+w FILES/DIR1.HED)\n",
       1},
      {"COUNT a directory",
       {{"BEX.CFG", CLEAN_CONFIG}, {"FILES/DIR1", CLEAN_LISTING}},
       "dir:COUNT",
       "COUNT: error: COUNT: a directory, so the run stops at the first directory with \"Path/File "
       "access "
       "error\"; move it out of the way\n",
       1},
      {"the second listing of three missing: no figures after the stop",
       {{"BEX.CFG", "3\r\nA\r\nB\r\nC\r\nFILES\\\r\nH\r\nN\r\n" + CODES},
        {"FILES/DIR1", CLEAN_LISTING},
        {"FILES/DIR3", CLEAN_LISTING + "% more\nx\r\n"}},
       "",
       "FILES/DIR2: error: FILES\\DIR2: missing, so the run stops here with \"File not found\"; "
       "create it, or correct "
       "the listing prefix on BEX.CFG line 5\n"
       "FILES/DIR3:3: warning: FILES\\DIR3: the line ends are LF only, so the run reads 2 lines as "
       "this one; convert "
       "the file with unix2dos FILES/DIR3 (Debian package dos2unix)\n"
       "FILES/DIR1.HED: note: FILES\\DIR1.HED: Files 1, K-Bytes 2\n"
       "FILES/DIR3.HED: note: FILES\\DIR3.HED: not written until the stop at FILES\\DIR2 is "
       "mended\n",
       1},
      {"a stop at the first of four: the rest named once",
       {{"BEX.CFG", "4\r\nA\r\nB\r\nC\r\nD\r\nFILES\\\r\nH\r\nN\r\n" + CODES},
        {"FILES/DIR1", "ONE.ZIP         1E999\r\n"},
        {"FILES/DIR2", CLEAN_LISTING},
        {"FILES/DIR3", CLEAN_LISTING},
        {"FILES/DIR4", CLEAN_LISTING}},
       "",
       "FILES/DIR1:1: error: FILES\\DIR1: the size columns \"  1E999\" stop the run here with "
       "\"Overflow\"; write the "
       "size as a plain number of bytes\n"
       "FILES/DIR2.HED: note: FILES\\DIR2.HED to FILES\\DIR4.HED: not written until the stop at "
       "line 1 of FILES\\DIR1 is mended\n",
       1},
      {"a header file name that breaks the name rules",
       {{"BEX.CFG", "10\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nAREA\r\nH\r\nN\r\n" + CODES},
        {"AREADIR1", ""},
        {"AREADIR2", ""},
        {"AREADIR3", ""},
        {"AREADIR4", ""},
        {"AREADIR5", ""},
        {"AREADIR6", ""},
        {"AREADIR7", ""},
        {"AREADIR8", ""},
        {"AREADIR9", ""},
        {"AREADIR1.0", ""}},
       "",
       "BEX.CFG:12: error: AREADIR10.HED: breaks the DOS name rules (the part \"AREADIR10.HED\" "
       "has more than 8 "
       "characters before its dot), so the run stops here with \"Bad file name\"; shorten the "
       "listing prefix on BEX.CFG line 12 to parts of at most 8 characters, a dot and 3\n"
       "AREADIR1.HED: note: AREADIR1.HED: Files 0, K-Bytes 0\n"
       "AREADIR2.HED: note: AREADIR2.HED: Files 0, K-Bytes 0\n"
       "AREADIR3.HED: note: AREADIR3.HED: Files 0, K-Bytes 0\n"
       "AREADIR4.HED: note: AREADIR4.HED: Files 0, K-Bytes 0\n"
       "AREADIR5.HED: note: AREADIR5.HED: Files 0, K-Bytes 0\n"
       "AREADIR6.HED: note: AREADIR6.HED: Files 0, K-Bytes 0\n"
       "AREADIR7.HED: note: AREADIR7.HED: Files 0, K-Bytes 0\n"
       "AREADIR8.HED: note: AREADIR8.HED: Files 0, K-Bytes 0\n"
       "AREADIR9.HED: note: AREADIR9.HED: Files 0, K-Bytes 0\n",
       1},
      {"a bad character in the prefix",
       {{"BEX.CFG", "1\r\nT\r\nFI+LES\\\r\nH\r\nN\r\n" + CODES}},
       "",
       "BEX.CFG:3: error: FI+LES\\DIR1: breaks the DOS name rules (the character \"+\" (0x2B) is "
       "not allowed), so "
       "the run stops here with \"Bad file name\"; shorten the listing prefix on BEX.CFG line 3 to "
       "parts of at most 8 characters, a dot and 3\n",
       1},
      {"a drive without a mapping, absolute",
       {{"BEX.CFG", "1\r\nT\r\nQ:\\FILES\\\r\nH\r\nN\r\n" + CODES}},
       "",
       "BEX.CFG:3: error: Q:\\FILES\\DIR1: drive Q: has no mapping, so the run stops here with "
       "\"Path not found\"; "
       "set BEX_DRIVE_Q to the folder that Q: stands for (BEX_DRIVE_Q=/srv/bbs bex60 --check)\n",
       1},
      {"a drive without a mapping, relative",
       {{"BEX.CFG", "1\r\nT\r\nQ:FILES\\\r\nH\r\nN\r\n" + CODES}},
       "",
       "BEX.CFG:3: error: Q:FILES\\DIR1: drive Q: has no mapping, so the run stops here with "
       "\"Device unavailable\"; "
       "set BEX_DRIVE_Q to the folder that Q: stands for (BEX_DRIVE_Q=/srv/bbs bex60 --check)\n",
       1},
      {"line 1 not a whole number",
       {{"BEX.CFG", "1.6\r\nA\r\nB\r\n\r\nH\r\nN\r\n" + CODES}, {"DIR1", ""}, {"DIR2", ""}},
       "",
       "BEX.CFG:1: warning: BEX.CFG: \"1.6\" is not a whole number of directories, so the run "
       "takes N = 2; write the "
       "number of directories, 0 to 151, on line 1\n"
       "DIR1.HED: note: DIR1.HED: Files 0, K-Bytes 0\n"
       "DIR2.HED: note: DIR2.HED: Files 0, K-Bytes 0\n",
       1},
      {"line 1 a word",
       {{"BEX.CFG", "none\r\n"}},
       "",
       "BEX.CFG:1: warning: BEX.CFG: \"none\" is not a whole number of directories, so the run "
       "takes N = 0 and "
       "writes nothing; write the number of directories, 0 to 151, on line 1\n"
       "BEX.CFG:5: note: BEX.CFG: the file ends before the frame, emblem, heading, value and label "
       "colour codes, "
       "so the template's blanks stay in their places; add the lines if colours are meant\n",
       1},
      {"line 1 over 151",
       {{"BEX.CFG", "152\r\n"}},
       "",
       "BEX.CFG:1: error: BEX.CFG: \"152\" stops the run with \"Subscript out of range\" before "
       "any directory; "
       "write the number of directories, 0 to 151, on line 1\n",
       1},
      {"line 1 negative",
       {{"BEX.CFG", "-1\r\n"}},
       "",
       "BEX.CFG:1: error: BEX.CFG: \"-1\" stops the run with \"Subscript out of range\" before any "
       "directory; "
       "write the number of directories, 0 to 151, on line 1\n",
       1},
      {"line 1 past the 16-bit range",
       {{"BEX.CFG", "40000\r\n"}},
       "",
       "BEX.CFG:1: error: BEX.CFG: \"40000\" stops the run with \"Overflow\" before any directory; "
       "write the "
       "number of directories, 0 to 151, on line 1\n",
       1},
      {"a line that stops the run",
       {{"BEX.CFG", CLEAN_CONFIG},
        {"FILES/DIR1", "% x\r\n" + std::string(40000, 'A') + "\r\nB\r\n"}},
       "",
       "FILES/DIR1:2: error: FILES\\DIR1: a line of 40000 bytes, so the run stops here with "
       "\"Illegal function call\" "
       "(a line holds at most 32,766); break it into shorter lines\n",
       1},
      {"a Ctrl-Z before the end",
       {{"BEX.CFG", CLEAN_CONFIG}, {"FILES/DIR1", CLEAN_LISTING + "\x1AONE.ZIP         1500\r\n"}},
       "",
       "FILES/DIR1:3: warning: FILES\\DIR1: a Ctrl-Z, where the run's reading ends: nothing after "
       "it is read; remove "
       "it\n"
       "FILES/DIR1.HED: note: FILES\\DIR1.HED: Files 1, K-Bytes 2\n",
       1},
      {"NUL bytes of UTF-16",
       {{"BEX.CFG", CLEAN_CONFIG}, {"FILES/DIR1", "\xFF\xFE%\0 \0x\0\r\0\n\0A\0\r\0\n\0"s}},
       "",
       "FILES/DIR1:1: note: FILES\\DIR1: 3 entry lines whose size columns 15 to 21 hold no number, "
       "each counted as 0 "
       "bytes (the first here); put the size in columns 15 to 21 where it should count\n"
       "FILES/DIR1:1: warning: FILES\\DIR1: NUL bytes in 3 lines from here, which the run drops "
       "(UTF-16 files and "
       "byte-order marks bring them); save the file as CP437 text (iconv -f UTF-16 -t "
       "CP437//TRANSLIT)\n"
       "FILES/DIR1:2: warning: FILES\\DIR1: a LF without a CR before it, which the run keeps in "
       "the line; convert the "
       "file with unix2dos FILES/DIR1 (Debian package dos2unix)\n"
       "FILES/DIR1.HED: note: FILES\\DIR1.HED: Files 3, K-Bytes 0\n",
       1},
      {"a UTF-8 byte-order mark",
       {{"BEX.CFG", CLEAN_CONFIG}, {"FILES/DIR1", "\xEF\xBB\xBF" + CLEAN_LISTING}},
       "",
       "FILES/DIR1:1: warning: FILES\\DIR1: starts with a UTF-8 byte-order mark, which the run "
       "reads as the three "
       "characters \"ï»¿\" of line 1; save the file without it\n"
       "FILES/DIR1:1: note: FILES\\DIR1: 1 entry line whose size columns 15 to 21 hold no number, "
       "counted as 0 "
       "bytes; put the size in columns 15 to 21 where it should count\n"
       "FILES/DIR1.HED: note: FILES\\DIR1.HED: Files 2, K-Bytes 2\n",
       1},
      {"a size the run cannot take",
       {{"BEX.CFG", CLEAN_CONFIG}, {"FILES/DIR1", "ONE.ZIP       1.5%   \r\n"}},
       "",
       "FILES/DIR1:1: error: FILES\\DIR1: the size columns \"1.5%   \" stop the run here with "
       "\"Type mismatch\"; "
       "write the size as a plain number of bytes\n",
       1},
      {"UTF-8 in a title and a heading",
       {{"BEX.CFG", "1\r\nCaf\xC3\xA9\r\nFILES\\\r\nNa\xC3\xAFve\r\nN\r\n" + CODES},
        {"FILES/DIR1", CLEAN_LISTING}},
       "",
       "BEX.CFG:2: note: BEX.CFG: the title is UTF-8 text, which the header shows byte by byte as "
       "CP437 "
       "characters (\"Caf├⌐\"); convert the file with iconv -f UTF-8 -t CP437//TRANSLIT BEX.CFG "
       ">BEX.NEW, then rename BEX.NEW (without //TRANSLIT iconv stops at the first character CP437 "
       "lacks)\n"
       "BEX.CFG:4: note: BEX.CFG: the heading is UTF-8 text, which the header shows byte by byte "
       "as CP437 "
       "characters (\"Na├»ve\"); convert the file with iconv -f UTF-8 -t CP437//TRANSLIT BEX.CFG "
       ">BEX.NEW, then rename BEX.NEW (without //TRANSLIT iconv stops at the first character CP437 "
       "lacks)\n"
       "FILES/DIR1.HED: note: FILES\\DIR1.HED: Files 1, K-Bytes 2\n",
       0},
      {"texts longer than their fields",
       {{"BEX.CFG", "1\r\n" + std::string(40, 't') + "\r\nFILES\\\r\n" + std::string(35, 'h') +
                        "\r\n" + std::string(15, 'n') + "\r\n" + CODES},
        {"FILES/DIR1", CLEAN_LISTING}},
       "",
       "BEX.CFG:2: note: BEX.CFG: the title has 40 characters; the header keeps the first 36 "
       "(\"tttttttttttttttttttttttttttttttttttt\")\n"
       "BEX.CFG:4: note: BEX.CFG: the heading has 35 characters; the header keeps the first 34 "
       "(\"hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh\")\n"
       "BEX.CFG:5: note: BEX.CFG: the second heading has 15 characters; the header keeps the first "
       "14 "
       "(\"nnnnnnnnnnnnnn\")\n"
       "FILES/DIR1.HED: note: FILES\\DIR1.HED: Files 1, K-Bytes 2\n",
       0},
      {"a colour code of another form",
       {{"BEX.CFG", "1\r\nT\r\nFILES\\\r\nH\r\nN\r\n@X1F\r\n#4E\r\n@X0B\r\n@XGE\r\n@X07\r\n"},
        {"FILES/DIR1", CLEAN_LISTING}},
       "",
       "BEX.CFG:7: note: BEX.CFG: the emblem colour code \"#4E\" is not \"@X\" and two hex digits; "
       "the run places "
       "it as it stands (codes are never interpreted, so this may be intended)\n"
       "BEX.CFG:9: note: BEX.CFG: the value colour code \"@XGE\" is not \"@X\" and two hex digits; "
       "the run places "
       "it as it stands (codes are never interpreted, so this may be intended)\n"
       "FILES/DIR1.HED: note: FILES\\DIR1.HED: Files 1, K-Bytes 2\n",
       0},
      {"colour codes missing at the end",
       {{"BEX.CFG", "1\r\nT\r\nFILES\\\r\nH\r\nN\r\n@X1F\r\n@X4E\r\n"},
        {"FILES/DIR1", CLEAN_LISTING}},
       "",
       "BEX.CFG:8: note: BEX.CFG: the file ends before the heading, value and label colour codes, "
       "so the "
       "template's blanks stay in their places; add the lines if colours are meant\n"
       "FILES/DIR1.HED: note: FILES\\DIR1.HED: Files 1, K-Bytes 2\n",
       0},
      {"entry lines without a size",
       {{"BEX.CFG", CLEAN_CONFIG},
        {"FILES/DIR1", CLEAN_LISTING + "TWO.ZIP       offline\r\nTHREE\r\n"}},
       "",
       "FILES/DIR1:3: note: FILES\\DIR1: 2 entry lines whose size columns 15 to 21 hold no number "
       "(\"offline\"), "
       "each counted as 0 bytes (the first here); put the size in columns 15 to 21 where it should "
       "count\n"
       "FILES/DIR1.HED: note: FILES\\DIR1.HED: Files 3, K-Bytes 2\n",
       0},
  };
  // Lines 11 to 160 of BEX.CFG, which nothing uses: the last lines the run reads.
  std::string notes;
  for (int line = 11; line <= 160; ++line) notes += "note " + std::to_string(line) + "\r\n";
  const Case after_the_last_line[] = {
      {"lines after line 160, a Ctrl-Z and a line too long among them",
       {{"BEX.CFG", CLEAN_CONFIG + notes + "more\r\n\x1A" + std::string(40000, 'x') + "\r\n"},
        {"FILES/DIR1", CLEAN_LISTING}},
       "",
       "BEX.CFG:161: note: BEX.CFG: the run reads 160 lines and no more: this line and all after "
       "it are never "
       "read\n" +
           CLEAN_FIGURES,
       0},
      {"a Ctrl-Z right after line 160",
       {{"BEX.CFG", CLEAN_CONFIG + notes + "\x1A" + "more\r\n"}, {"FILES/DIR1", CLEAN_LISTING}},
       "",
       CLEAN_FIGURES,
       0},
      {"a Ctrl-Z in line 160",
       {{"BEX.CFG", CLEAN_CONFIG + notes.substr(0, notes.size() - 2) + "\x1A" + "more\r\n"},
        {"FILES/DIR1", CLEAN_LISTING}},
       "",
       "BEX.CFG:160: warning: BEX.CFG: a Ctrl-Z, where the run's reading ends: nothing after it is "
       "read; remove "
       "it\n" +
           CLEAN_FIGURES,
       1},
  };
  // EXPECT is used in both loops, not ASSERT, so one failing case does not hide the cases after
  // it; the trace names the case in each failure.
  for (const Case& c : after_the_last_line) {
    SCOPED_TRACE(c.what);
    fresh();
    set_up(c);
    const RunResult result = run_program(program(), root, with_args({"--check"}));
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.exit_code, c.exit_code);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    set_up(c);
    // Taken after set_up(), so the collection itself is the state compared against, and before the
    // program starts, so that anything the check creates, changes or removes shows up as a
    // difference.
    const auto before = folder_snapshot(root);
    const RunResult result = run_program(program(), root, with_args({"--check"}));
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(folder_snapshot(root), before);
  }
}

// 20 MB of lines after line 160, which the run never reads: --check and --show read no more of
// them than the run, and work within the address space the run works in.
TEST_P(Check, BexCfgReadOnlyAsFarAsTheRunReadsIt) {
  // AddressSanitizer reserves far more address space for its shadow memory than the limit set
  // below, so a program built with it could not start under that limit. GTEST_SKIP returns from
  // the test at once.
  if (ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer's shadow memory needs no limit";
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit (util-linux) is missing";
  std::string config = CLEAN_CONFIG;
  for (int line = 11; line <= 160; ++line) config += "note\r\n";
  // 200,000 lines of 101 bytes make 20,200,000 bytes, more than the 16,777,216 bytes of address
  // space allowed below. A program that loaded the whole file could not do its work under the
  // limit.
  for (int line = 0; line < 200'000; ++line) config += std::string(99, 'x') + "\r\n";
  // The closing Ctrl-Z is a second probe: inside the lines that are read it would bring a warning
  // and exit code 1, so the single note and the exit code 0 expected below show that it was not
  // reached.
  write_file(at("BEX.CFG"), config + "\x1A");
  fs::create_directories(at("FILES"));
  write_file(at("FILES/DIR1"), CLEAN_LISTING);
  RunOptions limited;
  limited.fixed_date = false;
  // prlimit takes --as in bytes and then starts the program under that limit on its whole address
  // space, code and libraries included, not on its heap alone.
  limited.prefix = {"prlimit", "--as=" + std::to_string(16 * 1024 * 1024)};
  // The plain run comes first to show that the limit leaves room for the run itself. If it failed
  // here, the results of --check and --show under the same limit would say nothing, hence the
  // ASSERT on its exit code.
  const RunResult run = run_program(program(), root, limited);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  limited.args = {"--check"};
  const RunResult check = run_program(program(), root, limited);
  EXPECT_EQ(check.out,
            "BEX.CFG:161: note: BEX.CFG: the run reads 160 lines and no more: this line and all "
            "after it are "
            "never read\n" +
                CLEAN_FIGURES);
  EXPECT_EQ(check.exit_code, 0);
  limited.args = {"--show"};
  const RunResult show = run_program(program(), root, limited);
  EXPECT_EQ(show.exit_code, 0);
  // The same --show without the limit is the reference: output that was cut short or changed for
  // want of memory would differ from it.
  EXPECT_EQ(show.out, run_program(program(), root, with_args({"--show"})).out);
}

// Bool() gives false and true, so each Check test runs twice. Instantiation is resolved when the
// tests are registered at start-up, so the Check tests further down in the file are covered by
// this one line and need no other.
INSTANTIATE_TEST_SUITE_P(BothPrograms, Check, ::testing::Bool());

}  // namespace

namespace {

TEST_P(Check, ExampleCollectionGivesNotesOnly) {
  // As root already exists, the recursive copy puts the contents of the example folder straight
  // into it, with BEX.CFG at the top.
  fs::copy(std::string(EXAMPLES_PATH) + "/collection", root, fs::copy_options::recursive);
  const auto before = folder_snapshot(root);
  const RunResult result = run_program(program(), root, with_args({"--check"}));
  // Entries whose size columns hold text still count as files, with 0 bytes, and they are notes
  // only, so the exit code stays 0. Numbers of a thousand and more are shown with a comma, as in
  // 1,449.
  EXPECT_EQ(
      result.out,
      "FILES/DIR2:7: note: FILES\\DIR2: 1 entry line whose size columns 15 to 21 hold no number "
      "(\"offline\"), counted as 0 bytes; put the size in columns 15 to 21 where it should "
      "count\n"
      "FILES/DIR4:7: note: FILES\\DIR4: 1 entry line whose size columns 15 to 21 hold no number "
      "(\"y and "
      "e\"), counted as 0 bytes; put the size in columns 15 to 21 where it should count\n"
      "FILES/DIR1.HED: note: FILES\\DIR1.HED: Files 4, K-Bytes 224\n"
      "FILES/DIR2.HED: note: FILES\\DIR2.HED: Files 6, K-Bytes 1,449\n"
      "FILES/DIR3.HED: note: FILES\\DIR3.HED: Files 0, K-Bytes 0\n"
      "FILES/DIR4.HED: note: FILES\\DIR4.HED: Files 6, K-Bytes 1,239\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(folder_snapshot(root), before);
}

// A collection so deep that its listing's full name passes 128 characters, while BEX.CFG
// still fits: the check names the drive setting, and with it the check is clean.
TEST_P(Check, DeepCollectionAndTheDriveThatShortensIt) {
  // The aim is a path of 116 characters after its first slash. With "C:\" before it, the listing's
  // name is 3 + 116 + 11 for "\FILES\DIR1" = 130 characters, over the limit of 128, while
  // BEX.CFG's is 3 + 116 + 8 = 127 and still fits. A much shorter or longer path would no longer
  // separate the two.
  std::string folder = root;
  // The working directory as the current directory of drive C: 116 characters.
  while (folder.size() - 1 < 116) {
    // The characters left for the next folder name once its slash is counted. The loop condition
    // keeps at least one character free, so the unsigned subtraction does not go below zero.
    const std::size_t room = 116 - (folder.size() - 1) - 1;
    // Names have at most 8 characters, as DOS names allow. With 9 left, a name of 8 would leave
    // one character, which the next slash would use up, ending the path in an empty name. Taking 7
    // leaves room for "/D" and ends at exactly 116.
    folder += "/" + std::string(std::min<std::size_t>(8, room == 9 ? 7 : room), 'D');
  }
  fs::create_directories(folder + "/FILES");
  write_file(folder + "/BEX.CFG", CLEAN_CONFIG);
  write_file(folder + "/FILES/DIR1", CLEAN_LISTING);
  // The snapshot covers root, not only the deep folder, so a file written anywhere along the path
  // would show too.
  const auto before = folder_snapshot(root);
  const RunResult deep = run_program(program(), folder, with_args({"--check"}));
  // The advice holds the real folder, so the expected text is put together at run time. The 13
  // characters it promises are those of D:\FILES\DIR1.
  EXPECT_EQ(deep.out,
            "FILES/DIR1: error: FILES\\DIR1: the full name has 130 characters, over 128, so the "
            "run stops "
            "here with \"Bad file name\"; give the collection a drive of its own: "
            "BEX_DRIVE_D=" +
                folder + " (the name is then D:\\FILES\\DIR1, 13 characters)\n");
  EXPECT_EQ(deep.exit_code, 1);
  // Follows the advice just printed by setting BEX_DRIVE_D to the collection's folder. The output
  // must then be the clean figures, still with the name FILES\DIR1.HED and without a drive letter.
  const RunResult mapped =
      run_program(program(), folder, with_args({"--check"}, {"BEX_DRIVE_D=" + folder}));
  EXPECT_EQ(mapped.out, CLEAN_FIGURES);
  EXPECT_EQ(mapped.exit_code, 0);
  EXPECT_EQ(folder_snapshot(root), before);
}

// Each finding names what is really wrong, and its remedy works when pasted: one small
// collection for each cause.
TEST_P(Check, AdviceThatFitsTheCause) {
  // BEX.CFG's own full name over 128 characters: the drive setting, as for a listing.
  std::string folder = root;
  while (folder.size() - 1 < 125) folder += "/DDDDDDD";
  // The loop above adds 8 characters at a time and may go too far. The cut leaves 125 after the
  // first slash, and 3 + 125 + 8 = 136 characters is the length of BEX.CFG's full name in the
  // expected message.
  folder.resize(126);
  fs::create_directories(folder);
  write_file(folder + "/BEX.CFG", CLEAN_CONFIG);
  RunResult result = run_program(program(), folder, with_args({"--check"}));
  // Since BEX.CFG itself cannot be opened, the run's own report follows the check's line, as it
  // does where BEX.CFG is missing.
  EXPECT_EQ(result.out,
            "BEX.CFG: error: BEX.CFG: the full name has 136 characters, over 128, so the run stops "
            "at once with "
            "\"Bad file name\"; give the collection a drive of its own: BEX_DRIVE_D=" +
                folder + " (the name is then D:\\BEX.CFG, 10 characters)\n" +
                exact_report("Bad file name", x(), "0021:0007"));
  EXPECT_EQ(result.exit_code, 1);

  // A listing with LF line ends whose lines together pass 32 KB.
  fresh();
  write_file(at("BEX.CFG"), CLEAN_CONFIG);
  fs::create_directories(at("FILES"));
  std::string lf_listing;
  // LFs stay in the line, so the three pieces of 20,001 bytes are read as one line of 60,003. Each
  // piece alone is below the 32,766 bytes a line may hold, which is why the remedy here is to
  // convert the line ends.
  for (int line = 0; line < 3; ++line) lf_listing += std::string(20000, 'A') + "\n";
  write_file(at("FILES/DIR1"), lf_listing);
  result = run_program(program(), root, with_args({"--check"}));
  EXPECT_EQ(result.out,
            "FILES/DIR1:1: warning: FILES\\DIR1: the line ends are LF only, so the run reads 3 "
            "lines as this one; "
            "convert the file with unix2dos FILES/DIR1 (Debian package dos2unix)\n"
            "FILES/DIR1:1: error: FILES\\DIR1: a line of 60003 bytes, so the run stops here with "
            "\"Illegal function "
            "call\" (a line holds at most 32,766); converting the LF line ends makes it 3 lines "
            "that fit\n");
  EXPECT_EQ(result.exit_code, 1);
  // Each of its lines over 32 KB as well.
  write_file(at("FILES/DIR1"), std::string(40000, 'A') + "\n" + std::string(40000, 'B') + "\n");
  // Two pieces of 40,001 bytes make 80,002. Each would still be too long after a conversion, so
  // the error has to advise shorter lines this time, although the warning about LF line ends stays
  // the same.
  result = run_program(program(), root, with_args({"--check"}));
  EXPECT_EQ(result.out,
            "FILES/DIR1:1: warning: FILES\\DIR1: the line ends are LF only, so the run reads 2 "
            "lines as this one; "
            "convert the file with unix2dos FILES/DIR1 (Debian package dos2unix)\n"
            "FILES/DIR1:1: error: FILES\\DIR1: a line of 80002 bytes, so the run stops here with "
            "\"Illegal function "
            "call\" (a line holds at most 32,766); break it into shorter lines\n");
}

// Links the run will not follow to the end: each names the link and what is wrong with it.
TEST_P(Check, AdviceOnLinks) {
  // A link at one place in an otherwise clean collection. It is expected to stop the run, so every
  // case ends with exit code 1 and the struct has no field for it.
  struct LinkCase {
    const char* what;
    std::string path;    // the link, from the collection's folder
    // A relative target counts from the folder the link is in: "../LISTING" in FILES leads to
    // LISTING at the top, "NOPE/X.HED" leads into FILES/NOPE, and "DIR1.HED" under that same name
    // leads to itself and makes the loop.
    std::string target;  // as the link holds it
    bool stranger;       // owned by uid 65534, in a folder of root's
    std::string expected;
  };
  const LinkCase cases[] = {
      {"a header that is a dangling link into a folder that does not exist", "FILES/DIR1.HED",
       "NOPE/X.HED", false,
       "FILES/DIR1.HED: error: FILES\\DIR1.HED: a link leads into FILES/NOPE, a folder that does "
       "not exist, so the run "
       "stops here with \"Path not found\"; create it (mkdir -p FILES/NOPE) or mend the link\n"},
      {"a header that is a loop of links", "FILES/DIR1.HED", "DIR1.HED", false,
       "FILES/DIR1.HED: error: FILES\\DIR1.HED: the links from FILES/DIR1.HED go round in a loop, "
       "so the run stops here "
       "with \"Path not found\"; mend or remove the link FILES/DIR1.HED\n"},
      {"a listing that is a stranger's link", "FILES/DIR1", "../LISTING", true,
       "FILES/DIR1: error: FILES\\DIR1: FILES/DIR1 is a link of user 65534, who is neither the "
       "run's user, root nor "
       "its folder's owner: the link rule does not follow it, so the run stops here with "
       "\"Path/File access error\"; put what it points to there instead, or have the folder's "
       "owner make the link\n"},
      {"a header that is a stranger's link", "FILES/DIR1.HED", "../OLD.HED", true,
       "FILES/DIR1.HED: error: FILES\\DIR1.HED: FILES/DIR1.HED is a link of user 65534, who is "
       "neither the run's user, "
       "root nor its folder's owner: the link rule does not follow it, so the run stops here "
       "with \"Path/File access error\"; put what it points to there instead, or have the "
       "folder's owner make the link\n"},
      {"COUNT that is a stranger's link", "COUNT", "OLD.HED", true,
       "COUNT: error: COUNT: COUNT is a link of user 65534, who is neither the run's user, root "
       "nor its "
       "folder's owner: the link rule does not follow it, so the run stops at the first "
       "directory with \"Path/File access error\"; put what it points to there instead, or have "
       "the folder's owner make the link\n"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root may give a link to another user. Without root just these cases are passed over
    // with continue, since GTEST_SKIP would leave the whole test and drop the remaining cases too.
    if (c.stranger && geteuid() != 0) {
      std::cout << "skipped \"" << c.what << "\": a link of another user needs root to make\n";
      continue;
    }
    fresh();
    write_file(at("BEX.CFG"), CLEAN_CONFIG);
    fs::create_directories(at("FILES"));
    // The targets of the stranger's links exist and are ordinary files, so the refusal in those
    // cases can only come from who owns the link, not from a target that is absent.
    write_file(at("LISTING"), CLEAN_LISTING);
    write_file(at("OLD.HED"), "old");
    // Where the link itself is to be FILES/DIR1, no file may stand there, or symlink() would fail
    // because the name is taken.
    if (c.path != "FILES/DIR1") write_file(at("FILES/DIR1"), CLEAN_LISTING);
    ASSERT_EQ(symlink(c.target.c_str(), at(c.path).c_str()), 0);
    if (c.stranger) {
      // lchown changes the owner of the link. chown would follow it and change the target, and the
      // link would still belong to the run's own user.
      ASSERT_EQ(lchown(at(c.path).c_str(), 65534, 65534), 0);
    }
    const auto before = folder_snapshot(root);
    const RunResult result = run_program(program(), root, with_args({"--check"}));
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(folder_snapshot(root), before);
  }
}

// Refusals that only permission bits give, so run as uid 65534 (as root) or as the user itself.
TEST_P(Check, AdviceOnPermissions) {
  RunOptions options = with_args({"--check"});
  options.fixed_date = false;
  // Root passes over permission bits, so under root the refusals expected here would not happen.
  // The program is then started as uid 65534 instead; any other user is tested as itself.
  const bool switch_user = geteuid() == 0;
  const std::string checker = switch_user ? program_for_any_user(program()) : program();
  // Besides the user and group, root's supplementary groups are dropped, as access through one of
  // them could undo the refusal.
  if (switch_user) options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  struct PermissionCase {
    const char* what;
    std::string path;
    std::string expected;
  };
  // Each path is the item that loses all its mode bits: the folder FILES, which can then not be
  // searched for DIR1, or BEX.CFG, where the run's own report is expected after the check's line.
  const PermissionCase cases[] = {
      {"a listing whose folder is mode 000", "FILES",
       "FILES/DIR1: error: FILES\\DIR1: its folder FILES may not be searched, so the run stops "
       "here with "
       "\"Path/File access error\"; make it searchable (chmod a+x FILES)\n"},
      {"a BEX.CFG that cannot be read", "BEX.CFG",
       "BEX.CFG: error: BEX.CFG: cannot be read, so the run stops with \"Path/File access error\" "
       "before it "
       "writes anything; make it readable (chmod a+r BEX.CFG)\n" +
           exact_report("Path/File access error", x(), "0021:0001")},
  };
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    write_file(at("BEX.CFG"), CLEAN_CONFIG);
    fs::create_directories(at("FILES"));
    write_file(at("FILES/DIR1"), CLEAN_LISTING);
    // The checking user has to own the collection, as it does when the test runs without root, so
    // that both ways meet the same owner bits. The iterator gives the items below root but not
    // root itself, which therefore gets its own chown.
    if (switch_user) {
      for (const auto& item : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(lchown(item.path().c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
    }
    // Last step before the run: with FILES at mode 000, a test running without root could no
    // longer write the listing into it.
    chmod(at(c.path).c_str(), 0);
    const RunResult result = run_program(checker, root, options);
    // Set back before the results are compared. A user without root could not clear a folder of
    // mode 000, and the next fresh() or the end of the test has to be able to.
    chmod(at(c.path).c_str(), 0755);
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.exit_code, 1);
  }
}

// Every line in the form compilers use, at the host path as the disk spells it, so that vim's
// quickfix list (where vim is installed) takes the points with lines and nothing else.
TEST_P(Check, EditorsTakeTheLines) {
  fs::copy(std::string(EXAMPLES_PATH) + "/collection", root, fs::copy_options::recursive);
  // The disk now holds other spellings than BEX.CFG and the DOS names use. The expected lines
  // start with the disk's spelling, files/dir2, and go on with the upper-case FILES\DIR2, so a
  // mix-up of the two would show.
  fs::rename(at("FILES"), at("files"));
  fs::rename(at("files/DIR2"), at("files/dir2"));
  fs::rename(at("BEX.CFG"), at("bex.cfg"));
  // Replaces an example listing with one that has LF ends only. It is read as one line starting
  // with %, so DIR3 keeps its 0 files, but the warning turns the exit code from 0 to 1 and gives
  // the editor a third point.
  write_file(at("files/DIR3"), "% Area 3\nX\n");
  const RunResult result = run_program(program(), root, with_args({"--check"}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            "files/dir2:7: note: FILES\\DIR2: 1 entry line whose size columns 15 to 21 hold no "
            "number (\"offline\"), counted as 0 bytes; put the size in columns 15 to 21 where it "
            "should count\n"
            "files/DIR3:1: warning: FILES\\DIR3: the line ends are LF only, so the run reads 2 "
            "lines as this one; convert the file with unix2dos files/DIR3 (Debian package "
            "dos2unix)\n"
            "files/DIR4:7: note: FILES\\DIR4: 1 entry line whose size columns 15 to 21 hold no "
            "number (\"y and e\"), counted as 0 bytes; put the size in columns 15 to 21 where it "
            "should count\n"
            "files/DIR1.HED: note: FILES\\DIR1.HED: Files 4, K-Bytes 224\n"
            "files/DIR2.HED: note: FILES\\DIR2.HED: Files 6, K-Bytes 1,449\n"
            "files/DIR3.HED: note: FILES\\DIR3.HED: Files 0, K-Bytes 0\n"
            "files/DIR4.HED: note: FILES\\DIR4.HED: Files 6, K-Bytes 1,239\n");
  // A path without colons that does not start with a blank, perhaps a line number, a severity,
  // then text. regex_match needs the whole line to fit, so "files/dir2:7: note: ..." and
  // "files/DIR1.HED: note: ..." both pass, while a line with no severity would not.
  const std::regex gnu_form("[^: ][^:]*(:[0-9]+)?: (error|warning|note): [^ ].*");
  std::size_t start = 0;
  for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = result.out.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, gnu_form)) << line;
  }
  // The exit status tells whether vim can be started. Its check is the last part of the test, so
  // returning here leaves out nothing else.
  if (std::system("vim --version >/dev/null 2>&1") != 0) {
    std::cout << "vim is not installed: its quickfix list is not tried\n";
    return;
  }
  write_file(at("out"), result.out);
  const std::string taken = at("taken");
  // vim starts without user settings, so its built-in error format reads the file "out". The
  // entries it marks valid are written to "taken" as path and line. The cd makes both names
  // relative to root, and the paths in the messages resolve there too.
  const std::string script =
      "cd '" + root +
      "' && vim -es -N -u NONE -i NONE -c 'cfile out' -c \"call writefile(map("
      "filter(getqflist(), 'v:val.valid'), {_, e -> bufname(e.bufnr) . ':' . e.lnum}), 'taken')\" "
      "-c 'qa!' </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(script.c_str()), 0);
  // Of the seven lines of output, the three that carry a line number become entries, while the
  // four lines about .HED files are not taken.
  EXPECT_EQ(read_file(taken), "files/dir2:7\nfiles/DIR3:1\nfiles/DIR4:7\n");
}

// --format=json: every line one JSON object, read back by a JSON parser and compared whole.
class CheckJson : public Check {
 protected:
  // Cuts the output at each LF and parses every piece by itself. parse() throws on anything that
  // is not one complete JSON value, which fails the test, so plain text among the lines cannot
  // pass unnoticed.
  std::vector<nlohmann::json> objects(const std::string& out) const {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
    }
    // After the loop start stands behind the last LF, which equals the size only if the output
    // ends with one. Empty output passes here and gives an empty list, so callers have to compare
    // the contents or the number of objects.
    EXPECT_EQ(start, out.size()) << "a last line without its line end";
    return lines;
  }
  // Runs the check in the current root and holds its exit code, then hands back the parsed lines.
  // A wrong exit code does not end the test, so the objects are still compared.
  std::vector<nlohmann::json> checked(int exit_code) const {
    const RunResult result = run_program(program(), root, with_args({"--check", "--format=json"}));
    EXPECT_EQ(result.exit_code, exit_code) << result.out;
    return objects(result.out);
  }
};

TEST_P(CheckJson, PointsFiguresAndTheStop) {
  using nlohmann::json;
  fs::copy(std::string(EXAMPLES_PATH) + "/collection", root, fs::copy_options::recursive);
  const std::string remedy = "put the size in columns 15 to 21 where it should count";
  // The counts appear twice: as numbers for programs and as the text the header shows, so 1449
  // goes with "1,449". files_text is built with to_string, which is right only for counts below
  // 1000.
  const auto header = [](const std::string& n, int files, int kbytes, const std::string& text) {
    return json{{"kind", "header"},
                {"file", "FILES/DIR" + n + ".HED"},
                {"name", "FILES\\DIR" + n + ".HED"},
                {"files", files},
                {"kbytes", kbytes},
                {"files_text", std::to_string(files)},
                {"kbytes_text", text}};
  };
  // The listing as the disk spells it: the host path, the DOS name beside it.
  fs::rename(at("FILES/DIR2"), at("FILES/dir2"));
  // Objects are compared by keys and values, so the order of keys within a line does not matter,
  // but the order of the lines does. The remedy, which the plain form joins to the message with a
  // semicolon, has its own key here. Nothing stops this run, so there is no object of kind "stop".
  EXPECT_EQ(
      checked(0),
      (std::vector<json>{
          {{"kind", "point"},
           {"file", "FILES/dir2"},
           {"line", 7},
           {"severity", "note"},
           {"name", "FILES\\DIR2"},
           {"message",
            "1 entry line whose size columns 15 to 21 hold no number (\"offline\"), counted as 0 "
            "bytes"},
           {"remedy", remedy}},
          {{"kind", "point"},
           {"file", "FILES/DIR4"},
           {"line", 7},
           {"severity", "note"},
           {"name", "FILES\\DIR4"},
           {"message",
            "1 entry line whose size columns 15 to 21 hold no number (\"y and e\"), counted as 0 "
            "bytes"},
           {"remedy", remedy}},
          header("1", 4, 224, "224"),
          header("2", 6, 1449, "1,449"),
          header("3", 0, 0, "0"),
          header("4", 6, 1239, "1,239")}));

  // A title with a quote, a backslash, a control byte and CP437 letters; a stop at line 2 of
  // the first listing of three.
  fresh();
  // Ten characters before the 36 letters t make 46. The header keeps 36, that is the ten and 26 of
  // the letters. The bytes 0x01, 0x82 and 0x94 have to come back as the CP437 characters ☺, é and
  // ö in UTF-8, and the quote and the backslash have to survive the JSON escapes.
  const std::string title = "Say \"\\\x01\x82\x94 " + std::string(36, 't');
  write_file(at("BEX.CFG"), "3\r\n" + title + "\r\nB\r\nC\r\nFILES\\\r\nH\r\nN\r\n" + CODES);
  fs::create_directories(at("FILES"));
  write_file(at("FILES/DIR1"), "% x\r\nONE.ZIP         1E999\r\n");
  write_file(at("FILES/DIR2"), CLEAN_LISTING);
  // The absent DIR3 still gets its error, without a "line" key because it concerns the file as a
  // whole. The stop object repeats the first stop only, here at DIR1, and lists the headers of the
  // later directories as not written. No object of kind "header" is expected, not even for the
  // clean DIR2.
  EXPECT_EQ(checked(1),
            (std::vector<json>{
                {{"kind", "point"},
                 {"file", "BEX.CFG"},
                 {"line", 2},
                 {"severity", "note"},
                 {"name", "BEX.CFG"},
                 {"message",
                  "the title has 46 characters; the header keeps the first 36 (\"Say \"\\☺éö "
                  "tttttttttttttttttttttttttt\")"},
                 {"remedy", ""}},
                {{"kind", "point"},
                 {"file", "FILES/DIR1"},
                 {"line", 2},
                 {"severity", "error"},
                 {"name", "FILES\\DIR1"},
                 {"message", "the size columns \"  1E999\" stop the run here with \"Overflow\""},
                 {"remedy", "write the size as a plain number of bytes"}},
                {{"kind", "point"},
                 {"file", "FILES/DIR3"},
                 {"severity", "error"},
                 {"name", "FILES\\DIR3"},
                 {"message", "missing, so the run stops here with \"File not found\""},
                 {"remedy", "create it, or correct the listing prefix on BEX.CFG line 5"}},
                {{"kind", "stop"},
                 {"file", "FILES/DIR1"},
                 {"line", 2},
                 {"name", "FILES\\DIR1"},
                 {"directory", 1},
                 {"message", "the size columns \"  1E999\" stop the run here with \"Overflow\""},
                 {"not_written", {"FILES\\DIR2.HED", "FILES\\DIR3.HED"}}}}));

  // BEX.CFG missing: the run's report goes into the stop, and nothing but JSON is written.
  fresh();
  const json missing_message =
      "missing, so the run stops with \"File not found\" before it "
      "writes anything";
  // The stop comes before any directory, so its object has neither "line" nor "directory", and
  // "report" holds the run's message alone. The list of unwritten headers is given as
  // json::array(), since an empty pair of braces would be null and not equal an empty list.
  EXPECT_EQ(checked(1), (std::vector<json>{
                            {{"kind", "point"},
                             {"file", "BEX.CFG"},
                             {"severity", "error"},
                             {"name", "BEX.CFG"},
                             {"message", missing_message},
                             {"remedy", "run in the folder that holds the collection's BEX.CFG"}},
                            {{"kind", "stop"},
                             {"file", "BEX.CFG"},
                             {"name", "BEX.CFG"},
                             {"message", missing_message},
                             {"report", "File not found"},
                             {"not_written", json::array()}}}));
}

// A read refused under the check: its lines stay JSON, and the run's report goes into the stop.
TEST_P(CheckJson, AFailureTheCheckMeetsItself) {
  using nlohmann::json;
  fs::copy(std::string(EXAMPLES_PATH) + "/collection", root, fs::copy_options::recursive);
  RunOptions options = with_args({"--check", "--format=json"});
  options.fixed_date = false;
  // The environment names the library that makes input and output fail; the two variables added
  // after it choose the reads, those of DIR2, and the error number, 5, which is EIO on Linux.
  options.env = fixed_date_env(fail_io_library());
  options.env.push_back("BEX_FAIL_READ_SUFFIX=DIR2");
  options.env.push_back("BEX_FAIL_READ_ERRNO=5");
  const RunResult result = run_program(program(), root, options);
  EXPECT_EQ(result.exit_code, 1);
  // Parsing all the lines is a check in itself: whatever was written before the failure has to be
  // JSON too. The ASSERT that follows protects lines.back(), which must not be called on an empty
  // list.
  const std::vector<json> lines = objects(result.out);
  ASSERT_FALSE(lines.empty()) << result.out;
  // This failure is no finding about the collection, so the stop has no file, name or message,
  // only the run's report and an empty list.
  EXPECT_EQ(
      lines.back(),
      (json{{"kind", "stop"}, {"report", "Device I/O error"}, {"not_written", json::array()}}))
      << result.out;
}

// A host path whose bytes are no UTF-8, with controls and quotes, reached through a link.
TEST_P(CheckJson, HostPathsOfAnyBytes) {
  using nlohmann::json;
  // The name holds a byte that is never valid in UTF-8, an escape character, a quote and a
  // backslash, so each way of writing a path has something to get wrong.
  const std::string folder = "a\xff\x1b\"b\\";
  write_file(at("BEX.CFG"), CLEAN_CONFIG);
  fs::create_directory(at(folder));
  // BEX.CFG still says FILES, which is now a link to the odd folder. The host path in the output
  // is the one behind the link, while the DOS name stays FILES\DIR1.
  fs::create_symlink(folder, at("FILES"));
  // LF line ends are chosen because their warning puts the path into a shell command, so the same
  // name is tested there as well.
  write_file(at(folder + "/DIR1"), "% Uploads\nONE.ZIP          1500 03-05-94 One\n");
  const std::vector<json> lines = checked(1);
  ASSERT_EQ(lines.size(), 2U);
  // JSON text has to be UTF-8, so the byte 0xFF comes out as the replacement character U+FFFD,
  // while the escape character, the quote and the backslash come back unchanged after parsing.
  EXPECT_EQ(lines[0]["file"], "a\xef\xbf\xbd\x1b\"b\\/DIR1");
  EXPECT_EQ(lines[0]["line"], 1);
  EXPECT_EQ(lines[0]["severity"], "warning");
  EXPECT_EQ(lines[0]["name"], "FILES\\DIR1");
  // The command has to work when pasted, so it cannot use the replacement character. The $'...'
  // form of the shell gives the exact bytes, with \377 for 0xFF, \e for the escape character and a
  // doubled backslash.
  EXPECT_EQ(lines[0]["remedy"],
            "convert the file with unix2dos $'a\\377\\e\"b\\\\/DIR1' (Debian package dos2unix)");
  EXPECT_EQ(lines[1]["file"], "a\xef\xbf\xbd\x1b\"b\\/DIR1.HED");
  // The plain form escapes the same path for the terminal.
  const RunResult text = run_program(program(), root, with_args({"--check"}));
  // Only the part before the DOS name is compared. Here 0xFF and the escape character are written
  // as \xff and \e, so they cannot act on a terminal, while the quote and the backslash stand as
  // they are.
  EXPECT_EQ(text.out.substr(0, text.out.find(" FILES\\")), "a\\xff\\e\"b\\/DIR1:1: warning:");
}

// CheckJson is a suite of its own although it derives from Check, so it needs its own
// instantiation. The tests written for Check are not run again under it.
INSTANTIATE_TEST_SUITE_P(BothPrograms, CheckJson, ::testing::Bool());

TEST_P(Check, CommandLine) {
  struct CommandCase {
    std::vector<std::string> args;
    int exit_code;
    std::string error;  // after the program's name
    bool runs;          // the header file is written
  };
  const std::string usage = ". Try '" + std::string(x() ? "bex60x" : "bex60") + " --help'.\n";
  // Most cases refuse a command line with exit code 2 and one line on standard error: options and
  // their values are case-sensitive, and --color, --html and --format each need the option they
  // belong to. The last case shows that arguments without a dash are accepted, and that after "--"
  // even -v is no option, so the run goes ahead.
  const CommandCase cases[] = {
      {{"--chek"}, 2, ": unknown option --chek" + usage, false},
      {{"C:", "--Check"}, 2, ": unknown option --Check" + usage, false},
      {{"--html"}, 2, ": --html needs --show" + usage, false},
      {{"--color=always"}, 2, ": --color needs --show" + usage, false},
      {{"--show", "--color=xyz"}, 2, ": unknown colour choice --color=xyz" + usage, false},
      {{"--color=", "--show"}, 2, ": unknown colour choice --color=" + usage, false},
      {{"--show", "--color=ALWAYS"}, 2, ": unknown colour choice --color=ALWAYS" + usage, false},
      {{"--show", "--colour"}, 2, ": unknown option --colour" + usage, false},
      {{"--check", "--show"}, 2, ": one option at a time, not also --show" + usage, false},
      {{"-v"}, 2, ": unknown option -v" + usage, false},
      {{"--check", "--format=xml"}, 2, ": unknown format --format=xml" + usage, false},
      {{"--format=JSON", "--check"}, 2, ": unknown format --format=JSON" + usage, false},
      {{"--check", "--format="}, 2, ": unknown format --format=" + usage, false},
      {{"--check", "--format"}, 2, ": unknown option --format" + usage, false},
      {{"--format=json"}, 2, ": --format needs --check" + usage, false},
      {{"/x", "--", "-v", "DIR1"}, 0, "", true},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fresh();
    write_file(at("BEX.CFG"), CLEAN_CONFIG);
    fs::create_directories(at("FILES"));
    write_file(at("FILES/DIR1"), CLEAN_LISTING);
    const auto before = folder_snapshot(root);
    RunOptions options;
    options.args = c.args;
    // The order of the redirections matters: 2>&1 first sends the errors to the captured output,
    // and only then is standard output thrown away. Turned round, both would be lost. The
    // program's exit status goes to the file named by $0.
    const RunResult errors =
        run_in_shell(program(), root, "\"$@\" 2>&1 >/dev/null; echo $? >\"$0\"", options);
    EXPECT_EQ(errors.exit_code, c.exit_code);
    EXPECT_EQ(errors.out, c.error.empty() ? "" : (x() ? "bex60x" : "bex60") + c.error);
    // The header file is the sign that a run took place, so this holds both ways: it must exist
    // after the accepted command line and must not after a refused one.
    EXPECT_EQ(file_exists(at("FILES/DIR1.HED")), c.runs);
    // An accepted command line writes files, so the unchanged folder can be asked for only where
    // the line was refused.
    if (!c.runs) {
      EXPECT_EQ(folder_snapshot(root), before);
    }
  }
  const RunResult help = run_program(program(), root, with_args({"--help"}));
  EXPECT_EQ(help.exit_code, 0);
  for (const char* option : {"--check", "--show", "--html", "--color", "--help", "--version"}) {
    // The two blanks before the name are part of the search, so a mention after a single blank in
    // running text is not enough.
    EXPECT_NE(help.out.find(std::string("  ") + option), std::string::npos) << option;
  }
}

}  // namespace
