// The report bytes of both classes, the message table, and what a raised failure carries.

#include "services/failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/host_console.h"
#include "tests/support/failure_test_support.h"

namespace {

// Checks the report text byte for byte, the message of each listed number, and the fields of a
// thrown signal. The report tests build their signals by hand and pass them straight to
// failure_report, so nothing is thrown there. The last test does raise a failure, and takes the
// signal back as an optional from raised_by. Expected texts are written out in full, so a change
// of wording or spacing shows up here.
FailureSignal ordinary(Failure number, std::uint32_t site) {
  return FailureSignal{false, number, StartupFailure::runtime_initialization, site};
}

// The module name keeps its padding: three blanks of "BEX60   " and the one before "at" make four.
// The second site has letters and a leading zero pair, which pins upper-case digits and the fixed
// width of four.
TEST(FailureReport, OrdinaryClassBytes) {
  EXPECT_EQ(failure_report(ordinary(Failure::file_not_found, 0x0021'0001), "BEX60   ").text(),
            "\r\nFile not found in module BEX60    at address 0021:0001\r\n");
  EXPECT_EQ(
      failure_report(ordinary(Failure::path_file_access_error, 0xABCD'00EF), "BEX60X  ").text(),
      "\r\nPath/File access error in module BEX60X   at address ABCD:00EF\r\n");
}

// No line end as the DOS tool wrote it; on Windows one, so that the next line of a log does not
// join it (the Windows programs' end-to-end test holds those bytes).
TEST(FailureReport, StartupClassHasNoPlaceAndNoLineEnd) {
  const std::string end = host_startup_report_ends_line() ? "\r\n" : "";
  // Number and site are filled in, and a module name is passed below, yet none of them may appear
  // in the text.
  FailureSignal startup{true, Failure::illegal_function_call,
                        StartupFailure::runtime_initialization, SITE_STARTUP};
  EXPECT_EQ(failure_report(startup, "BEX60   ").text(),
            "\r\nError during runtime initialization" + end);
  startup.startup_kind = StartupFailure::out_of_memory;
  EXPECT_EQ(failure_report(startup, "BEX60   ").text(), "\r\nOut of memory" + end);
  startup.startup_kind = StartupFailure::out_of_string_space;
  EXPECT_EQ(failure_report(startup, "BEX60   ").text(), "\r\nOut of string space" + end);
}

TEST(FailureReport, MessageTable) {
  // Numbers are plain integers rather than Failure names, so a changed enumeration value fails
  // here too. The last two rows, 1 and 255, have no entry.
  const struct {
    int number;
    const char* message;
  } table[] = {
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {9, "Subscript out of range"},
      {13, "Type mismatch"},
      {14, "Out of string space"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {27, "Out of paper"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {1, "Unprintable error"},
      {255, "Unprintable error"},
  };
  for (const auto& row : table)
    EXPECT_STREQ(failure_message(row.number), row.message) << row.number;
}

TEST(FailureReport, RaiseCarriesNumberAndSite) {
  const std::optional<FailureSignal> failure =
      raised_by([] { raise_failure(Failure::disk_full, SITE_WRITE_OUT); });
  // Stops the test when nothing was thrown, because the lines below read through the optional.
  ASSERT_TRUE(failure) << "raise_failure returned";
  EXPECT_FALSE(failure->startup);
  EXPECT_EQ(failure->number, Failure::disk_full);
  EXPECT_EQ(failure->site, SITE_WRITE_OUT);
}

}  // namespace
