// Runs at the same time in one working directory: each waits for the lock of the one before, so
// every header file and COUNT is exactly a single run's, and no file is added for the lock; a
// waiting run says so, and one in a folder it may not read says that it goes on without.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using Snapshot = std::map<std::string, std::string>;

constexpr int DIRECTORIES = 60;

// Every file of the folder tree by its path under root, with its bytes.
Snapshot snapshot(const std::string& root) {
  Snapshot files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[std::filesystem::relative(entry.path(), root).string()] = read_file(entry.path());
  }
  return files;
}

// Directories enough for runs started together to overlap, whose listings differ in count and
// size, so that a run reading another's COUNT shows it.
void write_collection(const std::string& root) {
  std::vector<std::string> config = {std::to_string(DIRECTORIES)};
  for (int d = 1; d <= DIRECTORIES; ++d) config.push_back("Directory number " + std::to_string(d));
  config.insert(config.end(), {"FILES\\", "Night Owl Files Library", "Node 1", "@X1F", "@X4E",
                               "@X0B", "@X0E", "@X07"});
  write_file(root + "/BEX.CFG", crlf_lines(config));
  std::filesystem::create_directory(root + "/FILES");
  for (int d = 1; d <= DIRECTORIES; ++d) {
    std::vector<std::string> lines = {"% Directory " + std::to_string(d)};
    for (int f = 0; f < 20 + 7 * d; ++f) {
      const std::string size = std::to_string((d * 7919 + f * 104729) % 9999999);
      lines.push_back("FILE" + std::to_string(f) + ".ZIP" + std::string(14 - 4 - 4, ' ') +
                      std::string(7 - size.size(), ' ') + size + " 01-02-94  An entry");
    }
    write_file(root + "/FILES/DIR" + std::to_string(d), crlf_lines(lines));
  }
}

// The last line a run wrote, a failure report for a run that failed.
std::string last_line(const std::string& out) {
  const std::size_t end = out.size() >= 2 ? out.size() - 2 : 0;
  const std::size_t start = out.rfind("\r\n", end == 0 ? 0 : end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 2);
}

// Names whose bytes differ between the two snapshots, or that only one of them holds.
std::vector<std::string> differences(const Snapshot& expected, const Snapshot& found) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : expected) {
    const auto it = found.find(name);
    if (it == found.end() || it->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : found) {
    if (!expected.contains(name)) names.push_back(name);
  }
  return names;
}

class Concurrency : public BothPrograms {};

TEST_P(Concurrency, FourRunsAtOnceLeaveExactlyWhatOneRunLeaves) {
  write_collection(root);
  const RunResult single = run_program(program(), root);
  ASSERT_EQ(single.exit_code, 0) << single.out;
  const Snapshot expected = snapshot(root);
  ASSERT_EQ(expected.size(), 1u + 2u * DIRECTORIES + 1u);

  constexpr int ROUNDS = 4;
  constexpr int RUNS = 4;
  for (int round = 1; round <= ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Odd rounds start without header files and COUNT, even ones over those of the last round.
    if (round % 2 == 1) {
      for (const auto& [name, bytes] : expected) {
        if (name.ends_with(".HED") || name == "COUNT") unlink(at(name).c_str());
      }
    }
    std::vector<RunResult> results(RUNS);
    std::vector<std::thread> runs;
    for (RunResult& result : results) {
      runs.emplace_back([&result, this] { result = run_program(program(), root); });
    }
    for (std::thread& run : runs) run.join();
    for (const RunResult& result : results) {
      EXPECT_EQ(result.exit_code, 0) << last_line(result.out);
      EXPECT_TRUE(result.out == single.out) << last_line(result.out);
    }
    EXPECT_EQ(differences(expected, snapshot(root)), std::vector<std::string>{});
    if (HasFailure()) break;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"BEX.CFG", "COUNT", "FILES"}));
}

