// The collection check: the run's names, drives and line rules, applied to regular files opened
// for reading only; each point found is said as what the run will do and what to do about it.

#include "generator/collection_check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "generator/collection_check_internal.h"
#include "generator/figure_texts.h"
#include "generator/header_block.h"
#include "generator/header_file.h"
#include "generator/listing_scan.h"
#include "generator/run_driver.h"
#include "generator/run_state.h"
#include "platform/host_advice.h"
#include "platform/host_files.h"
#include "services/console.h"
#include "services/failure.h"
#include "services/file_names.h"
#include "services/line_ends.h"
#include "services/numeric_patterns.h"
#include "services/shown_text.h"
#include "services/text_files.h"

namespace {

// The three bytes that the splitting code below compares against directly; what each of them does
// to a line is decided by line_byte.
constexpr char CR = 0x0D;
constexpr char LF = 0x0A;
constexpr char END_MARK = 0x1A;
// A line may run over from one block into the next, because LineSplit keeps the unfinished line
// and the flags about the last byte between calls. The block size therefore does not change which
// lines come out.
constexpr std::size_t READ_BLOCK = std::size_t{64} * 1024;

const char* const CODE_NAMES[5] = {"frame", "emblem", "heading", "value", "label"};

// One remark for the user. Those with finding set make check_status answer 1; the others are
// printed as information and leave the status alone.
struct CheckPoint {
  Text name;      // as BEX.CFG gives it
  long line = 0;  // 0: the file as a whole
  std::string text;
  bool finding = false;
};

// Everything the check has to say is gathered here and printed by one print_all at the end, points
// before figures, so the order in which points are added is nearly the order in which they are
// read.
struct Check {
  std::vector<CheckPoint> points;
  std::vector<std::string> figures;
  std::string working_directory;  // host path, for the paths that commands are given
  // Where the run stops: the directory of the cycle (0 before the first stop found) and the
  // file; the headers of the directories after it are not written.
  long stop_directory = 0;
  Text stop_name;
};

// The first call wins: after a stop at directory 2, a later call for directory 4 changes nothing.
// Callers must therefore report stops in the order in which the run would meet them.
void run_stops(Check& check, long d, const Text& name) {
  if (check.stop_directory != 0) return;
  check.stop_directory = d;
  check.stop_name = name;
}

void add(Check& check, const Text& name, long line, std::string text, bool finding) {
  check.points.push_back(CheckPoint{name, line, std::move(text), finding});
}

// The bytes are taken as CP437 and turned into UTF-8, so that text from the user's files can stand
// inside messages that are themselves UTF-8.
std::string quoted(std::string_view bytes) {
  return "\"" + cp437_as_utf8(bytes) + "\"";
}

// "NAME:LINE: text", the name in UTF-8.
std::string check_point_line(const CheckPoint& point) {
  std::string out = cp437_as_utf8(point.name);
  if (point.line > 0) out += ":" + std::to_string(point.line);
  return out + ": " + point.text;
}

std::string message_of(Failure failure) {
  return std::string("\"") + failure_message(static_cast<int>(failure)) + "\"";
}

// What the run does with an entry that is no regular file, where it opens it for reading.
std::string not_regular_text(HostEntryKind kind, const std::string& stop) {
  // The words in stop, such as "here" or "at once", are set into the middle of each sentence, so
  // they must read well both after "the run stops" and after "the run reads".
  if (kind == HostEntryKind::directory) {
    return "a directory, not a regular file, so the run stops " + stop +
           " with \"Path/File access error\"";
  }
  if (kind == HostEntryKind::named_pipe) {
    return "a named pipe, not a regular file, so the run stops " + stop +
           " with \"Path/File access error\" unless a program is writing into it";
  }
  if (kind != HostEntryKind::device) {
    return "a special file, not a regular file, so the run stops " + stop +
           " with \"Path/File access error\"";
  }
  // The one kind that is not described as a stop; open_for_look matches this by answering
  // run_goes_on for a device.
  return "a device, not a regular file, so the run reads " + stop + " whatever it gives";
}

// The default also takes in regular and missing, so a caller has to rule those two out first, as
// writable_point does.
const char* kind_words(HostEntryKind kind) {
  switch (kind) {
    case HostEntryKind::directory:
      return "a directory";
    case HostEntryKind::named_pipe:
      return "a named pipe";
    case HostEntryKind::device:
      return "a device";
    default:
      return "a special file";
  }
}

// A host path as a command is given it: relative to the working directory when it lies below
// it, and never one that the command would take for an option.
std::string relative_path(const Check& check, std::string path) {
  const std::string& here = check.working_directory;
  // The separator after the prefix must be there too. With /srv/c as working directory,
  // /srv/c/FILES/DIR1 becomes FILES/DIR1, while /srv/cd/DIR1 keeps its full path because the byte
  // after the prefix is "d".
  if (path.size() > here.size() && path.compare(0, here.size(), here) == 0 &&
      path[here.size()] == host_path_separator()) {
    path = path.substr(here.size() + 1);
    if (path[0] == '-') path = "./" + path;
  }
  return path;
}

// The host path of a canonical name to give a command, empty where the name leads to none.
std::string command_path(const Check& check, const Text& canonical) {
  std::string path;
  // An empty answer means that no command can be suggested, so the callers that quote a path for
  // reading test for it and then give the advice without a command.
  if (!host_path_of(canonical, &path)) return std::string();
  return relative_path(check, path);
}

// What stops the run at a file it opens, where the walk to it stops short on the way: a folder
// or a link, in words and with what mends it. False where the walk gets to the file, or meets
// no link before a folder that does not exist, which the caller says as it is.
bool walk_cause(const Check& check, const Text& full, bool output, std::string* what,
                std::string* mend) {
  // what and mend are written only on the paths that return true. Callers rely on this: they fill
  // in default texts first and keep them when the answer is false.
  const HostWalkNote note = host_walk_note(full, output);
  const std::string at = shell_quoted(relative_path(check, note.at));
  const std::string owner = "user " + std::to_string(note.owner);
  switch (note.stop) {
    case HostWalkStop::folder_missing:
      // Without a link on the way this is an ordinary missing folder, for which the caller has
      // better words, such as correcting the listing prefix.
      if (!note.after_link) return false;
      *what = "a link leads into " + at + ", a folder that does not exist";
      *mend = "create it (" + host_advice(HostAdvice::make_folder, at) + ") or mend the link";
      return true;
    case HostWalkStop::not_a_folder:
      *what = std::string(note.after_link ? "a link leads through " : "its path goes through ") +
              at + ", a file where a folder should be";
      *mend = "mend the path or the link";
      return true;
    case HostWalkStop::folder_closed:
      *what = "its folder " + at + " may not be searched";
      *mend = "make it searchable (" + host_advice(HostAdvice::make_searchable, at) + ")";
      return true;
    case HostWalkStop::link_refused:
      *what = at + " is a link of " + owner + ", who is neither the run's user, " +
              host_advice(HostAdvice::superuser, "") +
              " nor its folder's owner: the link rule does not follow it";
      *mend = "put what it points to there instead, or have the folder's owner make the link";
      return true;
    case HostWalkStop::out_of_reach:
      *what = "a link of its folder's owner (" + owner + ") leads to " + at +
              ", which that owner could not " + (output ? "write" : "read") +
              " itself: the link rule follows it no further";
      *mend = "give that owner access to it, or put the file there instead of the link";
      return true;
    case HostWalkStop::link_loop:
      *what = "the links from " + at + " go round in a loop";
      *mend = "mend or remove the link " + at;
      return true;
    default:
      return false;
  }
}

char free_drive_letter(const DriveTable& drives) {
  // The search begins at D, so A to C are never proposed. If D to Z are all present, the answer is
  // D as well.
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    if (!drives.present[letter - 'A']) return letter;
  }
  return 'D';
}

