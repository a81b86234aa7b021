// Tests of canonical file names: drive and directory in front, case, dots, the 8-character
// base, the 128-character limit and the order in which the failures are met.

#include "services/file_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "services/failure.h"
#include "tests/support/failure_test_support.h"

namespace {

// C is current with \WORK; A and D sit at their roots; every other drive is missing.
DriveTable work_setup() {
  DriveTable drives;
  drives.current_drive = 'C';
  drives.present['A' - 'A'] = true;
  drives.present['C' - 'A'] = true;
  drives.present['D' - 'A'] = true;
  drives.current_directory['A' - 'A'] = "";
  drives.current_directory['C' - 'A'] = "WORK";
  drives.current_directory['D' - 'A'] = "";
  return drives;
}

DriveTable root_setup() {
  DriveTable drives = work_setup();
  drives.current_directory['C' - 'A'] = "";
  return drives;
}

DriveTable deep_setup() {
  DriveTable drives = work_setup();
  drives.current_directory['C' - 'A'] = "WORK\\SUB";
  drives.current_drive = 'D';
  drives.current_directory['D' - 'A'] = "FILES";
  return drives;
}

enum Setup { WORK, ROOT, DEEP };

DriveTable setup_of(Setup setup) {
  switch (setup) {
    case WORK:
      return work_setup();
    case ROOT:
      return root_setup();
    case DEEP:
      return deep_setup();
  }
  return work_setup();
}

// What canonical_name gives: the name, or "#<failure number>".
std::string outcome(const Text& name, int channel, const DriveTable& drives) {
  Text canonical;
  const std::optional<FailureSignal> failure =
      raised_by([&] { canonical = canonical_name(name, channel, drives); });
  if (!failure) return canonical;
  EXPECT_FALSE(failure->startup);
  EXPECT_EQ(failure->site, SITE_FILE_NAME);
  return "#" + std::to_string(static_cast<int>(failure->number));
}

const std::string BAD_NAME_OR_NUMBER = "#52";
const std::string BAD_NAME = "#64";
const std::string DEVICE_UNAVAILABLE = "#68";

struct NameCase {
  Setup setup;
  const char* name;
  int channel;
  std::string expected;
};

const NameCase NAME_CASES[] = {
    // The worked examples.
    {WORK, "BEX.CFG", 1, "C:\\WORK\\BEX.CFG"},
    {WORK, "count", 1, "C:\\WORK\\COUNT"},
    {WORK, "..\\LIST\\DIR1", 1, "C:\\LIST\\DIR1"},
    {WORK, "D:\\FILES\\DIR12.HED", 2, "D:\\FILES\\DIR12.HED"},
    {WORK, "C:\\FILES\\LONGNAMEDIR1", 1, "C:\\FILES\\LONGNAME.DIR1"},
    {WORK, "C:\\FILES\\LONGNAMEDIR1.HED", 2, BAD_NAME},
    {WORK, "D:\\AREADIR10", 1, "D:\\AREADIR1.0"},
    {WORK, "D:\\AREADIR10.HED", 2, BAD_NAME},

    // Drive prefix and the current drive.
    {WORK, "d:list", 1, "D:\\LIST"},
    {WORK, "D:LIST", 1, "D:\\LIST"},
    {WORK, "c:bex.cfg", 1, "C:\\WORK\\BEX.CFG"},
    {WORK, "\\TOP", 1, "C:\\TOP"},
    {WORK, "/top/x", 1, "C:/TOP/X"},
    {DEEP, "LIST", 1, "D:\\FILES\\LIST"},
    {DEEP, "c:list", 1, "C:\\WORK\\SUB\\LIST"},
    {WORK, "Q:FOO", 1, DEVICE_UNAVAILABLE},
    {WORK, "Q:", 1, DEVICE_UNAVAILABLE},
    {WORK, "1:FOO", 1, DEVICE_UNAVAILABLE},
    {WORK, "Q:\\FOO", 1, "Q:\\FOO"},
    {WORK, "q:/foo", 1, "Q:/FOO"},
    {WORK, "1:\\FOO", 1, "1:\\FOO"},
    {WORK, ":", 1, BAD_NAME},
    {WORK, "KYBD:", 1, BAD_NAME},
    {WORK, "scrn:", 1, BAD_NAME},

    // A drive alone, or with dots.
    {WORK, "C:", 1, "C:\\WORK\\"},
    {ROOT, "C:", 1, "C:\\"},
    {WORK, "C:.", 1, "C:\\WORK"},
    {WORK, "C:..", 1, "C:\\"},
    {ROOT, "C:.", 1, "C:\\"},
    {ROOT, "C:..", 1, BAD_NAME},
    {WORK, "C:\\", 1, "C:\\"},
    {WORK, "C:\\.", 1, "C:\\"},
    {WORK, "C:\\..", 1, BAD_NAME},
    {WORK, ".", 1, "C:\\WORK"},
    {WORK, "..", 1, "C:\\"},
    {DEEP, "c:..", 1, "C:\\WORK"},

    // "." and ".." components, also against the current directory.
    {WORK, ".\\A", 1, "C:\\WORK\\A"},
    {WORK, "A\\.\\B", 1, "C:\\WORK\\A\\B"},
    {WORK, "A\\..\\B", 1, "C:\\WORK\\B"},
    {WORK, "A\\B\\..", 1, "C:\\WORK\\A"},
    {WORK, "A\\B\\.", 1, "C:\\WORK\\A\\B"},
    {WORK, "A\\B\\..\\..\\..\\C", 1, "C:\\C"},
    {WORK, "..\\..\\X", 1, BAD_NAME},
    {ROOT, "..\\LIST\\DIR1", 1, BAD_NAME},
    {DEEP, "C:..\\..\\X", 1, "C:\\X"},
    {DEEP, "C:..\\..\\..\\X", 1, BAD_NAME},
    {WORK, "\\..\\X", 1, BAD_NAME},
    {WORK, "A/../B", 1, "C:\\WORK\\B"},
    {WORK, "A/./B", 1, "C:\\WORK\\A/B"},
    {WORK, "LONGNAMEDIR1\\..\\X", 1, "C:\\WORK\\X"},
    {WORK, "\\LONGNAMEDIR1\\..", 1, "C:\\"},
    {WORK, "...", 1, BAD_NAME},
    {WORK, "..A", 1, BAD_NAME},
    {WORK, ".. ", 1, BAD_NAME},

    // Separators stay as written, empty components included.
    {WORK, "\\\\", 1, "C:\\\\"},
    {WORK, "A\\\\B", 1, "C:\\WORK\\A\\\\B"},
    {WORK, "A\\", 1, "C:\\WORK\\A\\"},
    {WORK, "A\\\\..\\B", 1, "C:\\WORK\\A\\B"},

    // Extensions and the 8-character base.
    {WORK, "ABCDEFGH.XYZ", 1, "C:\\WORK\\ABCDEFGH.XYZ"},
    {WORK, "ABCDEFGHI", 1, "C:\\WORK\\ABCDEFGH.I"},
    {WORK, "ABCDEFGHIJKLMNOPQRS", 1, "C:\\WORK\\ABCDEFGH.IJKLMNOPQRS"},
    {WORK, "A.ABCDEFGHIJKLMNOP", 1, "C:\\WORK\\A.ABCDEFGHIJKLMNOP"},
    {WORK, "A.B.C", 1, BAD_NAME},
    {WORK, "A.", 1, "C:\\WORK\\A."},
    {WORK, "A..", 1, BAD_NAME},
    {WORK, ".CFG", 1, "C:\\WORK\\.CFG"},
    {WORK, ".ABCDEFGHIJ", 1, "C:\\WORK\\.ABCDEFGHIJ"},
    {WORK, ".A.B", 1, BAD_NAME},
    {WORK, "ABCDEFGHI\\ABCDEFGHI", 1, "C:\\WORK\\ABCDEFGH.I\\ABCDEFGH.I"},
    {WORK, "ABCDEFGH.\\X", 1, "C:\\WORK\\ABCDEFGH.\\X"},

    // Blanks are ordinary characters.
    {WORK, " A B ", 1, "C:\\WORK\\ A B "},
    {WORK, "A. ", 1, "C:\\WORK\\A. "},
    {WORK, ". ", 1, "C:\\WORK\\. "},
    {WORK, "        X", 1, "C:\\WORK\\        .X"},

    // Patterns are met to the end, then refused.
    {WORK, "*.*", 1, BAD_NAME},
    {WORK, "DIR?", 1, BAD_NAME},
    {WORK, "A*\\..\\B", 1, BAD_NAME},

    // The channel: checked last.
    {WORK, "X", 0, BAD_NAME_OR_NUMBER},
    {WORK, "X", 256, BAD_NAME_OR_NUMBER},
    {WORK, "X", -1, BAD_NAME_OR_NUMBER},
    {WORK, "X", 1, "C:\\WORK\\X"},
    {WORK, "X", 255, "C:\\WORK\\X"},
    {WORK, "", 1, BAD_NAME_OR_NUMBER},
    {WORK, "", 0, BAD_NAME_OR_NUMBER},
    {WORK, "Q:X", 0, DEVICE_UNAVAILABLE},
    {WORK, "Q:<", 0, DEVICE_UNAVAILABLE},
    {WORK, "X<", 0, BAD_NAME},
    {WORK, "X*", 256, BAD_NAME},
    {WORK, "..\\..", 0, BAD_NAME},
    {WORK, "Q:\\X", 0, BAD_NAME_OR_NUMBER},
};

TEST(CanonicalName, MakesFullNamesOrFails) {
  for (const NameCase& c : NAME_CASES) {
    EXPECT_EQ(outcome(c.name, c.channel, setup_of(c.setup)), c.expected)
        << "name \"" << c.name << "\" channel " << c.channel << " setup " << c.setup;
  }
}

// Every byte between two letters: letters upper-cased, everything outside 0x20..0x7E and
// the listed punctuation refused, "*" and "?" refused as patterns, the rest kept.
TEST(CanonicalName, AcceptsOnlyThePrintableNameCharacters) {
  const DriveTable drives = work_setup();
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const Text name = Text("XX") + c + "Y";  // third, so ":" is no drive
    const bool forbidden = byte < 0x20 || byte > 0x7E || std::strchr("\"+,:;<=>[]|*?", c);
    std::string expected = BAD_NAME;
    if (!forbidden) {
      const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      expected = Text("C:\\WORK\\XX") + upper + "Y";
    }
    EXPECT_EQ(outcome(name, 1, drives), expected) << "byte " << byte;
  }
}

