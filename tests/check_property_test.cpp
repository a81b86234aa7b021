// --check held against the run on generated collections: the lines a keeper meets (LF-only
// ends, NULs, Ctrl-Z, long lines, sizes that are no number, missing listings, bad names), each
// collection checked and then run. The check changes no file, names the file and line where
// the run stops, and gives exactly the figures of the headers the run writes and no others.
// The seed is printed on failure; BEX_CHECK_SEED=<seed> runs the same collections again.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr int COLLECTIONS = 240;
constexpr std::size_t TEXT_MAX = 32767;

// Where a run stops: the file as BEX.CFG names it, the host path where a person finds what to
// mend, its line (0: the file as a whole) and the message of its report.
struct Stop {
  std::string name;
  std::string file;
  long line = 0;
  std::string message;
};

struct Collection {
  std::vector<std::pair<std::string, std::string>> files;  // host path, bytes
  std::vector<std::string> folders;
  std::vector<std::string> read_only;
  std::optional<Stop> stop;  // where the run stops, as the generator planned it
  std::string what;          // for the failure message
};

// The line rules as a plain model: the data ends at the first Ctrl-Z; a CR ends a line (a LF
// right after it goes with it) unless LFs come directly before it; LFs stay; NULs are dropped.
std::vector<std::string> lines_as_read(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool started = false;
  bool after_line_feed = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1A') break;
    if (c == '\r' && !after_line_feed) {
      lines.push_back(line);
      line.clear();
      started = false;
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      continue;
    }
    started = true;
    after_line_feed = c == '\n';
    if (c != '\0') line += c;
  }
  if (started) lines.push_back(line);
  return lines;
}