// The field is cut to its width before the blanks go. With a width of 6, four blanks and "12345"
// give "12"; stripping first would show digits that lie beyond the field. A field of blanks alone
// comes back as it is, since substr would throw at npos.
std::string figure_text(const Text& field, int width) {
  Text shown = left_part(field, width);
  const std::size_t first = shown.find_first_not_of(' ');
  return first == Text::npos ? shown : shown.substr(first);
}

// A name the run could not make canonical: which rule it breaks, and what would mend it.
void name_point(Check& check, const Text& name, const Failure failure, const std::string& stop,
                long prefix_line) {
  const DriveTable& drives = drive_table();
  // A prefix_line of 0 marks a name that does not come from the listing prefix, such as COUNT or
  // BEX.CFG itself, so the advice speaks of the name instead of a configuration line.
  const std::string prefix_words =
      prefix_line > 0 ? "the listing prefix on BEX.CFG line " + std::to_string(prefix_line)
                      : std::string("the name");
  if (failure == Failure::device_unavailable) {
    // Clearing bit 0x20 makes an ASCII letter upper case: "d" (0x64) becomes "D" (0x44). This
    // counts on the name beginning with its drive letter when this failure is raised.
    const char letter = static_cast<char>(name[0] & ~0x20);
    add(check, name, 0,
        std::string("drive ") + letter + ": has no mapping, so the run stops " + stop + " with " +
            message_of(failure) + "; set BEX_DRIVE_" + letter + " to the folder that " + letter +
            ": stands for (" + host_advice(HostAdvice::map_drive, std::string(1, letter)) + ")",
        true);
    return;
  }
  if (failure != Failure::bad_file_name) {
    add(check, name, 0, "the run stops " + stop + " with " + message_of(failure), true);
    return;
  }
  Text full;
  bool only_long = false;
  try {
    // A second attempt with the length limit raised to TEXT_MAX tells two causes of the same
    // failure apart. If it succeeds, the name is merely too long and full holds it whole; if it
    // throws again, a rule about its parts is broken and name_rule_reason finds which.
    full = canonical_name(name, 1, drives, TEXT_MAX);
    only_long = true;
  } catch (const FailureSignal&) {
  }
  if (!only_long) {
    const std::string reason = name_rule_reason(name, drives);
    add(check, name, 0,
        "breaks the DOS name rules (" + reason + "), so the run stops " + stop + " with " +
            message_of(failure) + "; shorten " + prefix_words +
            " to parts of at most 8 characters, a dot and 3",
        true);
    return;
  }
  // A drive of its own for the collection: the working directory for a relative name, the
  // file's own folder for an absolute one.
  const char letter = free_drive_letter(drives);
  // A drive letter or a leading separator makes the name absolute here. The test for an empty name
  // stands before name[0] is looked at.
  const bool relative =
      !(name.size() >= 2 && name[1] == ':') && !name.empty() && name[0] != '\\' && name[0] != '/';
  std::string folder;
  Text shorter;
  if (relative) {
    folder = check.working_directory;
    // Counts what the new drive takes off the front: 3 for the drive, colon and backslash, then
    // the current directory and the backslash after it. With FILES\SUB as current directory that
    // is 3 + 9 + 1 = 13, which leaves DIR1 of C:\FILES\SUB\DIR1. The min below keeps substr from
    // throwing when full is shorter than that.
    const std::size_t skip = 3 + drives.current_directory[drives.current_drive - 'A'].size() +
                             (drives.current_directory[drives.current_drive - 'A'].empty() ? 0 : 1);
    shorter = std::string(1, letter) + ":\\" + full.substr(std::min(skip, full.size()));
  } else {
    // Splits folder from file at the last backslash: C:\A\B.TXT is cut at 4, so the folder is C:\A
    // and the name on a new drive D is D:\B.TXT.
    const std::size_t cut = full.find_last_of('\\');
    if (!host_path_of(full.substr(0, cut), &folder)) {
      folder = host_advice(HostAdvice::unknown_folder, "");
    }
    shorter = std::string(1, letter) + ":\\" + full.substr(cut + 1);
  }
  std::string text = "the full name has " + std::to_string(full.size()) +
                     " characters, over 128, so the run stops " + stop + " with " +
                     message_of(failure) + "; give the collection a drive of its own: BEX_DRIVE_" +
                     letter + "=" + shell_quoted(folder) + " (the name is then " +
                     cp437_as_utf8(shorter) + ", " + std::to_string(shorter.size()) + " characters";
  // An absolute name still spells out its old drive and folder, so the listing prefix has to
  // change along with the drive setting; a relative one follows the working directory.
  text += relative ? ")" : ", with the listing prefix " + std::string(1, letter) + ":\\)";
  add(check, name, 0, text, true);
}

