// Runs killed at random moments, bex60 and bex60x in turn over one collection, so that every
// run rewrites every header file: each header and COUNT is always its old bytes or its new
// ones, whole, and nothing but the run's own new files is left beside them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int DIRECTORIES = 50;
constexpr int KILLS = 200;

// The figures of directory d, one digit each (count_of and header_of hold to them): listing_of(n)
// holds n files.
int figures_of(int d) {
  return (d - 1) % 8 + 1;
}

// Today's date as the header writes it.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  return text;
}

// Starts program in folder with nothing on its standard streams.
pid_t start(const char* program, const std::string& folder) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    const int none = open("/dev/null", O_RDWR);
    dup2(none, 0);
    dup2(none, 1);
    dup2(none, 2);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

class KillLoop : public ::testing::Test {
 protected:
  void SetUp() override { root = make_temp_dir(); }
  void TearDown() override { remove_tree(root); }
  std::string root;
};

TEST_F(KillLoop, NoKillLeavesATornHeaderOrCount) {
  std::vector<std::string> config = {std::to_string(DIRECTORIES)};
  for (int d = 1; d <= DIRECTORIES; ++d) config.push_back("Title " + std::to_string(d));
  config.insert(config.end(), {"", "Collection"});
  write_file(root + "/BEX.CFG", crlf_lines(config));
  for (int d = 1; d <= DIRECTORIES; ++d) {
    write_file(root + "/DIR" + std::to_string(d), listing_of(figures_of(d)));
  }
  // A whole run of each program first: their headers are the two that every later run
  // replaces by the other, and the length of a run sets the moments of the kills.
  const std::string date = today();
  std::vector<std::string> headers[2];
  long long whole = 0;
  for (const bool x : {false, true}) {
    const auto begin = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(start(x ? BEX60X : BEX60, root), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  begin)
                .count();
    for (int d = 1; d <= DIRECTORIES; ++d) {
      headers[x].push_back(read_file(root + "/DIR" + std::to_string(d) + ".HED"));
    }
  }
  ASSERT_EQ(headers[0][7], header_of(8, false, date));
  ASSERT_EQ(headers[1][7], header_of(8, true, date));
  ASSERT_EQ(read_file(root + "/COUNT"), count_of(figures_of(DIRECTORIES)));
  int status = 0;
  std::mt19937 random(20260101);
  // In the first 6 ms, or the whole run where it is shorter.
  std::uniform_int_distribution<long long> moment(0, std::min<long long>(whole, 6000));
  int kills = 0, torn = 0, torn_counts = 0, runs = 0, left = 0;
  while (kills < KILLS && runs < 20 * KILLS) {
    const bool x = runs++ % 2 == 0;
    const pid_t child = start(x ? BEX60X : BEX60, root);
    usleep(static_cast<useconds_t>(moment(random)));
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++kills;
    if (date != today()) GTEST_SKIP() << "the date changed under the loop";
    for (int d = 1; d <= DIRECTORIES; ++d) {
      const std::string now = read_file(root + "/DIR" + std::to_string(d) + ".HED");
      if (now != headers[0][d - 1] && now != headers[1][d - 1]) {
        if (torn++ == 0) {
          ADD_FAILURE() << "DIR" << d << ".HED, " << now.size() << " bytes, after the run of "
                        << (x ? "bex60x" : "bex60") << ":\n"
                        << now;
        }
      }
    }
    const std::string count = read_file(root + "/COUNT");
    bool whole_count = false;
    for (int n = 1; n <= 8; ++n) whole_count = whole_count || count == count_of(n);
    if (!whole_count && torn_counts++ == 0) ADD_FAILURE() << "COUNT: " << count;
  }
  for (const std::string& name : entries(root)) {
    if (name.rfind(".bex60-", 0) == 0) ++left;
  }
  std::printf(
      "%d kills in %d runs of %lld us each: %d torn headers, %d torn COUNT, %d new files "
      "left by kills\n",
      kills, runs, whole, torn, torn_counts, left);
  EXPECT_GE(kills, KILLS);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(torn_counts, 0);
  // Only a kill between a new file's making and its rename leaves it.
  EXPECT_LE(left, kills);
  EXPECT_EQ(entries(root).size() - static_cast<std::size_t>(left),
            static_cast<std::size_t>(1 + 2 * DIRECTORIES + 1));
}

}  // namespace