TEST(CanonicalName, HoldsTheFullNameTo128Characters) {
  const DriveTable drives = work_setup();
  // "C:\A." and a long extension: 128 characters in all, then one more.
  const Text fits = "C:\\A." + Text(123, 'X');
  ASSERT_EQ(fits.size(), 128u);
  EXPECT_EQ(outcome(fits, 1, drives), fits);
  EXPECT_EQ(outcome(fits + "X", 1, drives), BAD_NAME);

  // The current directory counts: "C:\WORK\" is 8 of them.
  const Text relative = "A." + Text(118, 'x');
  EXPECT_EQ(outcome(relative, 1, drives), "C:\\WORK\\A." + Text(118, 'X'));
  EXPECT_EQ(outcome(relative + "x", 1, drives), BAD_NAME);

  // The dot put in front of a 9th base character counts as well.
  const Text split = "C:\\" + Text(125, 'B');
  EXPECT_EQ(outcome(split, 1, drives), BAD_NAME);
  EXPECT_EQ(outcome("C:\\" + Text(124, 'B'), 1, drives), "C:\\BBBBBBBB." + Text(116, 'B'));

  // Too long on the way, although a later ".." would have made it short again.
  EXPECT_EQ(outcome(fits + "\\..\\B", 1, drives), BAD_NAME);
  // The separator after ".." is appended before the cut.
  EXPECT_EQ(outcome("C:\\A." + Text(120, 'X') + "\\..\\B", 1, drives), BAD_NAME);
  EXPECT_EQ(outcome("C:\\A." + Text(119, 'X') + "\\..\\B", 1, drives), "C:\\B");
  // A "." component is counted before it is dropped.
  EXPECT_EQ(outcome("C:\\A." + Text(121, 'X') + "\\.\\", 1, drives), BAD_NAME);
  EXPECT_EQ(outcome("C:\\A." + Text(120, 'X') + "\\.\\", 1, drives),
            "C:\\A." + Text(120, 'X') + "\\");

  // A current directory that alone passes the limit.
  DriveTable long_directory = drives;
  long_directory.current_directory['C' - 'A'] = Text(125, 'D');
  EXPECT_EQ(outcome("C:", 1, long_directory), BAD_NAME);
  long_directory.current_directory['C' - 'A'] = Text(124, 'D');
  EXPECT_EQ(outcome("C:", 1, long_directory), "C:\\" + Text(124, 'D') + "\\");
}

TEST(CanonicalName, TakesTheCurrentDirectoryAsReported) {
  DriveTable drives = work_setup();
  // Neither upper-cased nor checked: the operating system's own spelling.
  drives.current_directory['C' - 'A'] = "work\\LONGNAMEDIR";
  EXPECT_EQ(outcome("X", 1, drives), "C:\\work\\LONGNAMEDIR\\X");
  EXPECT_EQ(outcome("..\\X", 1, drives), "C:\\work\\X");
  // A drive that exists only on paper has no current directory.
  drives.present['C' - 'A'] = false;
  EXPECT_EQ(outcome("X", 1, drives), DEVICE_UNAVAILABLE);
  EXPECT_EQ(outcome("\\X", 1, drives), "C:\\X");
}

}  // namespace