// The canonical name, or the point the run's failure makes and an empty text.
Text checked_name(Check& check, const Text& name, const std::string& stop, long prefix_line) {
  try {
    Text full = canonical_name(name, 1, drive_table());
    // canonical_name can return a name whose drive has no mapping, so the drive table is asked
    // separately. Without this test such a name would be taken as good and fail later with a less
    // helpful message.
    if (!drive_table().present[full[0] - 'A']) {
      add(check, name, 0,
          std::string("drive ") + full[0] + ": has no mapping, so the run stops " + stop +
              " with \"Path not found\"; set BEX_DRIVE_" + full[0] + " to the folder that " +
              full[0] + ": stands for (" +
              host_advice(HostAdvice::map_drive, std::string(1, full[0])) + ")",
          true);
      // The empty text is the signal that a point has been added already; callers test for it and
      // must not add a second one for the same name.
      return Text();
    }
    return full;
  } catch (const FailureSignal& failure) {
    name_point(check, name, failure.number, stop, prefix_line);
    return Text();
  }
}

// The line rules' points of one file: byte-order mark, LF ends, NULs, a line too long.
struct FileLook {
  // Limits this remark to one for each file, at the first line concerned. A file with bare LFs
  // throughout would otherwise bring the same advice again and again.
  bool line_feed_said = false;
  // Only counted while the lines go by. The single point about them is made by end_of_file_points,
  // when the total is known, and is placed at first_nul_line.
  long nul_lines = 0;
  long first_nul_line = 0;
  // Set where the run would stop in the file. Both readers leave their loops on it, and it
  // silences the remark about a Ctrl-Z further on, which the run never gets to.
  bool too_long = false;
};

void look_at_line(Check& check, const Text& name, const SplitLine& line, long number,
                  const std::string& path, FileLook& look) {
  if (number == 1 && line.text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    add(check, name, 1,
        "starts with a UTF-8 byte-order mark, which the run reads as the three characters "
        "\"\xC3\xAF\xC2\xBB\xC2\xBF\" of line 1; save the file without it",
        true);
  }
  // parts counts the stretches of other bytes between LFs, not the LFs: "A", LF, "B", LF, "C" up
  // to a CR has 3 parts, and "A", LF, LF, "B" has 2. With one part or none there is just a stray
  // LF, which gets the other wording.
  if (line.has_line_feed && !look.line_feed_said) {
    look.line_feed_said = true;
    const long parts = line.parts;
    const std::string what =
        parts > 1 ? "the line ends are LF only, so the run reads " + std::to_string(parts) +
                        " lines as this one"
                  : std::string("a LF without a CR before it, which the run keeps in the line");
    add(check, name, number,
        what + "; convert the file with " +
            host_advice(HostAdvice::convert_line_ends, shell_quoted(path)),
        true);
  }
  if (line.has_nul) {
    if (look.nul_lines++ == 0) look.first_nul_line = number;
  }
  // The length counts on past the point where the stored text is cut off, so the message can give
  // the real size. Dropped NULs are not part of it.
  if (line.length >= TEXT_MAX) {
    look.too_long = true;
    // Made long by LFs that end no line, it is mended with them.
    const bool by_line_feeds = line.parts > 1 && line.longest_part < TEXT_MAX;
    add(check, name, number,
        "a line of " + std::to_string(line.length) +
            " bytes, so the run stops here with \"Illegal function call\" (a line holds at most "
            "32,766); " +
            (by_line_feeds ? "converting the LF line ends makes it " + std::to_string(line.parts) +
                                 " lines that fit"
                           : std::string("break it into shorter lines")),
        true);
  }
}

void end_of_file_points(Check& check, const Text& name, const LineSplit& split,
                        const FileLook& look, std::size_t first_point) {
  if (look.nul_lines > 0) {
    add(check, name, look.first_nul_line,
        "NUL bytes" +
            (look.nul_lines > 1 ? " in " + std::to_string(look.nul_lines) + " lines from here"
                                : std::string()) +
            ", which the run drops (UTF-16 files and byte-order marks bring them); save the file "
            "as CP437 text (" +
            host_advice(HostAdvice::convert_from_utf16, "") + ")",
        true);
  }
  // A closing Ctrl-Z with nothing behind it but CRs, LFs or more Ctrl-Zs leaves data_after_end
  // false and is not worth a remark.
  if (split.ended && split.data_after_end && !look.too_long) {
    add(check, name, split.end_mark_line,
        "a Ctrl-Z, where the run's reading ends: nothing after it is read; remove it", true);
  }
  // The points above are added last but may belong to early lines. Sorting starts at first_point
  // so that the points of files looked at before stay where they are, and it is stable so that two
  // points on one line keep the order in which they were found.
  std::stable_sort(check.points.begin() + static_cast<long>(first_point), check.points.end(),
                   [](const CheckPoint& a, const CheckPoint& b) { return a.line < b.line; });
}

// What the look at a file found where the run opens it for reading.
enum class LookOpen : std::uint8_t { opened, run_stops, run_goes_on };

