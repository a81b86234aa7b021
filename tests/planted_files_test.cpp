// Files that another user puts where root's run writes, in a folder anyone may write: COUNT
// rewritten in a loop, and hard links to a file only root may read. The run refuses them, --show
// does not read them, --check names them.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace {

constexpr uid_t NOBODY = 65534;
const char* const ACCESS_ERROR = "Path/File access error";

// The kernel's own guard for hard links, switched off for the test and put back at every end.
class HardLinksUnguarded {
 public:
  HardLinksUnguarded() {
    saved_ = read_file(PATH);
    write_file(PATH, "0\n");
    active_ = read_file(PATH) == "0\n";
  }
  HardLinksUnguarded(const HardLinksUnguarded&) = delete;
  HardLinksUnguarded& operator=(const HardLinksUnguarded&) = delete;
  ~HardLinksUnguarded() {
    if (!saved_.empty()) write_file(PATH, saved_);
  }
  bool active() const { return active_; }

 private:
  static constexpr const char* PATH = "/proc/sys/fs/protected_hardlinks";
  std::string saved_;
  bool active_ = false;
};

// Runs a shell command as uid 65534 with no groups.
int as_nobody(const std::string& command) {
  const std::string line =
      "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command + "'";
  return std::system(line.c_str());
}

class PlantedBy : public BothPrograms {
 protected:
  void SetUp() override {
    BothPrograms::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "another user's files need root";
    // The collection's folder is open to anyone, as /tmp is.
    ASSERT_EQ(chmod(root.c_str(), 01777), 0);
    write_file(at("BEX.CFG"), crlf_lines({"1", "Title 1", "", "Collection"}));
    write_file(at("DIR1"), listing_of(1));
  }
};

TEST_P(PlantedBy, AStrangersCountRewrittenInALoopIsNeverRead) {
  // Made first, then rewritten for as long as the runs go on.
  ASSERT_EQ(as_nobody("umask 0; cd " + root + " && printf \"66666\\r\\n66666\\r\\n\" > COUNT"), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
           ("cd " + root + " && while :; do printf '66666\\r\\n66666\\r\\n' > COUNT; done").c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int refused = 0;
  for (int run = 0; run < 100; ++run) {
    const RunResult result = run_program(program(), root);
    const std::string header = read_file(at("DIR1.HED"));
    EXPECT_EQ(header.find("66666"), std::string::npos) << "run " << run;
    if (result.exit_code == 1 && result.out == exact_report(ACCESS_ERROR, x(), "0021:0001")) {
      ++refused;
    }
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(refused, 100);
  EXPECT_FALSE(file_exists(at("DIR1.HED")));
  struct stat status;
  ASSERT_EQ(stat(at("COUNT").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, NOBODY);
}

TEST_P(PlantedBy, HardLinksToARootOnlyFileAreNeitherWrittenNorShown) {
  HardLinksUnguarded unguarded;
  if (!unguarded.active()) GTEST_SKIP() << "fs.protected_hardlinks cannot be switched off here";
  // The root-only file lies outside the shared folder, on the same file system.
  const std::string secret = root + "-secret";
  write_file(secret, "root only\r\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  for (const char* name : {"COUNT", "DIR1.HED"}) {
    SCOPED_TRACE(name);
    std::remove(at("COUNT").c_str());
    std::remove(at("DIR1.HED").c_str());
    ASSERT_EQ(as_nobody("ln " + secret + " " + at(name)), 0);
    const RunResult result = run_program(program(), root);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, exact_report(ACCESS_ERROR, x(), "0021:0001"));
    EXPECT_EQ(read_file(secret), "root only\r\n");
  }
  // --show reads no such header; --check names it.
  const RunResult shown = run_program(program(), root, with_args({"--show"}));
  EXPECT_EQ(shown.exit_code, 1);
  EXPECT_EQ(shown.out.find("root only"), std::string::npos);
  const RunResult checked = run_program(program(), root, with_args({"--check"}));
  EXPECT_NE(checked.out.find("another user's file, or one with more than one name, in a folder "
                             "other users may write"),
            std::string::npos)
      << checked.out;
  EXPECT_EQ(read_file(secret), "root only\r\n");
  std::remove(secret.c_str());
}

const auto program_name = [](const auto& param_info) {
  return param_info.param ? "bex60x" : "bex60";
};
INSTANTIATE_TEST_SUITE_P(BothPrograms, PlantedBy, ::testing::Bool(), program_name);

}  // namespace
