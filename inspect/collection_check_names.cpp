// The collection check's names: what stops the run at a file it opens or writes (a DOS name
// rule, a drive without a mapping, a link, a folder, a mode) and what mends it.

#include <algorithm>
#include <cstdio>

#include "generator/run_state.h"
#include "inspect/collection_check_internal.h"
#include "platform/host_advice.h"
#include "platform/host_files.h"
#include "services/cp437.h"
#include "services/failure.h"
#include "services/file_names.h"
#include "services/run_ends.h"
#include "services/shown_text.h"
#include "services/text_files.h"

namespace {

// A file another program holds open without sharing it, which no mode or right would change.
constexpr const char* IN_USE = "in use by another program";
constexpr const char* CLOSE_IT = "close it and run again";

// What the run does with an entry that is no regular file, where it opens it for reading.
std::string not_regular_text(HostEntryKind kind, const std::string& stop) {
  if (kind == HostEntryKind::directory) {
    return "a directory, not a regular file, so the run stops " + stop +
           " with \"Path/File access error\"";
  }
  if (kind == HostEntryKind::named_pipe) {
    return "a named pipe, not a regular file, so the run stops " + stop +
           " with \"Path/File access error\" unless a program is writing into it";
  }
  return std::string(kind == HostEntryKind::device ? "a device" : "a special file") +
         ", not a regular file, so the run stops " + stop + " with \"Path/File access error\"";
}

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
  // Where "\\" separates, the names are Windows' and compare without regard to case.
  const bool any_case = host_path_separator() == '\\';
  const auto same = [any_case](char a, char b) {
    return a == b || (any_case && a >= 'A' && a <= 'z' && ((a ^ b) == 0x20) &&
                      ((a | 0x20) >= 'a' && (a | 0x20) <= 'z'));
  };
  if (path.size() > here.size() && std::equal(here.begin(), here.end(), path.begin(), same) &&
      path[here.size()] == host_path_separator()) {
    path = path.substr(here.size() + 1);
    if (path[0] == '-') path = "./" + path;
  }
  return path;
}

// What stops the run at a file it opens, where the walk to it stops short on the way: a folder
// or a link, in words and with what mends it. False where the walk gets to the file, or meets
// no link before a folder that does not exist, which the caller says as it is.
bool walk_cause(const Check& check, const Text& full, bool output, std::string* what,
                std::string* mend) {
  const HostWalkNote note = host_walk_note(full, output);
  const std::string at = shell_quoted(relative_path(check, note.at));
  const std::string owner = "user " + std::to_string(note.owner);
  switch (note.stop) {
    case HostWalkStop::folder_missing:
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
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    if (!drives.present[letter - 'A']) return letter;
  }
  return 'D';
}

// A name the run could not make canonical: which rule it breaks, and what would mend it.
void name_point(Check& check, const Text& name, const Failure failure, const std::string& stop,
                long prefix_line) {
  const DriveTable& drives = drive_table();
  const std::string prefix_words =
      prefix_line > 0 ? "the listing prefix on BEX.CFG line " + std::to_string(prefix_line)
                      : std::string("the name");
  if (failure == Failure::device_unavailable) {
    const char letter = static_cast<char>(name[0] & ~0x20);
    add_point(check, name, 0, Severity::error,
              std::string("drive ") + letter + ": has no mapping, so the run stops " + stop +
                  " with " + message_of(failure),
              std::string("set BEX_DRIVE_") + letter + " to the folder that " + letter +
                  ": stands for (" + host_advice(HostAdvice::map_drive, std::string(1, letter)) +
                  ")");
    return;
  }
  if (failure != Failure::bad_file_name) {
    add_point(check, name, 0, Severity::error,
              "the run stops " + stop + " with " + message_of(failure));
    return;
  }
  Text full;
  bool only_long = false;
  try {
    full = canonical_name(name, 1, drives, TEXT_MAX);
    only_long = true;
  } catch (const FailureSignal&) {
  }
  if (!only_long) {
    const std::string reason = name_rule_reason(name, drives);
    add_point(check, name, 0, Severity::error,
              "breaks the DOS name rules (" + reason + "), so the run stops " + stop + " with " +
                  message_of(failure),
              "shorten " + prefix_words + " to parts of at most 8 characters, a dot and 3");
    return;
  }
  // A drive of its own for the collection: the working directory for a relative name, the
  // file's own folder for an absolute one.
  const char letter = free_drive_letter(drives);
  const bool relative =
      !(name.size() >= 2 && name[1] == ':') && !name.empty() && name[0] != '\\' && name[0] != '/';
  std::string folder;
  Text shorter;
  if (relative) {
    folder = check.working_directory;
    const std::size_t skip = 3 + drives.current_directory[drives.current_drive - 'A'].size() +
                             (drives.current_directory[drives.current_drive - 'A'].empty() ? 0 : 1);
    shorter = std::string(1, letter) + ":\\" + full.substr(std::min(skip, full.size()));
  } else {
    const std::size_t cut = full.find_last_of('\\');
    if (!host_path_of(full.substr(0, cut), &folder)) {
      folder = host_advice(HostAdvice::unknown_folder, "");
    }
    shorter = std::string(1, letter) + ":\\" + full.substr(cut + 1);
  }
  std::string remedy = "give the collection a drive of its own: BEX_DRIVE_" +
                       std::string(1, letter) + "=" + shell_quoted(folder) + " (the name is then " +
                       cp437_as_utf8(shorter) + ", " + std::to_string(shorter.size()) +
                       " characters";
  remedy += relative ? ")" : ", with the listing prefix " + std::string(1, letter) + ":\\)";
  add_point(check, name, 0, Severity::error,
            "the full name has " + std::to_string(full.size()) +
                " characters, over 128, so the run stops " + stop + " with " + message_of(failure),
            remedy);
}

}  // namespace