// Opens a regular file for the look, or says why not.
LookOpen open_for_look(Check& check, const Text& name, const Text& full, const std::string& stop,
                       const std::string& remedy, HostHandle* handle) {
  HostEntryKind kind = HostEntryKind::missing;
  const HostError error = host_open_regular_input(full, handle, &kind);
  // An open without an error may still report something other than a regular file. For a device
  // the run carries on, so no stop may be recorded, although there are no figures either.
  if (error == HostError::none && kind != HostEntryKind::regular) {
    add(check, name, 0, not_regular_text(kind, stop) + "; put the listing there as a regular file",
        true);
    // A device is read for whatever it gives, and the run goes on.
    return kind == HostEntryKind::device ? LookOpen::run_goes_on : LookOpen::run_stops;
  }
  if (error == HostError::none) return LookOpen::opened;
  const Failure failure = open_refused_failure(error, false);
  std::string what = "cannot be read";
  const std::string path = command_path(check, full);
  std::string mend =
      path.empty()
          ? "make it readable"
          : "make it readable (" + host_advice(HostAdvice::make_readable, shell_quoted(path)) + ")";
  // The order of the cases matters. A missing file comes first and takes the caller's remedy; then
  // walk_cause may explain a folder or link on the way, and as it fills in both texts itself its
  // branch is empty; then comes the missing folder. What is left keeps the defaults set above.
  if (failure == Failure::file_not_found) {
    what = "missing";
    const std::size_t cut = full.find_last_of('\\');
    const Text looked_for = full.substr(cut + 1);
    // The last part of the name as the user gave it, in upper case, is compared with the canonical
    // one. "dir1" against DIR1 differs only in case and adds nothing; the hint appears when the
    // canonical form changed more than that.
    Text given =
        name.substr(name.find_last_of("\\/:") == Text::npos ? 0 : name.find_last_of("\\/:") + 1);
    for (char& c : given) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    if (given != looked_for) what += " (the run looks for " + cp437_as_utf8(looked_for) + ")";
    mend = remedy;
  } else if (walk_cause(check, full, false, &what, &mend)) {
  } else if (failure == Failure::path_not_found) {
    what = "in a folder that does not exist";
    // Reuses the second half of the caller's remedy: "create it, or correct the listing prefix..."
    // becomes "create the folder, or correct the listing prefix...". The remedy must contain
    // "orrect", since find would otherwise give npos and substr would throw.
    mend = "create the folder, or c" + remedy.substr(remedy.find("orrect"));
  }
  add(check, name, 0,
      what + ", so the run stops " + stop + " with " + message_of(failure) + "; " + mend, true);
  return LookOpen::run_stops;
}

void read_block(HostHandle handle, std::string& block) {
  block.resize(READ_BLOCK);
  std::size_t got = 0;
  const HostError error = host_read(handle, block.data(), block.size(), &got);
  if (error != HostError::none) {
    // The handle is closed before the failure is raised, so a caller must not close it again when
    // this function throws; on a normal return it stays the caller's to close.
    host_close(handle);
    raise_failure(
        error == HostError::io_error ? Failure::device_io_error : Failure::path_file_access_error,
        SITE_READ_LINE);
  }
  // At the end of the file nothing is read and the block becomes empty, which is how both reading
  // loops recognise the end.
  block.resize(got);
}

// Whether a file can be written where the run writes it.
bool writable_point(Check& check, const Text& name, const Text& full, const std::string& stop) {
  HostEntryKind kind = HostEntryKind::missing;
  const HostError error = host_check_writable(full, &kind);
  // A missing file is as good as a regular one here, because the run creates its output.
  if (error == HostError::none &&
      (kind == HostEntryKind::regular || kind == HostEntryKind::missing))
    return true;
  const std::string path = command_path(check, full);
  const Failure failure = open_refused_failure(error, true);
  std::string text;
  std::string what;
  std::string mend;
  // An entry of the wrong kind is named before the walk or the permissions are considered, since
  // changing those would not help while it is in the way.
  if (kind != HostEntryKind::regular && kind != HostEntryKind::missing) {
    text = std::string(kind_words(kind)) + ", not a regular file, so the run stops " + stop +
           (kind == HostEntryKind::named_pipe ? " with \"Path/File access error\" unless a program "
                                                "is reading it"
            : kind == HostEntryKind::device   ? " or waits on it"
                                              : " with \"Path/File access error\"") +
           "; move it out of the way";
    if (kind == HostEntryKind::directory) {
      text = "a directory, so the run stops " + stop +
             " with \"Path/File access error\"; move it "
             "out of the way";
    }
  } else if (walk_cause(check, full, true, &what, &mend)) {
    text = what + ", so the run stops " + stop + " with " + message_of(failure) + "; " + mend;
  } else if (kind == HostEntryKind::regular) {
    text = "cannot be written, so the run stops " + stop + " with " + message_of(failure) +
           "; make it writable (" + host_advice(HostAdvice::make_writable, shell_quoted(path)) +
           ")";
  } else {
    // The folder to mend is what stands before the last separator: FILES for FILES/COUNT, and "."
    // for a bare COUNT in the working directory.
    const std::size_t cut = path.find_last_of(host_path_separator());
    const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut);
    text = "cannot be created, so the run stops " + stop + " with " + message_of(failure) +
           "; make its folder writable (" +
           host_advice(HostAdvice::make_folder_writable, shell_quoted(folder)) + ")";
  }
  add(check, name, 0, text, true);
  return false;
}