void sleep_ms(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The first run is held up on a listing that is a named pipe, which the test holds open for
// writing (a pipe without a writer is refused at once). The second waits for its lock and opens
// nothing before the first has finished: had it not waited, it would have read the regular
// listing put in the pipe's place and ended while the first still waited, or the pipe with the
// first and written a header of the wrong listing.
TEST_P(Concurrency, ASecondRunWaitsForTheFirstAndThenDoesItsWholeRun) {
  const std::string listing = "% Uploads\r\nGAME.ZIP        1000 01-02-94  A game\r\n";
  write_file(at("BEX.CFG"), crlf_lines({"2", "Uploads", "Games", "", "Heading", "Note", "@X1F",
                                        "@X4E", "@X0B", "@X0E", "@X07"}));
  write_file(at("DIR1"), listing);
  write_file(at("DIR2"), listing + listing);
  const RunResult single = run_program(program(), root);
  ASSERT_EQ(single.exit_code, 0) << single.out;
  const Snapshot expected = snapshot(root);
  unlink(at("DIR1").c_str());
  ASSERT_EQ(mkfifo(at("DIR1").c_str(), 0644), 0);

  HeldRuns runs(at("DIR1"));
  ASSERT_TRUE(runs.holding());
  const std::size_t first = runs.start(program(), root);
  ASSERT_TRUE(runs.taken(listing)) << "the first run never read its listing";
  const std::size_t second = runs.start(program(), root);
  sleep_ms(300);
  EXPECT_FALSE(runs.done(first));
  EXPECT_FALSE(runs.done(second));
  write_file(at("DIR1.NEW"), listing);
  ASSERT_EQ(rename(at("DIR1.NEW").c_str(), at("DIR1").c_str()), 0);
  sleep_ms(300);
  EXPECT_FALSE(runs.done(second)) << "the second run did not wait for the first";
  runs.let_go();
  const RunResult& first_result = runs.result(first);
  EXPECT_EQ(first_result.exit_code, 0) << last_line(first_result.out);
  EXPECT_TRUE(first_result.out == single.out) << last_line(first_result.out);

  const RunResult& second_result = runs.result(second);
  EXPECT_EQ(second_result.exit_code, 0) << last_line(second_result.out);
  EXPECT_TRUE(second_result.out == single.out) << last_line(second_result.out);
  EXPECT_EQ(differences(expected, snapshot(root)), std::vector<std::string>{});
}

// A run behind a lock the test holds, as another run would: it says so at once in one line on
// standard error, changes nothing while it waits, and does its whole run once the lock is let go.
TEST_P(Concurrency, ARunBehindAHeldLockSaysSoAndGoesOnWhenLetGo) {
  write_file(at("BEX.CFG"), crlf_lines({"2", "Title 1", "Title 2", "", "Collection"}));
  write_file(at("DIR1"), listing_of(1));
  write_file(at("DIR2"), listing_of(2));
  const int lock = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const std::string errors = make_temp_dir();
  const std::string line =
      std::string(x() ? "bex60x" : "bex60") + ": waiting for another run in this folder to end\n";
  RunResult result;
  std::thread run([&] {
    result = run_in_shell(program(), root, "\"$@\" 2>" + errors + "/err; echo $? >\"$0\"");
  });
  for (int i = 0; i < 1000 && read_file(errors + "/err") != line; ++i) sleep_ms(10);
  EXPECT_EQ(read_file(errors + "/err"), line);
  sleep_ms(300);
  EXPECT_EQ(names(), (std::vector<std::string>{"BEX.CFG", "DIR1", "DIR2"}));
  close(lock);
  run.join();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "Creating & Updating  DIR1.HED\r\nCreating & Updating  DIR2.HED\r\n");
  EXPECT_EQ(read_file(errors + "/err"), line);
  EXPECT_EQ(read_file(at("DIR2.HED")), header_of(2, x()));
  EXPECT_EQ(read_file(at("COUNT")), count_of(2));
  remove_tree(errors);
}

// Takes fd's lock without waiting and lets it go at once: false while another holds it.
bool free_to_lock(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  flock(fd, LOCK_UN);
  return true;
}

