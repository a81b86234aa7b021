// Files that would keep a run going for ever: a device as BEX.CFG, a listing or a header file is
// refused at once, and a named pipe whose other side stays silent ends the run within the
// transfer bound ("Device timeout").

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// A terminal of the test's own: the master side, and the name of the other.
struct Terminal {
  int master = -1;
  std::string name;
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    name = ptsname(master);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    if (master >= 0) close(master);
  }
  // Whatever reached the terminal from its other side.
  std::string received() const {
    std::string bytes;
    char buffer[256];
    ssize_t got;
    while ((got = read(master, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
    return bytes;
  }
};

class Transfers : public BothPrograms {
 protected:
  void write_collection() const {
    write_file(at("BEX.CFG"), crlf_lines({"1", "Title 1", "", "Collection"}));
    write_file(at("DIR1"), listing_of(1));
  }
  std::string report(const std::string& message, const std::string& place) const {
    return exact_report(message, x(), place);
  }
};

enum class Role { config, listing, count, header };

// BEX.CFG, the listing, COUNT or the header file as a link to /dev/zero (bytes without end),
// /dev/full (takes none), /dev/null and /dev/tty, the controlling terminal of the run's session,
// which is a terminal the test made: each ends the run at once with exit status 1, nothing read
// from or written to the device.
TEST_P(Transfers, ADeviceIsRefusedAtOnce) {
  const Terminal terminal;
  ASSERT_FALSE(terminal.name.empty()) << "no terminal could be made";
  struct Case {
    Role role;
    const char* name;
    const char* place;
  };
  const std::vector<Case> cases = {
      {Role::config, "BEX.CFG", "0021:0001"},
      {Role::listing, "DIR1", "0021:0001"},
      {Role::count, "COUNT", "0021:0001"},
      {Role::header, "DIR1.HED", "0021:0001"},
  };
  for (const Case& c : cases) {
    for (const std::string device : {"/dev/zero", "/dev/full", "/dev/null", "/dev/tty"}) {
      SCOPED_TRACE(std::string(c.name) + " -> " + device);
      fresh();
      write_collection();
      fs::remove(at(c.name));
      fs::create_symlink(device, at(c.name));
      RunOptions options;
      // A run that waits or reads for ever is ended here, and shows as status 124.
      options.prefix = {"timeout", "20"};
      if (device == "/dev/tty") {
        // A session of its own, whose controlling terminal is the test's.
        options.prefix.insert(options.prefix.end(), {"setsid", "--wait", "--ctty"});
        options.stdin_path = terminal.name;
      }
      const RunResult result = run_program(program(), root, options);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, report("Path/File access error", c.place));
      if (c.role == Role::header) {
        EXPECT_EQ(read_file(at("COUNT")), count_of(1));
        EXPECT_EQ(names(), (std::vector<std::string>{"BEX.CFG", "COUNT", "DIR1", "DIR1.HED"}));
      } else if (c.role != Role::count) {
        EXPECT_FALSE(file_exists(at("COUNT")));
      }
      EXPECT_FALSE(file_exists(at("DIR1.HED")) && c.role != Role::header);
      EXPECT_TRUE(fs::is_symlink(at(c.name)));
      EXPECT_EQ(terminal.received(), "") << "the terminal received bytes";
    }
  }
}

// A named pipe at the listing whose writer holds it open and writes nothing, and one at the
// header file whose reader holds it open, full, and reads nothing: the run waits the transfer
// bound (one second here) and ends with "Device timeout".
TEST_P(Transfers, ASilentPipeEndsTheRunWithinTheBound) {
  const RunOptions options = with_args({}, {"BEX_TRANSFER_TIMEOUT=1"});
  write_collection();
  ASSERT_EQ(unlink(at("DIR1").c_str()), 0);
  ASSERT_EQ(mkfifo(at("DIR1").c_str(), 0644), 0);
  const int writer = open(at("DIR1").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  RunOptions bounded = options;
  bounded.prefix = {"timeout", "20"};
  RunResult result = run_program(program(), root, bounded);
  close(writer);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, report("Device timeout", "0021:0002"));
  EXPECT_FALSE(file_exists(at("COUNT")));

  fresh();
  write_collection();
  ASSERT_EQ(mkfifo(at("DIR1.HED").c_str(), 0644), 0);
  const int reader = open(at("DIR1.HED").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::string block(4096, 'f');
  while (write(reader, block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  result = run_program(program(), root, bounded);
  close(reader);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            "Creating & Updating  DIR1.HED\r\n" + report("Device timeout", "0021:0005"));
  EXPECT_EQ(read_file(at("COUNT")), count_of(1));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Transfers, ::testing::Bool(), [](const auto& param_info) {
  return std::string(param_info.param ? "bex60x" : "bex60");
});

}  // namespace