// BEX.CFG's lines as the run loads them, into the run's own table, with the points of its line
// rules; a BEX.CFG that cannot be opened stops the check as it stops the run. False where the
// run stops in it.
bool load_for_look(Check& check) {
  const Text name = CONFIG_FILE;
  Text full;
  try {
    full = canonical_name(name, 1, drive_table());
  } catch (const FailureSignal& failure) {
    // Its full name is too long in a folder this deep: the drive setting shortens it.
    name_point(check, name, failure.number, "at once", 0);
    // The point is recorded and the failure goes on unchanged: check_collection prints what was
    // gathered and throws it once more, so the check ends with the same failure as the run.
    throw;
  }
  HostHandle handle = -1;
  HostEntryKind kind = HostEntryKind::missing;
  const HostError error = host_open_regular_input(full, &handle, &kind);
  if (error != HostError::none) {
    const Failure failure = open_refused_failure(error, false);
    std::string what = "missing";
    std::string mend = "run in the folder that holds the collection's BEX.CFG";
    // A missing file keeps the two default texts. For other failures walk_cause gets the first
    // word, and only if it has no explanation is the file itself said to be unreadable.
    if (failure != Failure::file_not_found && !walk_cause(check, full, false, &what, &mend)) {
      // It is here: what keeps it from the run is its own mode or the host's refusal.
      const std::string path = command_path(check, full);
      what = "cannot be read";
      mend = path.empty() ? "make it readable"
                          : "make it readable (" +
                                host_advice(HostAdvice::make_readable, shell_quoted(path)) + ")";
    }
    add(check, name, 0,
        what + ", so the run stops with " + message_of(failure) + " before it writes anything; " +
            mend,
        true);
    raise_failure(failure, SITE_OPEN_FILE);
  }
  if (kind != HostEntryKind::regular) {
    add(check, name, 0,
        not_regular_text(kind, "at once") + "; put the configuration there as a regular file",
        true);
    // Here the answer is false where a refused open above raises a failure: check_collection then
    // prints its points and ends with 1, and configured_header_names raises a failure of its own.
    return false;
  }
  const std::size_t first_point = check.points.size();
  LineSplit split;
  // Makes split_bytes stop at the first byte that would begin a line beyond the last slot, so a
  // long file is not read to its end for nothing.
  split.line_limit = CONFIG_SLOTS;
  FileLook look;
  std::string block;
  const std::string path = command_path(check, full);
  // Reading goes on past an end mark until some data is seen behind it or the file ends, because
  // only then is it known whether the Ctrl-Z hides anything. The last, empty block passes through
  // split_bytes without effect.
  do {
    read_block(handle, block);
    split_bytes(split, block);
  } while (!block.empty() && !split.at_limit && !(split.ended && split.data_after_end));
  end_split(split);
  if (split.data_after_limit) {
    add(check, name, CONFIG_SLOTS + 1,
        "the run reads " + std::to_string(CONFIG_SLOTS) +
            " lines and no more: this line and all after it are never read",
        false);
  }
  for (const SplitLine& line : split.lines) {
    // The counter test keeps the index below from passing CONFIG_SLOTS, and the other ends the
    // loop after a line at which the run would stop.
    if (run.line_counter == CONFIG_SLOTS || look.too_long) break;
    // Raised before use, so the table is filled from index 1. The counter is not set to 0 here, so
    // it has to be 0 when the function is entered for line numbers and slots to agree.
    ++run.line_counter;
    look_at_line(check, name, line, run.line_counter, path, look);
    run.config[static_cast<std::size_t>(run.line_counter)] = line.text;
  }
  host_close(handle);
  end_of_file_points(check, name, split, look, first_point);
  return !look.too_long;
}

// N and the settings as the run derives them, with a point when line 1 is not a whole number
// from 0 to 151; -1 when the run stops there.
long directory_count(Check& check) {
  const Text& first = config_line(1);
  const std::string remedy = "; write the number of directories, 0 to 151, on line 1";
  try {
    // The number comes from the run's own functions rather than from a second reading of the text,
    // so the check reports the very N that the run will use, odd spellings included.
    derive_settings();
    fill_directory_tables();
  } catch (const FailureSignal& failure) {
    add(check, CONFIG_FILE, 1,
        quoted(first) + " stops the run with " + message_of(failure.number) +
            " before any directory" + remedy,
        true);
    return -1;
  }
  const long n = run.dir_count;
  // The run accepted the line, but its text is more than digits with blanks around them, so the
  // user is told which N came out of it. "3" and " 3 " pass without a remark, while "3 dirs" gets
  // one.
  if (!is_whole_number_text(first)) {
    std::string taken = "N = " + std::to_string(n);
    if (n == 0) taken += " and writes nothing";
    add(check, CONFIG_FILE, 1,
        quoted(first) + " is not a whole number of directories, so the run takes " + taken + remedy,
        true);
  }
  return n;
}

void text_field_points(Check& check, long line, const Text& text, const char* what, int length) {
  const auto field = static_cast<std::size_t>(length);
  // Neither point in this function is a finding: the run goes on in both cases and only the look
  // of the header is affected. Lengths are in bytes, so a UTF-8 letter of two bytes fills two
  // places.
  if (utf8_with_multibyte(text)) {
    add(check, CONFIG_FILE, line,
        std::string("the ") + what + " is UTF-8 text, which the header shows byte by byte as " +
            "CP437 characters (" + quoted(text) + "); " +
            host_advice(HostAdvice::convert_from_utf8, "BEX.CFG"),
        false);
  }
  if (text.size() > field) {
    add(check, CONFIG_FILE, line,
        std::string("the ") + what + " has " + std::to_string(text.size()) +
            " characters; the header keeps the first " + std::to_string(field) + " (" +
            quoted(text.substr(0, field)) + ")",
        false);
  }
}

void setting_points(Check& check, long n) {
  for (long i = 1; i <= n; ++i)
    text_field_points(check, i + 1, run.dir_title[static_cast<std::size_t>(i)], "title",
                      TITLE_FIELD_LENGTH);
  text_field_points(check, n + 3, run.heading_text, "heading", HEADING_FIELD_LENGTH);
  text_field_points(check, n + 4, run.heading_note, "second heading", NOTE_FIELD_LENGTH);
  for (long k = 0; k < 5; ++k) {
    const long line = n + 5 + k;
    // One point covers all the codes from here on, and then the loop ends, since the lines after
    // the end of the file are missing too.
    if (line > run.line_counter) {
      std::string which;
      for (long rest = k; rest < 5; ++rest) {
        // Builds the list in words. If the file ends before the third code, the three names come
        // out as "heading, value and label"; if just the last is missing, the first test wins and
        // there is no joining word.
        which += rest == k ? "" : rest == 4 ? " and " : ", ";
        which += CODE_NAMES[rest];
      }
      add(check, CONFIG_FILE, line,
          "the file ends before the " + which + " colour code" + (k < 4 ? "s" : "") +
              ", so the template's blanks stay in their places; add the lines if colours are "
              "meant",
          false);
      break;
    }
    // Four characters are judged, so text after a valid code on the same line brings no remark.
    const Text code = left_part(config_line(static_cast<int>(line)), 4);
    if (is_colour_code(code)) continue;
    add(check, CONFIG_FILE, line,
        std::string("the ") + CODE_NAMES[k] + " colour code " + quoted(code) +
            " is not \"@X\" and two hex digits; the run places it as it stands (codes are never "
            "interpreted, so this may be intended)",
        false);
  }
}

