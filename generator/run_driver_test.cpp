// Whole runs of the generator in one process, one after the other: each run starts from its own
// configuration, whatever the run before it left behind.

#include "generator/run_driver.h"

#include <gtest/gtest.h>

#include "tests/support/channel_test.h"

#include <fstream>
#include <sstream>
#include <string>

#include "services/console.h"
#include "services/failure.h"

namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class RunDriver : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    start_console();
  }
  // A configuration of `titles.size()` directories with listings in the folder itself.
  void lay_out(const std::vector<std::string>& titles) {
    std::ofstream config(dir / "BEX.CFG", std::ios::binary | std::ios::trunc);
    config << titles.size() << "\r\n";
    for (const std::string& title : titles) config << title << "\r\n";
    config << "\r\nHeading\r\nNote\r\n@X1F\r\n@X4E\r\n@X0B\r\n@X0E\r\n@X07\r\n";
    for (std::size_t d = 1; d <= titles.size(); ++d) {
      std::ofstream(dir / ("DIR" + std::to_string(d)), std::ios::binary | std::ios::trunc)
          << "A.ZIP          " << d * 1000 << " 01-01-94  x\r\n";
    }
  }
};

TEST_F(RunDriver, EachRunReadsItsOwnConfiguration) {
  const struct {
    const char* what;
    bool first_fails;  // the first run stops with a failure before its end
  } cases[] = {{"after a normal end", false}, {"after a failure", true}};
  for (const auto& c : cases) {
    lay_out({"Old first", "Old second", "Old third", "Old fourth"});
    if (c.first_fails) std::filesystem::remove(dir / "DIR3");
    try {
      run_generator();
      EXPECT_FALSE(c.first_fails) << c.what;
    } catch (const FailureSignal& failure) {
      EXPECT_TRUE(c.first_fails) << c.what;
      EXPECT_EQ(failure.number, Failure::file_not_found) << c.what;
    }
    close_files();
    for (int d = 1; d <= 4; ++d)
      std::filesystem::remove(dir / ("DIR" + std::to_string(d) + ".HED"));

    lay_out({"New first", "New second"});
    run_generator();
    close_files();
    for (const char* name : {"DIR1.HED", "DIR2.HED"}) {
      const std::string header = read_bytes(dir / name);
      EXPECT_EQ(header.size(), 702u) << c.what << ", " << name;
      EXPECT_NE(header.find("New "), std::string::npos) << c.what << ", " << name;
      EXPECT_EQ(header.find("Old "), std::string::npos) << c.what << ", " << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "DIR3.HED")) << c.what;
  }
}

}  // namespace