// The host path of a canonical name to give a command, empty where the name leads to none.
bool start_problem_point(Check& check) {
  char words[4096];
  if (start_problem_text(words, sizeof words) == 0) return false;
  const std::string_view text(words);
  const std::size_t colon = text.find(": ");
  // Not a file of the collection: the setting or the folder stands where a file would.
  CheckPoint point;
  point.file = std::string(text.substr(0, colon));
  point.severity = Severity::error;
  point.message = std::string("the run stops at its start with \"") +
                  report_message(startup_failure(StartupFailure::runtime_initialization)) +
                  "\": " + std::string(text.substr(colon + 2));
  check.points.push_back(std::move(point));
  return true;
}

std::string command_path(const Check& check, const Text& canonical) {
  std::string path;
  if (!host_path_of(canonical, &path)) return std::string();
  return relative_path(check, path);
}

std::string place_of(const Check& check, const Text& name, long* line) {
  const DriveTable& drives = drive_table();
  Text full;
  try {
    // Without the limit of 128: a name too long for the run still lies somewhere.
    full = canonical_name(name, 1, drives, TEXT_MAX);
  } catch (const FailureSignal&) {
  }
  if (!full.empty() && drives.present[full[0] - 'A']) {
    // The walk takes a last part that is missing as given; a folder that is missing is left
    // out with the parts after it, which follow as the name spells them.
    std::string rest;
    for (Text walked = full;;) {
      std::string path;
      if (host_path_of(walked, &path)) {
        if (!rest.empty() && !path.empty() && path.back() != host_path_separator()) {
          path += host_path_separator();
        }
        return relative_path(check, path + rest);
      }
      const std::size_t cut = walked.find_last_of('\\');
      if (cut == Text::npos || walked.size() <= 3) break;
      std::string part = walked.substr(cut + 1);
      if (!rest.empty()) {
        part += host_path_separator();
        part += rest;
      }
      rest = std::move(part);
      walked.resize(cut == 2 ? 3 : cut);
    }
  }
  if (name == CONFIG_FILE) return cp437_as_utf8(name);
  if (line != nullptr) *line = check.prefix_line;
  return place_of(check, CONFIG_FILE);
}

// The canonical name, or the point the run's failure makes and an empty text.
Text checked_name(Check& check, const Text& name, const std::string& stop, long prefix_line) {
  try {
    Text full = canonical_name(name, 1, drive_table());
    if (!drive_table().present[full[0] - 'A']) {
      add_point(check, name, 0, Severity::error,
                std::string("drive ") + full[0] + ": has no mapping, so the run stops " + stop +
                    " with \"Path not found\"",
                std::string("set BEX_DRIVE_") + full[0] + " to the folder that " + full[0] +
                    ": stands for (" + host_advice(HostAdvice::map_drive, std::string(1, full[0])) +
                    ")");
      return Text();
    }
    return full;
  } catch (const FailureSignal& failure) {
    name_point(check, name, failure.number, stop, prefix_line);
    return Text();
  }
}

// Opens a regular file for the look, or says why not.
LookOpen open_for_look(Check& check, const Text& name, const Text& full, const std::string& stop,
                       const std::string& remedy, HostHandle* handle) {
  HostEntryKind kind = HostEntryKind::missing;
  const HostError error = host_open_regular_input(full, handle, &kind);
  if (error == HostError::none && kind != HostEntryKind::regular) {
    add_point(check, name, 0, Severity::error, not_regular_text(kind, stop),
              "put the listing there as a regular file");
    return LookOpen::run_stops;
  }
  if (error == HostError::none) return LookOpen::opened;
  const Failure failure = open_refused_failure(error, false);
  std::string what = "cannot be read";
  const std::string path = command_path(check, full);
  std::string mend =
      path.empty()
          ? "make it readable"
          : "make it readable (" + host_advice(HostAdvice::make_readable, shell_quoted(path)) + ")";
  if (error == HostError::sharing_violation) {
    what = IN_USE;
    mend = CLOSE_IT;
  } else if (failure == Failure::file_not_found) {
    what = "missing";
    const std::size_t cut = full.find_last_of('\\');
    const Text looked_for = full.substr(cut + 1);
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
    mend = "create the folder, or c" + remedy.substr(remedy.find("orrect"));
  }
  add_point(check, name, 0, Severity::error,
            what + ", so the run stops " + stop + " with " + message_of(failure), mend);
  return LookOpen::run_stops;
}

