// Whole runs of both programs under the preload shim of tests/shims: the run killed right after
// each of its host calls in turn, and each host call made to fail in turn with each error that
// matters. The calls are those the shim logs in a clean run, so the sweeps follow the code; each
// one has its expected outcome in the table below, and a call the table does not know fails.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

const char* const OPEN_PLACE = "0021:0001";
const char* const AT_END_PLACE = "0021:0002";
const char* const READ_LINE_PLACE = "0021:0003";
const char* const WRITE_PLACE = "0021:0005";
const char* const CLOSE_PLACE = "0021:0006";

const char* const FILE_NOT_FOUND = "File not found";
const char* const PATH_NOT_FOUND = "Path not found";
const char* const ACCESS_ERROR = "Path/File access error";
const char* const DEVICE_ERROR = "Device I/O error";
const char* const TOO_MANY_FILES = "Too many files";
const char* const DISK_FULL = "Disk full";

constexpr int SIGKILL_EXIT = 128 + 9;
constexpr int DIRECTORIES = 3;

struct Call {
  std::string kind;
  unsigned long index = 0;
  std::string path;
};

std::vector<Call> read_log(const std::string& path) {
  std::vector<Call> calls;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Call call;
    fields >> call.kind >> call.index;
    fields.get();
    std::getline(fields, call.path);
    calls.push_back(call);
  }
  return calls;
}

// The files a run may change, by their names below the collection; nullopt: missing.
using Files = std::map<std::string, std::optional<std::string>>;

class HostCallSweep : public BothPrograms {
 protected:
  void SetUp() override {
    BothPrograms::SetUp();
    collection = fs::canonical(root).string() + "/C";
    log_path = fs::canonical(root).string() + "/shim.log";
  }

  std::string header(int d) const { return header_of(d, x()); }
  std::string header_name(int d) const { return headers_before.at(d - 1).first; }

  // BEX.CFG and COUNT in the drive root, the listings in "files", which the configuration
  // spells in upper case; header files as headers_before gives them.
  void make_collection() const {
    fs::remove_all(collection);
    fs::create_directories(collection + "/files");
    std::vector<std::string> config = {std::to_string(DIRECTORIES)};
    for (int d = 1; d <= DIRECTORIES; ++d) config.push_back("Title " + std::to_string(d));
    config.insert(config.end(), {"FILES\\", "Collection"});
    write_file(collection + "/BEX.CFG", crlf_lines(config));
    for (int d = 1; d <= DIRECTORIES; ++d) {
      write_file(collection + "/files/DIR" + std::to_string(d), listing_of(d));
    }
    for (const auto& [name, bytes] : files_before) {
      if (bytes) write_file(collection + "/" + name, *bytes);
    }
  }

  // Every file of the collection, the input files included.
  Files files_now() const {
    Files found;
    for (const auto& item : fs::recursive_directory_iterator(collection)) {
      if (item.is_regular_file()) {
        found[fs::relative(item.path(), collection).string()] = read_file(item.path().string());
      }
    }
    return found;
  }

  // The whole collection as the model gives it: the inputs, and files with their bytes.
  Files expected_collection(const Files& written) const {
    Files all;
    all["BEX.CFG"] = read_file(collection + "/BEX.CFG");
    for (int d = 1; d <= DIRECTORIES; ++d) {
      all["files/DIR" + std::to_string(d)] = listing_of(d);
    }
    for (const auto& [name, bytes] : written) {
      if (bytes) all[name] = *bytes;
    }
    return all;
  }

  RunResult run(const std::vector<std::string>& shim_env) const {
    RunOptions options;
    options.fixed_date = false;
    options.env = fixed_date_env(fail_io_library());
    options.env.push_back("BEX_DRIVE_D=" + collection);
    options.env.push_back("BEX_SHIM_ROOT=" + collection);
    options.env.insert(options.env.end(), shim_env.begin(), shim_env.end());
    return run_program(program(), collection, options);
  }

  // A clean run over a fresh collection, its calls logged.
  std::vector<Call> clean_calls() const {
    make_collection();
    fs::remove(log_path);
    const RunResult clean = run({"BEX_SHIM_LOG=" + log_path});
    EXPECT_EQ(clean.exit_code, 0);
    EXPECT_EQ(clean.out, progress(DIRECTORIES));
    Files written = files_before;
    written["COUNT"] = count_of(DIRECTORIES);
    for (int d = 1; d <= DIRECTORIES; ++d) written[header_name(d)] = header(d);
    EXPECT_EQ(files_now(), expected_collection(written));
    std::vector<Call> calls = read_log(log_path);
    fs::remove(log_path);
    return calls;
  }

