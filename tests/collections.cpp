// The collections that two builds of the programs are compared over, and a run in a fresh copy.

#include "collections.h"

#include <filesystem>
#include <iterator>

using namespace std::string_literals;

// Expects an absolute path, so that "/tmp/a" becomes "Z:\tmp\a"; a relative one would come out
// relative to the drive's current folder.
std::string wine_path(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

void lay_out(const Collection& collection, const std::string& root) {
  for (const std::string& folder : collection.folders) {
    std::filesystem::create_directories(root + "/" + folder);
  }
  for (const auto& [path, bytes] : collection.files) {
    // Makes the folders a file's path implies, so a collection need list in folders only those
    // that hold no file.
    std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
    write_file(root + "/" + path, bytes);
  }
  // Write permission goes last, since a file made read-only earlier could refuse its own bytes.
  // Each path here must already exist below root, or permissions() throws.
  for (const std::string& path : collection.read_only) {
    std::filesystem::permissions(root + "/" + path,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
  }
}

std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> found;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    // Cuts root and the slash after it, so root must come without a trailing slash: with root
    // "/tmp/x", "/tmp/x/FILES/DIR1" is kept as "FILES/DIR1". Snapshots of different temporary
    // folders can thus be compared.
    const std::string path = item.path().string().substr(root.size() + 1);
    found[path] = item.is_directory() ? "/" : read_file(item.path().string());
  }
  return found;
}

// Takes options by value, so the drive variables added here don't leak into the caller's next run.
Outcome run_in_fresh_copy(const std::string& program, const Collection& collection,
                          RunOptions options, bool wine_drives) {
  const std::string root = make_temp_dir();
  lay_out(collection, root);
  for (const auto& [letter, folder] : collection.drives) {
    const std::string path = folder.empty() ? root : root + "/" + folder;
    options.env.push_back("BEX_DRIVE_"s + letter + "=" + (wine_drives ? wine_path(path) : path));
  }
  // Braces evaluate left to right, so the program runs before the snapshot is taken; parentheses
  // would not promise that order.
  Outcome outcome{run_program(program, root, options), snapshot(root)};
  remove_tree(root);
  return outcome;
}

Collection example_collection() {
  Collection collection;
  const std::string root = std::string(EXAMPLES_PATH) + "/collection";
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    // Folders are passed over because lay_out makes them again from the file paths; an empty one
    // would be lost.
    if (item.is_regular_file()) {
      collection.files[item.path().string().substr(root.size() + 1)] =
          read_file(item.path().string());
    }
  }
  return collection;
}

std::string random_listing(std::mt19937& random, int lines) {
  // Gives 0 to n - 1, so n must be above zero. The standard fixes the engine's sequence but not
  // that of its distributions, so a plain remainder keeps a seed's draws the same under another
  // library.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  static const char* const SIZES[] = {"   1500", "  12345", "9999999", "      0", "       ",
                                      "offline", "   &H1F", "  -5000", "1.5E3  ", "12345678",
                                      " 1 2 3 ", "    12%", "1,234  "};
  // Half the draws are CRLF; the empty end joins a line to the next one.
  static const char* const ENDS[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\r", "\n", "\n\r", ""};
  std::string listing;
  for (int i = 0; i < lines; ++i) {
    std::string line;
    switch (pick(12)) {
      case 0:
        line = "% " + std::string(static_cast<std::size_t>(pick(40)), 'h');
        break;
      case 1:
        break;
      case 2:
        line = std::string(static_cast<std::size_t>(300 + pick(900)), 'L');
        break;
      case 3:
        line = "\t\x80\xB3\xC4 high bytes and a tab";
        // The draw can be NUL, LF, CR or Ctrl-Z (0, 10, 13, 26), so this line may itself be split
        // or end the text early.
        line += static_cast<char>(pick(32));
        break;
      case 4:
        // The s suffix keeps the bytes after the NUL; a plain literal would stop at "WITH".
        line = "WITH\0NUL.ZIP     4096 01-01-94 NUL inside"s;
        break;
      case 5:
        line = " continued description";
        break;
      // Values 6 to 11 land here, so about half the lines are entries.
      default:
        line = entry(SIZES[pick(static_cast<int>(std::size(SIZES)))]);
    }
    listing += line + ENDS[pick(static_cast<int>(std::size(ENDS)))];
  }
  // An entry follows the Ctrl-Z, so a program reading on past it can leave different bytes from
  // one that stops there.
  if (pick(6) == 0) listing += "\x1A" + entry("   9999") + "\r\n";
  return listing;
}

// All draws come from one engine in a fixed order, so adding, dropping or moving a pick changes
// what existing seeds generate.
Collection random_collection(unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  static const char* const PREFIXES[] = {"",          "FILES\\",  "files\\",  "D:\\",
                                         "D:LISTS\\", "\\AREA\\", "sub/dir/", "A.B\\"};
  static const char* const FIRST_LINES[] = {"  3", "2.5", "0", "-1", "abc", "151", "&H2"};
  Collection collection;
  const std::string prefix = PREFIXES[pick(static_cast<int>(std::size(PREFIXES)))];
  collection.drives = {{'C', ""}, {'D', "DRIVE"}};
  collection.folders = {"DRIVE"};
  // Turns the prefix into the place where lay_out must put the listings: "D:LISTS\" becomes
  // "DRIVE/LISTS/", "D:\" becomes "DRIVE/" and "\AREA\" becomes "AREA/". The configuration keeps
  // the prefix as drawn.
  std::string host = prefix;
  if (host.rfind("D:", 0) == 0) host = "DRIVE\\" + host.substr(host[2] == '\\' ? 3 : 2);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  if (!host.empty() && host[0] == '/') host.erase(0, 1);

  const int n = 1 + pick(8);
  // One time in eight the first line is an odd count, while the titles and listings still follow
  // n, so the two may disagree.
  std::vector<std::string> config = {pick(8) == 0 ? FIRST_LINES[pick(7)] : std::to_string(n)};
  for (int d = 1; d <= n; ++d) config.push_back("Title \xB0 " + std::to_string(d));
  config.insert(config.end(), {prefix, "Heading of the collection", "Note", "@X1F", "@X4E", "@X0B",
                               "@X0E", "@X07", "kept for notes"});
  collection.files["BEX.CFG"] = crlf_lines(config);
  for (int d = 1; d <= n; ++d) {
    const std::string listing = host + "DIR" + std::to_string(d);
    // Of twenty values, 0 leaves the listing out, 1 adds an old read-only header, 2 an old
    // writable one, and the rest a listing alone.
    const int fate = pick(20);
    if (fate == 0) continue;  // missing
    collection.files[listing] = random_listing(random, pick(60));
    if (fate == 1 || fate == 2) collection.files[listing + ".HED"] = "old";
    if (fate == 1) collection.read_only.push_back(listing + ".HED");
  }
  if (pick(10) == 0) collection.files["COUNT"] = "old count";
  return collection;
}