// Whether a file can be written where the run writes it.
bool writable_point(Check& check, const Text& name, const Text& full, const std::string& stop) {
  HostEntryKind kind = HostEntryKind::missing;
  const HostError error = host_check_writable(full, &kind);
  if (error == HostError::none &&
      (kind == HostEntryKind::regular || kind == HostEntryKind::missing))
    return true;
  const std::string path = command_path(check, full);
  const Failure failure = open_refused_failure(error, true);
  std::string what;
  std::string mend;
  if (kind != HostEntryKind::regular && kind != HostEntryKind::missing) {
    what = std::string(kind_words(kind)) + ", not a regular file, so the run stops " + stop +
           (kind == HostEntryKind::named_pipe ? " with \"Path/File access error\" unless a program "
                                                "is reading it"
                                              : " with \"Path/File access error\"");
    if (kind == HostEntryKind::directory) {
      what = "a directory, so the run stops " + stop + " with \"Path/File access error\"";
    }
    mend = "move it out of the way";
  } else if (error == HostError::sharing_violation) {
    what = std::string(IN_USE) + ", so the run stops " + stop + " with " + message_of(failure);
    mend = CLOSE_IT;
  } else if (walk_cause(check, full, true, &what, &mend)) {
    what += ", so the run stops " + stop + " with " + message_of(failure);
  } else if (kind == HostEntryKind::regular && host_planted_file(full)) {
    what =
        "another user's file, or one with more than one name, in a folder other users may "
        "write, so the run stops " +
        stop + " with " + message_of(failure);
    mend = "remove it, so that the run makes its own (another user may have put it there)";
  } else if (kind == HostEntryKind::regular) {
    what = "cannot be written, so the run stops " + stop + " with " + message_of(failure);
    mend = "make it writable (" + host_advice(HostAdvice::make_writable, shell_quoted(path)) + ")";
  } else {
    const std::size_t cut = path.find_last_of(host_path_separator());
    const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut);
    what = "cannot be created, so the run stops " + stop + " with " + message_of(failure);
    mend = "make its folder writable (" +
           host_advice(HostAdvice::make_folder_writable, shell_quoted(folder)) + ")";
  }
  add_point(check, name, 0, Severity::error, what, mend);
  return false;
}

// BEX.CFG opened for the look, or the point of what stops the run there: a failure the run
// meets is raised after it; false where it is no regular file.
bool open_config_for_look(Check& check, Text* full, HostHandle* handle) {
  const Text name = CONFIG_FILE;
  try {
    *full = canonical_name(name, 1, drive_table());
  } catch (const FailureSignal& failure) {
    // Its full name is too long in a folder this deep: the drive setting shortens it.
    name_point(check, name, failure.number, "at once", 0);
    throw;
  }
  HostEntryKind kind = HostEntryKind::missing;
  const HostError error = host_open_regular_input(*full, handle, &kind);
  if (error != HostError::none) {
    const Failure failure = open_refused_failure(error, false);
    std::string what = "missing";
    std::string mend = "run in the folder that holds the collection's BEX.CFG";
    if (error == HostError::sharing_violation) {
      what = IN_USE;
      mend = CLOSE_IT;
    } else if (failure != Failure::file_not_found &&
               !walk_cause(check, *full, false, &what, &mend)) {
      // It is here: what keeps it from the run is its own mode or the host's refusal.
      const std::string path = command_path(check, *full);
      what = "cannot be read";
      mend = path.empty() ? "make it readable"
                          : "make it readable (" +
                                host_advice(HostAdvice::make_readable, shell_quoted(path)) + ")";
    }
    add_point(
        check, name, 0, Severity::error,
        what + ", so the run stops with " + message_of(failure) + " before it writes anything",
        mend);
    raise_failure(failure, SITE_OPEN_FILE);
  }
  if (kind != HostEntryKind::regular) {
    add_point(check, name, 0, Severity::error, not_regular_text(kind, "at once"),
              "put the configuration there as a regular file");
    return false;
  }
  return true;
}

std::string name_rule_reason(std::string_view name, const DriveTable& drives) {
  NameRefusal refusal;
  try {
    canonical_name(Text(name), 1, drives, TEXT_MAX, &refusal);
    return std::string();
  } catch (const FailureSignal&) {
  }
  const std::size_t at = std::min(refusal.at, name.size());
  // The part of the name that holds the place where the rule was broken.
  const std::size_t drive_end = name.size() >= 2 && name[1] == ':' ? 2 : 0;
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
