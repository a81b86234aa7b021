// The two ends of a run: what a failure leaves in the channels' files, and the exit codes.

#include "services/run_ends.h"

#include <gtest/gtest.h>

#include "tests/support/channel_test.h"

#include <fstream>
#include <sstream>

#include "services/text_files.h"

namespace {

FailureSignal ordinary(Failure number, std::uint32_t site) {
  return FailureSignal{false, number, StartupFailure::runtime_initialization, site};
}

class RunEnds : public ChannelTest {
 protected:
  std::string read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
};

// A file the failure cut off keeps the bytes it had before its open: none of the new ones.
TEST_F(RunEnds, AFailureLeavesEachOutputFileAsItWas) {
  {
    std::ofstream out(dir / "B", std::ios::binary);
    out << std::string(600, 'o');
  }
  open_file("O", 1, "A");
  open_file("O", 2, "B");
  print_text(1, "held in the buffer");
  print_line(2, std::string(600, 'n'));
  EXPECT_EQ(report_failure(ordinary(Failure::overflow, SITE_RUN_DERIVE), "bex60", "BEX60   "), 1);
  EXPECT_EQ(lowest_open_channel(), 0);
  EXPECT_EQ(read("A"), "");
  EXPECT_EQ(read("B"), std::string(600, 'o'));
}

TEST_F(RunEnds, NormalEndWithNothingOpen) {
  EXPECT_EQ(end_run("bex60", "BEX60   "), 0);
}

}  // namespace