// A user who may only read the folder (uid 65534 where the test is root, else the user itself)
// holds a shared lock on it and on BEX.CFG, as flock -s would for ever: the run waits the bound
// of BEX_LOCK_WAIT (one second here), names the holder in one line on standard error and stops
// with "Permission denied", having read and written nothing.
TEST_P(Concurrency, AReaderHoldingTheLockCannotStallTheRun) {
  if (!std::filesystem::exists("/usr/bin/flock")) GTEST_SKIP() << "flock (util-linux) is missing";
  write_file(at("BEX.CFG"), crlf_lines({"1", "Title 1", "", "Collection"}));
  write_file(at("DIR1"), listing_of(1));
  const bool as_root = geteuid() == 0;
  std::vector<std::string> holder = {"flock", "-s",          root,    "flock",
                                     "-s",    at("BEX.CFG"), "sleep", "60"};
  if (as_root) {
    holder.insert(holder.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const pid_t holding = fork();
  if (holding == 0) {
    setpgid(0, 0);
    std::vector<char*> argv;
    for (std::string& word : holder) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(holding, 0);
  // Every process of the holder's group goes at the end, the inner flock and sleep included.
  struct Ender {
    pid_t group;
    ~Ender() {
      kill(-group, SIGKILL);
      waitpid(group, nullptr, 0);
    }
  } ender{holding};
  const int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int config = open(at("BEX.CFG").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_GE(config, 0);
  for (int i = 0; i < 500 && (free_to_lock(folder) || free_to_lock(config)); ++i) sleep_ms(10);
  const bool held = !free_to_lock(folder) && !free_to_lock(config);
  close(folder);
  close(config);
  ASSERT_TRUE(held) << "the holder took no lock";

  const passwd* user = getpwuid(as_root ? 65534 : geteuid());
  ASSERT_NE(user, nullptr);
  const std::string name = x() ? "bex60x" : "bex60";
  const std::string errors = make_temp_dir();
  RunOptions options = with_args({}, {"BEX_LOCK_WAIT=1"});
  options.prefix = {"timeout", "20"};
  const RunResult result =
      run_in_shell(program(), root, "\"$@\" 2>" + errors + "/err; echo $? >\"$0\"", options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, exact_report("Permission denied", x(), "0024:0002"));
  EXPECT_EQ(read_file(errors + "/err"),
            name + ": waiting for another run in this folder to end\n" + name +
                ": the lock of this folder is still held after 1 s, by process " +
                std::to_string(holding) + " of user " + user->pw_name + "; the run stops\n" + name +
                ": the lock of this folder: Permission denied\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"BEX.CFG", "DIR1"}));
  remove_tree(errors);
}

// A working directory the user may write and search but not read cannot be locked: the run
// says so in one line and does its whole run.
TEST_P(Concurrency, AFolderTheUserMayNotReadIsRunWithoutTheLock) {
  write_file(at("BEX.CFG"), crlf_lines({"1", "Title 1", "FILES\\", "Collection"}));
  std::filesystem::create_directory(at("FILES"));
  write_file(at("FILES/DIR1"), listing_of(1));
  std::string runner = program();
  std::string become;
  // As root the permission bits stop nothing: the run is made as uid 65534, in its folder.
  if (geteuid() == 0) {
    for (const std::string& path : {root, at("BEX.CFG"), at("FILES"), at("FILES/DIR1")}) {
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    runner = program_for_any_user(program());
    become = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  ASSERT_EQ(chmod(root.c_str(), 0300), 0);
  const std::string errors = make_temp_dir();
  const RunResult result =
      run_in_shell(runner, root, become + "\"$@\" 2>" + errors + "/err; echo $? >\"$0\"");
  chmod(root.c_str(), 0755);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "Creating & Updating  FILES\\DIR1.HED\r\n");
  EXPECT_EQ(read_file(errors + "/err"),
            std::string(x() ? "bex60x" : "bex60") +
                ": this folder cannot be locked (this user may not read it), so the run goes on "
                "without waiting for other runs\n");
  EXPECT_EQ(read_file(at("FILES/DIR1.HED")), header_of(1, x()));
  EXPECT_EQ(read_file(at("COUNT")), count_of(1));
  remove_tree(errors);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Concurrency, ::testing::Bool(), [](const auto& param_info) {
  return std::string(param_info.param ? "bex60x" : "bex60");
});

}  // namespace