  static std::string progress(int headers) {
    std::string out;
    for (int d = 1; d <= headers; ++d) {
      out += "Creating & Updating  FILES\\DIR" + std::to_string(d) + ".HED\r\n";
    }
    return out;
  }

  std::string collection;
  std::string log_path;
  // Header d at index d - 1: its name below the collection and its bytes before the run.
  std::vector<std::pair<std::string, std::optional<std::string>>> headers_before;
  Files files_before;
};

// --- killed runs ---

TEST_P(HostCallSweep, AKilledRunLeavesEachFileOldOrNewAndWhole) {
  // Old files of the same length as the new ones, and a longer COUNT.
  const std::string old_count = "   99\r\n  9,999\r\n(old)\r\n";
  for (int d = 1; d <= DIRECTORIES; ++d) {
    headers_before.emplace_back("files/DIR" + std::to_string(d) + ".HED",
                                std::string(header(d).size(), 'o'));
  }
  files_before["COUNT"] = old_count;
  for (const auto& [name, bytes] : headers_before) files_before[name] = bytes;

  const std::vector<Call> calls = clean_calls();
  ASSERT_GT(calls.size(), 50u);
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    SCOPED_TRACE("killed after " + calls[k - 1].kind + " " + std::to_string(calls[k - 1].index) +
                 " " + calls[k - 1].path);
    make_collection();
    const RunResult result = run({"BEX_KILL_AFTER=" + std::to_string(k)});
    ASSERT_EQ(result.exit_code, SIGKILL_EXIT);
    for (int d = 1; d <= DIRECTORIES; ++d) {
      const std::string now = read_file(collection + "/" + header_name(d));
      EXPECT_TRUE(now == *headers_before[d - 1].second || now == header(d))
          << header_name(d) << ", " << now.size() << " bytes";
    }
    const std::string count = read_file(collection + "/COUNT");
    bool known = count == old_count;
    for (int d = 1; d <= DIRECTORIES; ++d) known = known || count == count_of(d);
    EXPECT_TRUE(known) << count;
    // Nothing else but a new file that the kill caught before its rename.
    std::size_t others = 0;
    for (const auto& [name, bytes] : files_now()) {
      if (name.find(".bex60-") != std::string::npos) ++others;
    }
    EXPECT_LE(others, 1u);
    EXPECT_EQ(files_now().size() - others, 1 + DIRECTORIES * 2 + 1u);
  }
}

// --- failed calls ---

// What a run does with one file: an open, transfers and the close, in the order of the run.
enum class Role { config, listing, count_out, count_in, header };

struct Operation {
  Role role;
  int cycle;  // 0 for the configuration
  std::string file;
  std::size_t first = 0;           // its first call in the log
  std::size_t first_transfer = 0;  // its first read, or the first call on an output's new file
  std::size_t last = 0;            // its close
  std::size_t rename = 0;          // an output's: the new file renamed over the old
};

// A new file beside an output, ".bex60-<process>.<name>", as the file it replaces; a file
// already replaced, as the log names it after its rename.
bool is_fresh(const std::string& path) {
  return path.find("/.bex60-") != std::string::npos;
}

std::string as_replaced(std::string path) {
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  const std::size_t fresh = path.find("/.bex60-");
  if (fresh == std::string::npos) return path;
  const std::size_t dot = path.find('.', fresh + 2);
  return path.substr(0, fresh + 1) + path.substr(dot + 1);
}

// Outside every file: the start-up before the first open, the end after the last close.
enum class Phase { start_up, open, transfer, close, finish };

// How a failed call ends the run: recovered, the start-up report, or a report of message at
// place.
struct Outcome {
  bool known = true;  // false: a call that the table does not know
  bool recovers = false;
  bool start_up = false;
  std::string message;
  std::string place;
};

const int SWEPT_ERRORS[] = {ENOENT, EACCES, EIO, ENOSPC};

// The message of each swept error for a call: index 0 ENOENT, 1 EACCES, 2 EIO, 3 ENOSPC; an
// empty text: the run recovers.
using Messages = std::array<std::string, 4>;