// complete and run_stops are not opposites. For a device both are false: the run goes on, but
// there are no figures to show and the header file is not looked at.
struct ListingFigures {
  bool complete = false;  // read to its end as the run reads it
  bool run_stops = false;
  std::int64_t file_count = 0;
  double byte_total = 0;
};

// One listing, read through with the run's line kinds and size columns.
ListingFigures look_at_listing(Check& check, const Text& name, const Text& full, long prefix_line) {
  ListingFigures figures;
  HostHandle handle = -1;
  const std::string remedy =
      "create it, or correct the listing prefix on BEX.CFG line " + std::to_string(prefix_line);
  const LookOpen opened = open_for_look(check, name, full, "here", remedy, &handle);
  if (opened != LookOpen::opened) {
    figures.run_stops = opened == LookOpen::run_stops;
    return figures;
  }
  const std::size_t first_point = check.points.size();
  LineSplit split;
  FileLook look;
  std::string block;
  const std::string path = command_path(check, full);
  long no_number = 0;
  long first_no_number = 0;
  std::string first_field;
  bool stopped = false;
  bool at_end = false;
  // The last pass runs with at_end set: end_split hands over a final line that has no line end,
  // the lines are examined as before, and only then does the loop break.
  while (!stopped) {
    if (!at_end) {
      read_block(handle, block);
      if (block.empty() || (split.ended && split.data_after_end)) {
        end_split(split);
        at_end = true;
      } else {
        split_bytes(split, block);
      }
    }
    // Numbering carries on from the blocks before: if they gave 400 lines, the first line of this
    // one is 401.
    long number = split.lines_before;
    for (const SplitLine& line : split.lines) {
      ++number;
      look_at_line(check, name, line, number, path, look);
      if (look.too_long) {
        stopped = true;
        break;
      }
      const Text& text = line.text;
      if (!is_entry_line(text)) continue;
      // Counted before the size is looked at, so an entry without a usable size still adds to the
      // number of files.
      ++figures.file_count;
      const std::string_view field = size_columns(text);
      // Entries without any digit in their size columns are gathered into one point, with the
      // number and field of the first as the example.
      if (field.find_first_of("0123456789") == std::string_view::npos) {
        if (no_number++ == 0) {
          first_no_number = number;
          first_field = std::string(field);
        }
        // A field with something in it still goes through entry_size although it has no digit, so
        // that a failure raised by such text is reported as a stop.
        if (field.empty()) continue;
      }
      double size = 0;
      try {
        size = entry_size(text);
      } catch (const FailureSignal& failure) {
        add(check, name, number,
            "the size columns " + quoted(field) + " stop the run here with " +
                message_of(failure.number) + "; write the size as a plain number of bytes",
            true);
        stopped = true;
        break;
      }
      try {
        // The running total is built in the order of the lines, so an overflow is reported at the
        // very entry that causes it.
        figures.byte_total = added_size(figures.byte_total, size);
      } catch (const FailureSignal& failure) {
        add(check, name, number,
            "the sizes add up past the largest number, so the run stops here with " +
                message_of(failure.number) + "; correct the size columns",
            true);
        stopped = true;
        break;
      }
    }
    // The lines are dropped once examined, so a large listing is not held in memory whole. Their
    // count must move into lines_before at the same time, because split_bytes adds the two to
    // number the line of the end mark.
    split.lines_before = number;
    split.lines.clear();
    if (at_end) break;
  }
  // Reached both at the end of the data and after a stop; a failed read does not come here, as
  // read_block has closed the handle by then.
  host_close(handle);
  if (no_number > 0) {
    std::string text = std::to_string(no_number) +
                       (no_number == 1 ? " entry line whose" : " entry lines whose") +
                       " size columns 15 to 21 hold no number";
    if (!first_field.empty()) text += " (" + quoted(first_field) + ")";
    text += no_number == 1 ? ", counted as 0 bytes" : ", each counted as 0 bytes";
    text += no_number == 1 ? "" : " (the first here)";
    text += "; put the size in columns 15 to 21 where it should count";
    // Has to come before end_of_file_points, whose sort moves this point up to the line it speaks
    // of.
    add(check, name, first_no_number, text, false);
  }
  end_of_file_points(check, name, split, look, first_point);
  figures.complete = !stopped;
  figures.run_stops = stopped;
  return figures;
}

// Sets the status to 1 when the output cannot be written in full and leaves it untouched
// otherwise, so the caller must have given it a value.
void print_all(const Check& check, int* status) {
  std::string out;
  for (const CheckPoint& point : check.points) out += check_point_line(point) + "\n";
  for (const std::string& line : check.figures) out += line + "\n";
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    *status = 1;
  }
}

int check_status(const Check& check) {
  for (const CheckPoint& point : check.points) {
    if (point.finding) return 1;
  }
  return 0;
}