// Where the run stops in a listing: a line too long, or one of the two sizes the generator
// plants to stop it. Every other size it writes is digits, blanks and letters without an
// exponent, which never stop a run.
std::optional<Stop> listing_stop(const std::string& name, const std::string& file,
                                 const std::string& bytes) {
  const std::vector<std::string> lines = lines_as_read(bytes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const long number = static_cast<long>(i) + 1;
    if (line.size() >= TEXT_MAX) return Stop{name, file, number, "Illegal function call"};
    if (line.empty() || line[0] == '%' || line[0] == ' ' || line.size() < 15) continue;
    const std::string field = line.substr(14, 7);
    if (field.find("1.5%") != std::string::npos) return Stop{name, file, number, "Type mismatch"};
    if (field.find("1E999") != std::string::npos) return Stop{name, file, number, "Overflow"};
  }
  return std::nullopt;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  Collection collection();

 private:
  std::mt19937 random_;

  unsigned below(unsigned n) { return static_cast<unsigned>(random_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  // Letters that start no exponent and no radix, digits and blanks.
  std::string safe_text(std::size_t length) {
    static const char ALPHABET[] = "abcfghijklmnopqrstuvwxyzABCFGHIJKLMNOPQRSTUVWXYZ0123456789   ";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += ALPHABET[below(sizeof ALPHABET - 1)];
    return text;
  }
  std::string file_name() {
    std::string name = safe_text(1 + below(8));
    std::replace(name.begin(), name.end(), ' ', 'X');
    name[0] = static_cast<char>('A' + below(3));
    name += ".ZIP";
    name.resize(14, ' ');
    return name;
  }
  std::string size_field() {
    std::string digits = std::to_string(below(10) == 0 ? below(10'000'000) : below(300'000));
    return std::string(7 - digits.size(), ' ') + digits;
  }
  std::string listing_line();
  std::string listing(bool lf_only);
  std::string config_title() {
    std::string title = "T" + safe_text(below(4) == 0 ? 40 : 1 + below(12));
    if (chance(5)) title.insert(1, 1, '\0');
    return title;
  }
};

std::string Generator::listing_line() {
  const std::string tail = " 03-05-94 " + safe_text(below(30));
  switch (below(16)) {
    case 0:
      return "% " + safe_text(below(40));
    case 1:
      return " " + safe_text(below(40));
    case 2:
      return "";
    case 3:
      return file_name() + "offline" + tail;  // a size that is no number
    case 4:
      return file_name().substr(0, 1 + below(14));  // too short for a size
    case 5:
      return file_name() + size_field().substr(0, 1 + below(6));  // a size cut short
    case 6:
      return "\t" + file_name().substr(1) + size_field() + tail;
    case 7:
      return std::string(1 + below(3), '\0') + file_name() + size_field() + tail;
    case 8:
      return file_name() + size_field() + " 03-05-94\0\0 "s + safe_text(below(20));
    case 9:
      if (chance(30)) {
        // A long line, at or near the length where the run stops.
        const std::size_t lengths[] = {2'000, TEXT_MAX - 1, TEXT_MAX, TEXT_MAX + 5'000};
        return "L" + safe_text(lengths[below(4)] - 1);
      }
      return file_name() + size_field() + tail;
    case 10:
      if (chance(15)) {
        return file_name() + (chance(50) ? "1.5%   " : "  1E999") + tail;
      }
      return file_name() + size_field() + tail;
    default:
      return file_name() + size_field() + tail;
  }
}

std::string Generator::listing(bool lf_only) {
  std::string bytes;
  const unsigned count = below(5) == 0 ? 0 : 1 + below(12);
  for (unsigned i = 0; i < count; ++i) {
    std::string line = listing_line();
    // LF-only ends make the file one line, whose size columns are those of its first line.
    if (lf_only && i == 0) line = chance(50) ? "% Uploads" : file_name() + size_field() + " x";
    if (lf_only) {
      bytes += line + "\n";
      continue;
    }
    bytes += line + (chance(5) ? "\r" : "\r\n");
    if (chance(4)) bytes += "\x1A";  // the data ends here, whatever follows
  }
  if (!lf_only && chance(10)) bytes += "\x1A" + file_name() + "1.5%   \r\n";
  if (chance(10) && !bytes.empty()) bytes.pop_back();  // no line end after the last line
  return bytes;
}

Collection Generator::collection() {
  Collection c;
  const std::string codes = "@X1F\r\n@X4E\r\n@X0B\r\n@X0E\r\n@X07\r\n";
  const unsigned n = below(8) == 0 ? 10 + below(3) : below(6);

  // The listing prefix, and where it puts the files on the host.
  struct Prefix {
    const char* text;
    const char* folder;  // "" the working directory; nullptr: no folder of the host
    bool bad;            // the DOS name rules refuse it
  };
  const Prefix prefixes[] = {
      {"FILES\\", "FILES", false},
      {"FILES\\", "FILES", false},
      {"files/", "FILES", false},
      {"", "", false},
      {"AREA", "", false},
      {"FI+LES\\", nullptr, true},
      {"A.B.C\\", nullptr, true},
      {"NOWHERE\\", nullptr, false},
      {"Q:\\FILES\\", nullptr, false},
  };
  Prefix prefix = prefixes[below(5) == 0 ? below(9) : below(5)];

  // BEX.CFG, and where the run stops in it.
  std::string first_line = std::to_string(n);
  if (n > 0 && chance(5)) first_line = std::to_string(n - 1) + ".7";  // taken as n
  if (n == 0 && chance(50)) first_line = "none";
  const std::string stopping[][2] = {{"40000", "Overflow"},
                                     {"-1", "Subscript out of range"},
                                     {"152", "Subscript out of range"},
                                     {"1.5%", "Type mismatch"}};
  std::vector<std::string> config = {first_line};
  for (unsigned d = 1; d <= n; ++d) config.push_back(config_title());
  config.push_back(prefix.text);
  config.push_back("Heading " + safe_text(below(40)));
  config.push_back("Node " + safe_text(below(20)));
  std::string config_bytes;
  const unsigned config_kind = below(20);
  if (config_kind == 0) {
    // LF-only: one line, whose first number is N; every other setting is empty.
    for (const std::string& line : config) config_bytes += line + "\n";
    prefix = Prefix{"", "", false};
    c.what = "BEX.CFG with LF line ends";
  } else {
    if (config_kind == 1) {
      const unsigned pick = below(4);
      config[0] = stopping[pick][0];
      c.stop = Stop{"BEX.CFG", "BEX.CFG", 1, stopping[pick][1]};
    }
    if (config_kind == 2) {
      const unsigned line = 2 + below(static_cast<unsigned>(config.size()) - 1);
      config[line - 1] = "L" + safe_text(TEXT_MAX);
      c.stop = Stop{"BEX.CFG", "BEX.CFG", line, "Illegal function call"};
    }
    for (const std::string& line : config) config_bytes += line + "\r\n";
    config_bytes += codes;
    if (config_kind == 3) config_bytes += "notes\r\n\x1A more notes\r\n";
    if (config_kind == 4) {
      // Lines after line 160, which the run never reads: a Ctrl-Z and a line too long there.
      for (std::size_t line = config.size() + 5; line < 160; ++line) config_bytes += "notes\r\n";
      config_bytes += "last\r\nmore\r\n\x1A" + std::string(TEXT_MAX, 'x') + "\r\n";
    }
  }
  c.files.emplace_back("BEX.CFG", config_bytes);
  c.what += " N=" + std::to_string(n) + " prefix \"" + prefix.text + "\"";

  // COUNT: written in every cycle, first after the scan of directory 1.
  const unsigned count_kind = below(30);
  if (count_kind == 0) c.folders.push_back("COUNT");
  if (count_kind == 1 || count_kind == 2) c.files.emplace_back("COUNT", "7\r\n");
  if (count_kind == 2) c.read_only.push_back("COUNT");

  const std::string host_folder = prefix.folder == nullptr ? "" : prefix.folder;
  if (!host_folder.empty()) c.folders.push_back(host_folder);
  const std::string in_folder = host_folder.empty() ? "" : host_folder + "/";
  for (unsigned d = 1; d <= n; ++d) {
    const std::string number = std::to_string(d);
    const std::string listing_name = prefix.text + "DIR"s + number;
    const std::string header_name = listing_name + ".HED";
    // The last part as the DOS name rules make it: a dot put in before a ninth base character.
    std::string last_part =
        std::string(prefix.folder != nullptr && host_folder.empty() ? prefix.text : "") + "DIR" +
        number;
    if (last_part.size() > 8) last_part.insert(8, ".");
    const std::string listing_path = in_folder + last_part;
    // A name with no host path is mended on BEX.CFG's line of the listing prefix.
    const long prefix_line = static_cast<long>(n) + 2;
    std::optional<Stop> stop;
    if (prefix.bad) stop = Stop{listing_name, "BEX.CFG", prefix_line, "Bad file name"};
    if (prefix.folder == nullptr && !prefix.bad) {
      stop = prefix.text[1] == ':'
                 ? Stop{listing_name, "BEX.CFG", prefix_line, "Path not found"}
                 : Stop{listing_name, "NOWHERE/DIR" + number, 0, "Path not found"};
    }
    if (prefix.folder != nullptr) {
      if (chance(6)) {
        stop = Stop{listing_name, listing_path, 0, "File not found"};
      } else {
        const std::string bytes = listing(chance(8));
        c.files.emplace_back(listing_path, bytes);
        stop = listing_stop(listing_name, listing_path, bytes);
      }
    }
    if (!stop && d == 1 && (count_kind == 0 || count_kind == 2)) {
      stop = Stop{"COUNT", "COUNT", 0, "Path/File access error"};
    }
    const std::string header_path = listing_path + ".HED";
    if (prefix.folder != nullptr && last_part.find('.') == std::string::npos) {
      const unsigned header_kind = below(40);
      if (header_kind < 4) c.files.emplace_back(header_path, "old header\r\n");
      if (header_kind == 0) c.read_only.push_back(header_path);
      if (header_kind == 1) {
        c.files.pop_back();
        c.folders.push_back(header_path);
      }
      if (!stop && header_kind <= 1) {
        stop = Stop{header_name, header_path, 0, "Path/File access error"};
      }
    }
    if (!stop && last_part.find('.') != std::string::npos) {
      stop = Stop{header_name, "BEX.CFG", prefix_line, "Bad file name"};
    }
    if (stop && !c.stop) c.stop = stop;
  }
  return c;
}

void lay_out(const std::string& root, const Collection& c) {
  for (const std::string& folder : c.folders) fs::create_directories(root + "/" + folder);
  for (const auto& [path, bytes] : c.files) write_file(root + "/" + path, bytes);
  for (const std::string& path : c.read_only) chmod((root + "/" + path).c_str(), 0444);
}

// The header's Files and K-Bytes texts: columns 37 to 41 and 66 to 71 of line 6, without the
// blanks before them.
std::string figures_of_header(const std::string& name, const std::string& bytes) {
  std::size_t at = 0;
  for (int line = 1; line < 6; ++line) at = bytes.find("\r\n", at) + 2;
  const auto trimmed = [](std::string text) {
    return text.substr(std::min(text.find_first_not_of(' '), text.size()));
  };
  return name + ": Files " + trimmed(bytes.substr(at + 36, 5)) + ", K-Bytes " +
         trimmed(bytes.substr(at + 65, 6));
}

std::vector<std::string> split_lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t cut; (cut = text.find(end, start)) != std::string::npos;
       start = cut + end.size())
    lines.push_back(text.substr(start, cut - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool is_figure_line(const std::string& line) {
  const std::size_t note = line.find(": note: ");
  const std::size_t files = line.find(".HED: Files ");
  return note != std::string::npos && files != std::string::npos && note < files &&
         line.find(", K-Bytes ", files) != std::string::npos;
}

TEST(CheckAgainstTheRun, GeneratedCollections) {
  const char* given = std::getenv("BEX_CHECK_SEED");
  const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                         : std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (BEX_CHECK_SEED=" + std::to_string(seed) +
               " runs these collections again)");
  Generator generator(seed);
  const std::string root = make_temp_dir();
  int stops = 0;
  for (int i = 0; i < COLLECTIONS; ++i) {
    const Collection c = generator.collection();
    const bool x = i % 2 == 1;
    const char* program = x ? BEX60X : BEX60;
    SCOPED_TRACE("collection " + std::to_string(i) + ": " + c.what);
    remove_tree(root);
    fs::create_directory(root);
    lay_out(root, c);

    // The date is no part of what is compared.
    RunOptions options;
    options.fixed_date = false;
    const auto before = folder_snapshot(root);
    options.args = {"--check"};
    const RunResult check = run_program(program, root, options);
    ASSERT_EQ(folder_snapshot(root), before) << "--check changed a file";
    options.args.clear();
    const RunResult run = run_program(program, root, options);

    // What the run did: its progress lines, and the message of its report.
    std::vector<std::string> written;
    std::string message;
    for (const std::string& line : split_lines(run.out, "\r\n")) {
      if (line.rfind("Creating & Updating  ", 0) == 0) written.push_back(line.substr(21));
      const std::size_t module = line.find(" in module ");
      if (module != std::string::npos) message = line.substr(0, module);
    }
    const std::vector<std::string> check_lines = split_lines(check.out, "\n");
    if (c.stop) {
      ++stops;
      ASSERT_EQ(run.exit_code, 1) << run.out;
      ASSERT_EQ(message, c.stop->message) << run.out;
      EXPECT_EQ(check.exit_code, 1) << check.out;
      // The host path and line, the severity, then the DOS name.
      const std::string place = c.stop->file +
                                (c.stop->line > 0 ? ":" + std::to_string(c.stop->line) : "") +
                                ": error: " + c.stop->name + ": ";
      const bool named = std::any_of(check_lines.begin(), check_lines.end(), [&](const auto& l) {
        return l.rfind(place, 0) == 0 && l.find("stop") != std::string::npos &&
               l.find("\"" + c.stop->message + "\"") != std::string::npos;
      });
      EXPECT_TRUE(named) << "no line \"" << place << "...\" with \"" << c.stop->message
                         << "\" in:\n"
                         << check.out;
    } else {
      ASSERT_EQ(run.exit_code, 0) << run.out;
    }
    std::vector<std::string> figures;
    for (const std::string& name : written) {
      std::string path = name;
      std::replace(path.begin(), path.end(), '\\', '/');
      // The host names are the upper-case DOS names.
      std::transform(path.begin(), path.end(), path.begin(),
                     [](char ch) { return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch; });
      figures.push_back(path + ": note: " + figures_of_header(name, read_file(root + "/" + path)));
    }
    std::vector<std::string> check_figures;
    std::copy_if(check_lines.begin(), check_lines.end(), std::back_inserter(check_figures),
                 is_figure_line);
    ASSERT_EQ(check_figures, figures) << check.out;
  }
  remove_tree(root);
  // The collections must stop the run often enough to hold the points about stops.
  EXPECT_GT(stops, COLLECTIONS / 5);
}

}  // namespace