int error_slot(int error_number) {
  switch (error_number) {
    case ENOENT:
      return 0;
    case EACCES:
      return 1;
    case EIO:
      return 2;
    default:
      return 3;
  }
}

bool is_transfer(const std::string& kind) {
  return kind == "read" || kind == "write";
}

class FailedCalls : public HostCallSweep {
 protected:
  void SetUp() override {
    HostCallSweep::SetUp();
    // DIR1.HED is created, DIR2.HED replaced, dir3.hed found whatever its case; COUNT is
    // replaced by shorter figures.
    headers_before = {{"files/DIR1.HED", std::nullopt},
                      {"files/DIR2.HED", std::string(1000, 'b')},
                      {"files/dir3.hed", std::string(600, 'c')}};
    files_before["COUNT"] = "old figures, longer than the new ones\r\n";
    for (const auto& [name, bytes] : headers_before) files_before[name] = bytes;
  }

  // The operations of a clean log, checked against the order of the run.
  std::vector<Operation> operations_of(const std::vector<Call>& calls, std::size_t start) const {
    std::vector<Operation> operations;
    Operation current{};
    current.first = start;
    bool transferred = false;
    for (std::size_t i = start; i < calls.size(); ++i) {
      const Call& call = calls[i];
      if ((is_transfer(call.kind) || is_fresh(call.path)) && !transferred) {
        transferred = true;
        current.first_transfer = i;
        current.file = as_replaced(call.path);
      }
      if (call.kind == "renameat") current.rename = i;
      // An output ends with the close of the file it replaced, an input with its own.
      const bool replaced = current.rename != 0 && call.path != current.file;
      if (transferred && call.kind == "close" && as_replaced(call.path) == current.file &&
          !is_fresh(call.path) && (current.rename == 0 || replaced)) {
        current.last = i;
        operations.push_back(current);
        current = Operation{};
        current.first = i + 1;
        transferred = false;
      }
    }
    // After the last close only the working directory's lock is let go.
    for (std::size_t i = current.first; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].path, collection) << "after the last close: " << calls[i].kind;
    }
    std::vector<std::pair<Role, std::string>> order = {{Role::config, "BEX.CFG"}};
    for (int d = 1; d <= DIRECTORIES; ++d) {
      order.emplace_back(Role::listing, "files/DIR" + std::to_string(d));
      order.emplace_back(Role::count_out, "COUNT");
      order.emplace_back(Role::count_in, "COUNT");
      order.emplace_back(Role::header, header_name(d));
    }
    EXPECT_EQ(operations.size(), order.size());
    for (std::size_t k = 0; k < operations.size() && k < order.size(); ++k) {
      operations[k].role = order[k].first;
      operations[k].cycle = k == 0 ? 0 : static_cast<int>((k - 1) / 4 + 1);
      EXPECT_EQ(operations[k].file, collection + "/" + order[k].second);
    }
    return operations;
  }

  static bool input(const Operation& operation) {
    return operation.role == Role::config || operation.role == Role::listing ||
           operation.role == Role::count_in;
  }

  static bool output(const Operation& operation) { return !input(operation); }

  // The component that a scan of directory looks for on the way to file, and whether it is
  // the last one.
  static bool scan_for_last(const std::string& directory, const std::string& file) {
    const std::string rest = file.substr(directory.size() + 1);
    return rest.find('/') == std::string::npos;
  }

  bool existed_before(const std::string& file) const {
    for (const auto& [name, bytes] : files_before) {
      if (collection + "/" + name == file) return bytes.has_value();
    }
    return true;  // an input file
  }

  static std::string parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

  // Is path the file or a directory on the way to it, in any case?
  static bool on_the_way(const std::string& path, const std::string& file) {
    const auto folded = [](std::string text) {
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return text;
    };
    const std::string whole = folded(file);
    const std::string part = folded(path);
    return whole.compare(0, part.size(), part) == 0 &&
           (whole.size() == part.size() || whole[part.size()] == '/');
  }

  // Calls outside every file, on the collection itself.
  Outcome outside_outcome(const Call& call, Phase phase) const {
    Outcome result;
    result.known = call.path == collection;
    // The drive's root and the working directory, looked at before anything else.
    if (phase == Phase::start_up && call.kind == "stat") {
      result.start_up = true;
    } else if ((phase == Phase::start_up && call.kind == "open") ||
               (phase == Phase::finish && call.kind == "close")) {
      result.recovers = true;  // the working directory's lock: a run goes on without one
    } else {
      result.known = false;
    }
    return result;
  }

  // The table of failed calls: what each call's failure with each error gives.
  Outcome outcome(const std::vector<Call>& calls, const Operation& operation, Phase phase,
                  std::size_t i, int error_number) const {
    const Call& call = calls[i];
    const Call& before = i > 0 ? calls[i - 1] : call;
    const bool in = input(operation);
    const std::string other = in ? FILE_NOT_FOUND : TOO_MANY_FILES;
    const bool on_file = call.path == operation.file;
    const int slot = error_slot(error_number);
    Outcome result;
    const auto pick = [&](const Messages& messages, const std::string& place) {
      result.message = messages[static_cast<std::size_t>(slot)];
      result.recovers = result.message.empty();
      result.place = place;
      return result;
    };
    if (phase == Phase::open && !on_the_way(call.path, operation.file)) {
      result.known = false;
      return result;
    }
    if (phase == Phase::open && output(operation) && !on_file && !is_fresh(call.path) &&
        call.path == parent(operation.file)) {
      // The folder that holds the file opened, opened as a path and looked at.
      if (call.kind == "openat2") {
        return pick({PATH_NOT_FOUND, ACCESS_ERROR, DEVICE_ERROR, TOO_MANY_FILES}, OPEN_PLACE);
      }
      if (call.kind == "fstat") {
        return pick({TOO_MANY_FILES, ACCESS_ERROR, DEVICE_ERROR, TOO_MANY_FILES}, OPEN_PLACE);
      }
    }
    if (phase == Phase::open && output(operation) && on_file) {
      // The file as that folder holds it: one that is gone is refused as swapped.
      if (call.kind == "fstatat" && before.kind == "openat2") {
        return pick({ACCESS_ERROR, ACCESS_ERROR, DEVICE_ERROR, TOO_MANY_FILES}, OPEN_PLACE);
      }
      // Attributes that cannot be listed are taken as none.
      if (call.kind == "flistxattr") return pick({"", "", "", ""}, OPEN_PLACE);
    }
    if (phase == Phase::open) {
      if (call.kind == "openat2") {
        // The walk opens what its last status call found; any other open is the first try of
        // the name as written, which leaves a missing part to the walk.
        const bool walked = before.kind == "lstat" && before.path == call.path;
        return pick({walked ? other : "", ACCESS_ERROR, DEVICE_ERROR, other}, OPEN_PLACE);
      }
      if (call.kind == "lstat") {
        // First the spelling given, which leaves a missing one to the directory scan; then the
        // spelling the scan found, which is gone when it fails so.
        const bool found = before.kind == "closedir" && before.path == parent(call.path);
        const std::string gone = !found ? "" : on_file ? other : PATH_NOT_FOUND;
        return pick({gone, ACCESS_ERROR, DEVICE_ERROR, other}, OPEN_PLACE);
      }
      if (call.kind == "opendir" || call.kind == "readdir") {
        // A directory that cannot be listed shows no other spelling: the file is taken as
        // missing, and one to write is created unless it exists in another case.
        std::string unlisted = PATH_NOT_FOUND;
        if (scan_for_last(call.path, operation.file)) {
          unlisted = existed_before(operation.file) ? other : "";
        }
        const std::string refused = call.kind == "opendir" ? unlisted : ACCESS_ERROR;
        return pick({PATH_NOT_FOUND, refused, DEVICE_ERROR, other}, OPEN_PLACE);
      }
      if (call.kind == "closedir") return pick({"", "", "", ""}, OPEN_PLACE);
      if (call.kind == "create" && on_file) {
        return pick({FILE_NOT_FOUND, ACCESS_ERROR, DEVICE_ERROR, TOO_MANY_FILES}, OPEN_PLACE);
      }
      // The file just created, closed at once with nothing written.
      if (call.kind == "close" && on_file) return pick({"", "", "", ""}, OPEN_PLACE);
      // The status of the open file, the device test and, for output, the read-only test.
      if (call.kind == "fstat" && on_file) {
        return pick({other, ACCESS_ERROR, DEVICE_ERROR, other}, OPEN_PLACE);
      }
      result.known = false;
      return result;
    }
    if (!in && phase != Phase::open) {
      // An output's bytes go out at its close: into a new file beside it, renamed over it. A
      // folder that takes no new file has the old one rewritten in place instead.
      if (call.kind == "close" && call.path == parent(operation.file)) {
        return pick({"", "", "", ""}, CLOSE_PLACE);
      }
      if (call.kind == "create" && is_fresh(call.path)) {
        return pick({ACCESS_ERROR, "", DEVICE_ERROR, ""}, CLOSE_PLACE);
      }
      if (as_replaced(call.path) == operation.file &&
          (call.kind == "write" || call.kind == "close" || call.kind == "renameat")) {
        return pick({ACCESS_ERROR, ACCESS_ERROR, DEVICE_ERROR, DISK_FULL}, CLOSE_PLACE);
      }
      result.known = false;
      return result;
    }
    if (!on_file) {
      result.known = false;
      return result;
    }
    if (phase == Phase::close) return pick({"", "", "", ""}, CLOSE_PLACE);
    if (call.kind == "read" && in) {
      const char* place = operation.role == Role::count_in ? READ_LINE_PLACE : AT_END_PLACE;
      return pick({ACCESS_ERROR, ACCESS_ERROR, DEVICE_ERROR, ACCESS_ERROR}, place);
    }
    result.known = false;
    return result;
  }

  // The files after a run whose call i fails in operation k (sticky: every later call of that
  // kind on that file fails too).
  Files files_after(const std::vector<Call>& calls, const std::vector<Operation>& operations,
                    std::size_t k, std::size_t i) const {
    Files files = files_before;
    const auto name_of = [this](const std::string& file) {
      return file.substr(collection.size() + 1);
    };
    const auto final_bytes = [this](const Operation& operation) {
      return operation.role == Role::count_out ? count_of(operation.cycle)
                                               : header(operation.cycle);
    };
    for (std::size_t j = 0; j < k; ++j) {
      const Operation& done = operations[j];
      if (done.role == Role::count_out || done.role == Role::header) {
        files[name_of(done.file)] = final_bytes(done);
      }
    }
    const Operation& operation = operations[k];
    const std::string name = name_of(operation.file);
    std::optional<std::string>& file = files[name];
    // A file the open made empty stays so; the new bytes are there once the rename is done, or
    // once the one write over the old ones of the same size is (its close fails after it).
    for (std::size_t j = operation.first; j < i && j < operation.first_transfer; ++j) {
      if (calls[j].kind == "create" && calls[j].path == operation.file && !file) file = "";
    }
    const bool renamed = operation.rename != 0 && i > operation.rename;
    const bool written = operation.rename == 0 && i == operation.last;
    if (!input(operation) && (renamed || written)) file = final_bytes(operation);
    return files;
  }

  void sweep(bool sticky_writes) {
    const std::vector<Call> calls = clean_calls();
    // The collection is the drive root: the calls on it before any below it are the start-up's.
    std::size_t start = 0;
    while (start < calls.size() && calls[start].path.size() <= collection.size()) ++start;
    const std::vector<Operation> operations = operations_of(calls, start);
    if (HasFailure() || operations.empty()) return;

    Files all_written = files_before;
    all_written["COUNT"] = count_of(DIRECTORIES);
    for (int d = 1; d <= DIRECTORIES; ++d) all_written[header_name(d)] = header(d);

    for (std::size_t i = 0; i < calls.size(); ++i) {
      std::size_t k = 0;
      while (k < operations.size() && operations[k].last < i) ++k;
      const Operation* operation = i < start || k == operations.size() ? nullptr : &operations[k];
      Phase phase = i < start ? Phase::start_up : Phase::finish;
      if (operation != nullptr) {
        phase = i < operation->first_transfer ? Phase::open
                : i == operation->last        ? Phase::close
                                              : Phase::transfer;
      }
      const bool sticky = sticky_writes && calls[i].kind == "write";
      if (sticky_writes && !sticky) continue;
      const std::string call_text =
          calls[i].kind + " " + std::to_string(calls[i].index) + " " + calls[i].path;
      for (const int error_number : SWEPT_ERRORS) {
        const Outcome expected = operation == nullptr
                                     ? outside_outcome(calls[i], phase)
                                     : outcome(calls, *operation, phase, i, error_number);
        if (!expected.known) {
          ADD_FAILURE() << "a call that the table does not know: " << call_text;
          break;
        }
        SCOPED_TRACE(call_text + " fails with " + std::to_string(error_number));
        make_collection();
        std::vector<std::string> env = {"BEX_FAIL_CALL=" + calls[i].kind,
                                        "BEX_FAIL_INDEX=" + std::to_string(calls[i].index),
                                        "BEX_FAIL_ERRNO=" + std::to_string(error_number)};
        if (sticky) env.emplace_back("BEX_FAIL_STICKY=1");
        const RunResult result = run(env);
        ASSERT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.exit_code;

        if (expected.recovers) {
          EXPECT_EQ(result.exit_code, 0);
          EXPECT_EQ(result.out, progress(DIRECTORIES));
          EXPECT_EQ(files_now(), expected_collection(all_written));
          continue;
        }
        EXPECT_EQ(result.exit_code, 1);
        if (expected.start_up) {
          EXPECT_EQ(result.out, startup_report("Error during runtime initialization"));
          EXPECT_EQ(files_now(), expected_collection(files_before));
          continue;
        }
        const int shown = operation->role == Role::header && phase != Phase::open
                              ? operation->cycle
                              : operation->cycle - 1;
        std::string out = progress(shown) + exact_report(expected.message, x(), expected.place);
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(files_now(), expected_collection(files_after(calls, operations, k, i)));
      }
    }
  }
};