void start_check(Check& check) {
  if (!host_start_files()) raise_startup_failure(StartupFailure::runtime_initialization);
  start_text_files();
  const DriveTable& drives = drive_table();
  std::string root;
  host_drive_root(drives.current_drive, &root);
  std::string directory = drives.current_directory[drives.current_drive - 'A'];
  const char separator = host_path_separator();
  // The drive table keeps the current directory with backslashes and no leading one. It is
  // rewritten with the host's separator so that relative_path can compare it with host paths byte
  // by byte.
  for (char& c : directory) {
    if (c == '\\') c = separator;
  }
  check.working_directory = root;
  if (!directory.empty()) {
    // A root that already ends in a separator gets no second one: "/" and FILES give /FILES, and
    // /srv/c and FILES give /srv/c/FILES.
    if (check.working_directory.back() != separator) check.working_directory += separator;
    check.working_directory += directory;
  }
}

}  // namespace

namespace {

// Bytes of the line; a LF among them ends a run of other bytes.
void take_bytes(LineSplit& split, const char* bytes, std::size_t count, bool line_feed) {
  SplitLine& line = split.current;
  // The first byte after a LF, or at the start of the line, opens a new part. Spans that follow
  // each other without a LF between them, as at the edge of a block, go on adding to the same
  // part.
  if (line_feed) {
    line.has_line_feed = true;
  } else if (!line.in_part) {
    ++line.parts;
    line.part_length = 0;
  }
  line.in_part = !line_feed;
  if (!line_feed) {
    line.part_length += count;
    line.longest_part = std::max(line.longest_part, line.part_length);
  }
  line.length += count;
  // Keeps at most TEXT_MAX - 1 bytes, while length above counts them all. With 32,000 bytes stored
  // and 1,000 more to come, 766 are kept and length becomes 33,000. The inner min keeps the
  // unsigned subtraction from wrapping round.
  const std::size_t room = TEXT_MAX - 1 - std::min(line.text.size(), TEXT_MAX - 1);
  line.text.append(bytes, std::min(count, room));
  split.started = true;
}

void end_line(LineSplit& split) {
  split.lines.push_back(std::move(split.current));
  // A fresh SplitLine clears the flags and counts, as a NUL or LF seen in one line must not be
  // reported for the next.
  split.current = SplitLine();
  split.started = false;
}

}  // namespace

// The run's line rules (line_byte) at the bytes that find_special stops at; the spans between
// go into the line whole.
void split_bytes(LineSplit& split, std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end && !split.at_limit) {
    // Nothing after the end mark becomes a line; the bytes are looked through only to learn
    // whether real data lies there.
    if (split.ended) {
      for (; p < end; ++p) {
        if (*p != END_MARK && *p != CR && *p != LF) split.data_after_end = true;
      }
      return;
    }
    // The byte after a CR is judged when it arrives, which may be in the next block, so a line end
    // cut in two by a block edge still ends one line. The flag is cleared first, so at most one
    // byte is taken with each CR.
    if (split.after_carriage_return) {
      split.after_carriage_return = false;
      if (taken_with_line_end(*p)) {
        ++p;
        continue;
      }
    }
    // Tested where a new line would begin, after the byte that belongs to the last CR is gone. A
    // file of exactly line_limit lines that ends in CR LF is therefore not said to have data
    // beyond the limit; nor is one that has just an end mark there.
    if (split.line_limit != 0 && !split.started &&
        split.lines_before + static_cast<long>(split.lines.size()) == split.line_limit) {
      split.at_limit = true;
      split.data_after_limit = line_byte(*p, false) != LineByte::ends_data;
      return;
    }
    const char* special = find_special(p, end, true);
    if (special != p) {
      take_bytes(split, p, static_cast<std::size_t>(special - p), false);
      // An ordinary byte has come between, so a CR that follows is no longer judged as coming
      // after a LF.
      split.after_line_feed = false;
      p = special;
      continue;
    }
    const char byte = *p++;
    // The rule depends on the flag as the byte before left it, so line_byte must be asked before
    // the next statement changes it.
    const LineByte rule = line_byte(byte, split.after_line_feed);
    split.after_line_feed = follows_line_feeds(byte);
    if (rule == LineByte::ends_data) {
      split.ended = true;
      split.end_mark_line = split.lines_before + static_cast<long>(split.lines.size()) + 1;
      end_split(split);
    } else if (rule == LineByte::dropped) {
      split.current.has_nul = true;
      // The byte is dropped but the line has begun, so a last line of nothing but NULs still
      // counts as a line and is still reported.
      split.started = true;
    } else if (rule == LineByte::kept) {
      take_bytes(split, &byte, 1, byte == LF);
    } else {
      end_line(split);
      split.after_carriage_return = true;
    }
  }
}

void end_split(LineSplit& split) {
  // A file that ends right after a line end gets no extra empty line. For the same reason a second
  // call does no harm, as happens when an end mark is followed by the end of the file.
  if (split.started) end_line(split);
  split.after_line_feed = false;
}

// True needs at least one character of several bytes and no invalid sequence anywhere. Plain ASCII
// gives false, and so does CP437 text whose high bytes do not form UTF-8.
bool utf8_with_multibyte(std::string_view text) {
  bool multibyte = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    unsigned code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07u;
    } else {
      return false;
    }
    // The last byte needed is at i + extra and must lie inside the text: a lead byte at index 1 of
    // a two-byte text needs index 2 and is refused.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: 0xC3 0xA9 gives 3 * 64 + 0x29 = 0xE9.
      code = (code << 6) | (next & 0x3Fu);
    }
    // Refuses a character written in more bytes than it needs: 0xE0 0x80 0x80 decodes to 0, which
    // is below 0x800.
    const unsigned least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    multibyte = true;
    i += extra + 1;
  }
  return multibyte;
}

// The X must be a capital, while the hex digits may be in either case. The casts matter because
// isxdigit is undefined for the negative values that high bytes can have as plain char.
bool is_colour_code(std::string_view code) {
  return code.size() == 4 && code[0] == '@' && code[1] == 'X' &&
         std::isxdigit(static_cast<unsigned char>(code[2])) != 0 &&
         std::isxdigit(static_cast<unsigned char>(code[3])) != 0;
}