TEST_P(FailedCalls, EachHostCallFailedInTurn) {
  sweep(false);
}

TEST_P(FailedCalls, WritesThatKeepFailing) {
  sweep(true);
}

// The calls that only links bring into the walk: reading a link; and, when the link's owner is
// neither the run's user nor root, the identity root takes to open as that owner, with the link
// read from the descriptor of its folder. The listing directory and the listing are links; as
// root both are planted as another user's, in folders of that user.
TEST_P(FailedCalls, LinksOnTheWayFailedInTurn) {
  const bool planted = geteuid() == 0;
  const uid_t stranger = 65534;
  const auto plant = [&](const std::string& target, const std::string& link) {
    fs::create_symlink(target, link);
    if (planted) {
      ASSERT_EQ(lchown(link.c_str(), stranger, stranger), 0);
    }
  };
  const std::string listing = listing_of(1);
  const auto make = [&] {
    fs::remove_all(collection);
    fs::create_directories(collection + "/store");
    write_file(collection + "/BEX.CFG", crlf_lines({"1", "Title 1", "FILES\\", "Collection"}));
    write_file(collection + "/store/list1", listing);
    plant("list1", collection + "/store/DIR1");
    plant("store", collection + "/files");
    if (planted) {
      ASSERT_EQ(chown(collection.c_str(), stranger, stranger), 0);
      ASSERT_EQ(chown((collection + "/store").c_str(), stranger, stranger), 0);
    }
  };
  headers_before = {{"files/DIR1.HED", std::nullopt}};

  make();
  fs::remove(log_path);
  RunResult clean = run({"BEX_SHIM_LOG=" + log_path});
  ASSERT_EQ(clean.exit_code, 0);
  ASSERT_EQ(clean.out, progress(1));
  const std::vector<Call> calls = read_log(log_path);
  fs::remove(log_path);

  std::size_t first_open = 0;
  while (first_open < calls.size() && calls[first_open].kind != "openat2") ++first_open;
  // Identity calls: the odd calls of setfsuid and setfsgid set an id, the even ones ask which
  // is in force, and a failed one gives that id, which is the one asked for.
  const auto identity = [](const Call& call) {
    return call.kind == "getgroups" || call.kind == "setgroups" || call.kind == "setfsuid" ||
           call.kind == "setfsgid";
  };
  const auto asks = [](const Call& call) {
    return (call.kind == "setfsuid" || call.kind == "setfsgid") && call.index % 2 == 0;
  };
  // The next call from i on that is not an identity call.
  const auto next_other = [&](std::size_t i) {
    while (i < calls.size() && identity(calls[i])) ++i;
    return i;
  };
  // Whether an identity call takes an owner's identity (groups, then ids) or gives it back (ids,
  // then groups): setgroups takes at its odd calls.
  const auto takes = [&](std::size_t i) {
    if (calls[i].kind == "getgroups") return true;
    if (calls[i].kind == "setgroups") return calls[i].index % 2 == 1;
    while (i > 0 && (calls[i - 1].kind == "setfsuid" || calls[i - 1].kind == "setfsgid")) --i;
    return i > 0 && (calls[i - 1].kind == "setgroups" || calls[i - 1].kind == "getgroups");
  };
  // An identity call for the open of a folder for its listing, in a search for another
  // spelling: a listing refused shows none, and the file is created by the name given.
  const auto around_listing = [&](std::size_t i) {
    const std::size_t n = next_other(i);
    if (!takes(i)) return n < calls.size() && calls[n].kind == "fdopendir";
    if (n >= calls.size() || calls[n].kind != "openat") return false;
    const std::size_t after = next_other(n + 1);
    return after < calls.size() && calls[after].kind == "fdopendir";
  };
  int swept = 0;
  int identities = 0;
  for (std::size_t i = first_open; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (call.kind != (planted ? "readlinkat" : "readlink") && !identity(call)) continue;
    ++swept;
    identities += identity(call);
    // Before the first call on COUNT the listing is being opened, after it the header file.
    bool header_open = false;
    bool count_written = false;
    bool header_created = false;
    for (std::size_t j = 0; j < i; ++j) {
      header_open = header_open || calls[j].path == collection + "/COUNT";
      // COUNT gets its bytes by a rename at its close, before anything of the header.
      count_written =
          count_written || (calls[j].kind == "renameat" && calls[j].path == collection + "/COUNT");
      header_created = header_created || (calls[j].kind == "create" &&
                                          calls[j].path == collection + "/store/DIR1.HED");
    }
    const std::string other = header_open ? TOO_MANY_FILES : FILE_NOT_FOUND;
    // A link gone under the walk: the listing itself, or a directory of the path. An identity
    // that cannot be taken or given back refuses the open, whatever the error.
    const bool the_listing = call.path == collection + "/store/DIR1";
    Messages messages = {the_listing ? FILE_NOT_FOUND : PATH_NOT_FOUND, ACCESS_ERROR, DEVICE_ERROR,
                         other};
    if (identity(call)) messages = {ACCESS_ERROR, ACCESS_ERROR, ACCESS_ERROR, ACCESS_ERROR};
    for (const int error_number : SWEPT_ERRORS) {
      SCOPED_TRACE(call.kind + " " + std::to_string(call.index) + " " + call.path + " fails with " +
                   std::to_string(error_number));
      make();
      const RunResult result =
          run({"BEX_FAIL_CALL=" + call.kind, "BEX_FAIL_INDEX=" + std::to_string(call.index),
               "BEX_FAIL_ERRNO=" + std::to_string(error_number)});
      Files expected = {{"BEX.CFG", read_file(collection + "/BEX.CFG")}, {"store/list1", listing}};
      if (asks(call) || (identity(call) && around_listing(i))) {
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, progress(1));
        expected["COUNT"] = count_of(1);
        expected["store/DIR1.HED"] = header(1);
      } else {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out,
                  exact_report(messages[static_cast<std::size_t>(error_slot(error_number))], x(),
                               OPEN_PLACE));
        if (count_written) expected["COUNT"] = count_of(1);
        if (header_created) expected["store/DIR1.HED"] = "";
      }
      EXPECT_EQ(files_now(), expected);
      EXPECT_EQ(fs::read_symlink(collection + "/files"), "store");
      EXPECT_EQ(fs::read_symlink(collection + "/store/DIR1"), "list1");
    }
  }
  EXPECT_GT(swept, 0);
  if (planted) {
    EXPECT_GT(identities, 0);
  }
}