// Blanks are allowed around the digits but not between them, and a sign or a point is refused. The
// size of the number is not judged here.
bool is_whole_number_text(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  const std::size_t last = text.find_last_not_of(' ');
  for (std::size_t i = first; i <= last; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

std::string name_rule_reason(std::string_view name, const DriveTable& drives) {
  NameRefusal refusal;
  try {
    // The name is tried again just to have refusal filled in with the rule and the place; a name
    // that passes gives an empty reason.
    canonical_name(Text(name), 1, drives, TEXT_MAX, &refusal);
    return std::string();
  } catch (const FailureSignal&) {
  }
  const std::size_t at = std::min(refusal.at, name.size());
  // The part of the name that holds the place where the rule was broken.
  const std::size_t drive_end = name.size() >= 2 && name[1] == ':' ? 2 : 0;
  // The search starts one before the place, so a separator at the place itself does not count as
  // the start of the part. For FILES\TOOLONGNAME.TXT refused at 14, the backslash is at 5 and the
  // part runs from 6 to the end. At 0 there is nothing to search, and at - 1 would wrap round.
  const std::size_t separator = at == 0 ? std::string_view::npos : name.find_last_of("\\/", at - 1);
  const std::size_t start =
      separator == std::string_view::npos || separator < drive_end ? drive_end : separator + 1;
  const std::size_t stop = std::min(name.find_first_of("\\/", at), name.size());
  const std::string part = quoted(name.substr(start, stop - start));
  switch (refusal.rule) {
    case NameRule::character: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(name[at]));
      return "the character " + quoted(name.substr(at, 1)) + " (" + hex + ") is not allowed";
    }
    case NameRule::pattern:
      return "\"" + std::string(name.substr(at, 1)) + "\" is a pattern character";
    case NameRule::leading_dots:
      return "the part " + part + " begins with two dots";
    case NameRule::second_dot:
      return "the part " + part + " has two dots";
    case NameRule::long_base:
      return "the part " + part + " has more than 8 characters before its dot";
    case NameRule::above_root:
      return "\"..\" goes above the root";
    default:
      return "the full name is too long";
  }
}

std::string cp437_as_utf8(std::string_view bytes) {
  std::string out;
  // The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed.
  for (const char c : bytes) out += glyph_utf8(static_cast<unsigned char>(c));
  return out;
}

int check_collection() {
  Check check;
  start_check(check);
  int status = 0;
  try {
    if (!load_for_look(check)) {
      print_all(check, &status);
      return 1;
    }
  } catch (const FailureSignal&) {
    // The points explain the failure that is about to leave this function, so they have to be
    // printed first.
    print_all(check, &status);
    throw;
  }
  const long n = directory_count(check);
  if (n < 0) {
    print_all(check, &status);
    return 1;
  }
  setting_points(check, n);
  const long prefix_line = n + 2;
  // COUNT is written in every cycle, first after the scan of directory 1.
  bool count_writable = true;
  // With no directories the run writes nothing, so COUNT does not matter.
  if (n > 0) {
    const Text count = checked_name(check, SCRATCH_FILE, "at the first directory", 0);
    count_writable =
        !count.empty() && writable_point(check, SCRATCH_FILE, count, "at the first directory");
  }
  // Goes through all directories even after a stop has been found, so that the user can mend
  // everything after one check instead of meeting the stops one by one.
  for (long d = 1; d <= n; ++d) {
    const int dir = static_cast<int>(d);
    const Text listing = listing_file_name(dir);
    const Text header = header_file_name(dir);
    const Text listing_full = checked_name(check, listing, "here", prefix_line);
    if (listing_full.empty()) {
      run_stops(check, d, listing);
      continue;
    }
    const ListingFigures figures = look_at_listing(check, listing, listing_full, prefix_line);
    if (figures.run_stops) run_stops(check, d, listing);
    // Comes after the listing's own stop because COUNT is first written once listing 1 has been
    // read. As run_stops keeps the first call, a bad listing 1 is named ahead of a bad COUNT.
    if (d == 1 && !count_writable) run_stops(check, d, SCRATCH_FILE);
    // The header file is reached only after its listing was read through.
    if (!figures.complete) continue;
    const Text header_full = checked_name(check, header, "here", prefix_line);
    if (header_full.empty() || !writable_point(check, header, header_full, "here")) {
      run_stops(check, d, header);
      continue;
    }
    // Figures are promised only for headers that the run will really write, which are those before
    // the first stop.
    if (check.stop_directory != 0) continue;
    check.figures.push_back(
        cp437_as_utf8(header) + ": Files " +
        figure_text(format_number(COUNT_PATTERN, figures.file_count), COUNT_FIELD_LENGTH) +
        ", K-Bytes " +
        figure_text(format_number(KBYTES_PATTERN, kbytes_of(figures.byte_total)),
                    KBYTES_FIELD_LENGTH));
  }
  // The header of the stopping directory is left out, as its own point explains it. With 4
  // directories and a stop at 2 the line names headers 3 to 4; with a stop at 3 it names header 4
  // alone.
  if (check.stop_directory != 0 && check.stop_directory < n) {
    const Text first = header_file_name(static_cast<int>(check.stop_directory + 1));
    const Text last = header_file_name(static_cast<int>(n));
    check.figures.push_back(
        cp437_as_utf8(first) + (check.stop_directory + 1 < n ? " to " + cp437_as_utf8(last) : "") +
        ": not written until the stop at " + cp437_as_utf8(check.stop_name) + " is mended");
  }
  print_all(check, &status);
  // A failed write of the report outranks the result of the check, so output cut short does not
  // end with 0.
  return status != 0 ? status : check_status(check);
}

std::vector<Text> configured_header_names() {
  Check check;
  start_check(check);
  // Any points gathered on the way are thrown away with the local Check: this function prints
  // nothing and tells its caller of trouble through a failure.
  if (!load_for_look(check)) raise_failure(Failure::path_file_access_error, SITE_OPEN_FILE);
  derive_settings();
  fill_directory_tables();
  std::vector<Text> names;
  for (int d = 1; d <= run.dir_count; ++d) names.push_back(header_file_name(d));
  return names;
}