// A run of another user past a folder owner's link asks for each folder and file whether it
// carries an ACL, which that run cannot have judged for the owner: a question that fails
// refuses the open, save the one for the listing of a folder searched for another spelling,
// which then shows none. The links and folders are the stranger's, the run user 65534's.
TEST_P(FailedCalls, AclQuestionsOfAnotherUsersRunFailedInTurn) {
  if (geteuid() != 0) GTEST_SKIP() << "planting a stranger's links and running as 65534 need root";
  const uid_t stranger = 4321;
  const std::string listing = listing_of(1);
  const auto make = [&] {
    fs::remove_all(collection);
    fs::create_directories(collection + "/store");
    write_file(collection + "/BEX.CFG", crlf_lines({"1", "Title 1", "FILES\\", "Collection"}));
    write_file(collection + "/store/list1", listing);
    fs::create_symlink("list1", collection + "/store/DIR1");
    fs::create_symlink("store", collection + "/files");
    for (const char* name : {"", "/store", "/store/DIR1", "/files", "/store/list1"}) {
      ASSERT_EQ(lchown((collection + name).c_str(), stranger, stranger), 0);
    }
    ASSERT_EQ(chmod(collection.c_str(), 0777), 0);
    ASSERT_EQ(chmod((collection + "/store").c_str(), 0777), 0);
  };
  const std::string program_copy = program_for_any_user(program());
  const std::string library_copy = program_for_any_user(fail_io_library());
  const auto run_as_user = [&](const std::vector<std::string>& shim_env) {
    RunOptions options;
    options.fixed_date = false;
    options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env"};
    for (const std::string& entry : fixed_date_env(library_copy)) options.prefix.push_back(entry);
    options.prefix.push_back("BEX_DRIVE_D=" + collection);
    options.prefix.push_back("BEX_SHIM_ROOT=" + collection);
    options.prefix.insert(options.prefix.end(), shim_env.begin(), shim_env.end());
    return run_program(program_copy, collection, options);
  };
  make();
  fs::remove(log_path);
  // The log is written by user 65534.
  write_file(log_path, "");
  ASSERT_EQ(chown(log_path.c_str(), 65534, 65534), 0);
  const RunResult clean = run_as_user({"BEX_SHIM_LOG=" + log_path});
  ASSERT_EQ(clean.exit_code, 0);
  ASSERT_EQ(clean.out, progress(1));
  const std::vector<Call> calls = read_log(log_path);
  fs::remove(log_path);

  const auto question = [](const Call& call) {
    return call.kind == "getxattr" || call.kind == "fgetxattr";
  };
  // The listing's question: the next other call opens the folder, and the one after lists it.
  const auto for_listing = [&](std::size_t i) {
    std::size_t n = i;
    while (n < calls.size() && question(calls[n])) ++n;
    return n + 1 < calls.size() && calls[n].kind == "openat" && calls[n + 1].kind == "fdopendir";
  };
  int swept = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (!question(call)) continue;
    ++swept;
    bool count_written = false;
    bool header_created = false;
    // COUNT has its bytes once they are written over it or a new file is renamed over it; a
    // new file beside an output (".bex60-...") is no header.
    for (std::size_t j = 0; j < i; ++j) {
      const bool on_count = calls[j].path == collection + "/COUNT";
      count_written =
          count_written || ((calls[j].kind == "write" || calls[j].kind == "renameat") && on_count);
      header_created = header_created || (calls[j].kind == "create" && !on_count &&
                                          calls[j].path.find("/.bex60-") == std::string::npos);
    }
    for (const int error_number : SWEPT_ERRORS) {
      SCOPED_TRACE(call.kind + " " + std::to_string(call.index) + " " + call.path + " fails with " +
                   std::to_string(error_number));
      make();
      const RunResult result =
          run_as_user({"BEX_FAIL_CALL=" + call.kind, "BEX_FAIL_INDEX=" + std::to_string(call.index),
                       "BEX_FAIL_ERRNO=" + std::to_string(error_number)});
      Files expected = {{"BEX.CFG", read_file(collection + "/BEX.CFG")}, {"store/list1", listing}};
      if (for_listing(i)) {
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, progress(1));
        expected["COUNT"] = count_of(1);
        expected["store/DIR1.HED"] = header(1);
      } else {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, exact_report(ACCESS_ERROR, x(), OPEN_PLACE));
        if (count_written) expected["COUNT"] = count_of(1);
        if (header_created) expected["store/DIR1.HED"] = "";
      }
      EXPECT_EQ(files_now(), expected);
    }
  }
  EXPECT_GT(swept, 0);
}

const auto program_name = [](const auto& param_info) {
  return param_info.param ? "bex60x" : "bex60";
};
INSTANTIATE_TEST_SUITE_P(BothPrograms, HostCallSweep, ::testing::Bool(), program_name);
INSTANTIATE_TEST_SUITE_P(BothPrograms, FailedCalls, ::testing::Bool(), program_name);

}  // namespace
