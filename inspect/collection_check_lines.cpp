// The collection check's reading: BEX.CFG and the listings a block at a time, cut into lines by
// the run's line rules, with the points those rules make and the entries and sizes counted.

#include <algorithm>

#include "generator/listing_scan.h"
#include "generator/run_state.h"
#include "inspect/collection_check_internal.h"
#include "platform/host_advice.h"
#include "platform/host_files.h"
#include "services/failure.h"
#include "services/line_ends.h"
#include "services/shown_text.h"
#include "services/text_files.h"

namespace {

// A line may span two blocks: LineSplit carries the unfinished line and the state of the cut from
// one block to the next.
constexpr std::size_t READ_BLOCK = std::size_t{64} * 1024;

// The line rules' points of one file: byte-order mark, LF ends, NULs, a line too long.
struct FileLook {
  bool line_feed_said = false;
  // Counts lines that hold NULs, not the NULs themselves; end_of_file_points makes a single point
  // of them at first_nul_line.
  long nul_lines = 0;
  long first_nul_line = 0;
  bool too_long = false;
};

// Call it in line order with numbers from 1: the byte-order mark is looked for at number 1, and
// look keeps the first LF and the first NUL line it meets. The path goes into the convert command,
// not into the place of the point.
void look_at_line(Check& check, const Text& name, const SplitLine& line, long number,
                  const std::string& path, FileLook& look) {
  if (number == 1 && line.text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    add_point(check, name, 1, Severity::warning,
              "starts with a UTF-8 byte-order mark, which the run reads as the three characters "
              "\"\xC3\xAF\xC2\xBB\xC2\xBF\" of line 1",
              "save the file without it");
  }
  if (line.has_line_feed && !look.line_feed_said) {
    look.line_feed_said = true;
    // Parts are runs of bytes between LFs, so "a LF b LF c" has 3 and is told as lines read as
    // one, while "a LF" has 1 and gets the wording for a stray LF. Empty lines between LFs add no
    // part.
    const long parts = line.parts;
    const std::string what =
        parts > 1 ? "the line ends are LF only, so the run reads " + std::to_string(parts) +
                        " lines as this one"
                  : std::string("a LF without a CR before it, which the run keeps in the line");
    add_point(
        check, name, number, Severity::warning, what,
        "convert the file with " + host_advice(HostAdvice::convert_line_ends, shell_quoted(path)));
  }
  if (line.has_nul) {
    if (look.nul_lines++ == 0) look.first_nul_line = number;
  }
  // The test needs length, which counts every byte taken; text is clipped below TEXT_MAX by
  // take_bytes and could not show the excess.
  if (line.length >= TEXT_MAX) {
    look.too_long = true;
    // Made long by LFs that end no line, it is mended with them.
    const bool by_line_feeds = line.parts > 1 && line.longest_part < TEXT_MAX;
    add_point(
        check, name, number, Severity::error,
        "a line of " + std::to_string(line.length) +
            " bytes, so the run stops here with \"Illegal function call\" (a line holds at most "
            "32,766)",
        by_line_feeds ? "converting the LF line ends makes it " + std::to_string(line.parts) +
                            " lines that fit"
                      : std::string("break it into shorter lines"));
  }
}

// first_point is the number of points there were before this file, so the sort below leaves the
// points of earlier files where they stand.
void end_of_file_points(Check& check, const Text& name, const LineSplit& split,
                        const FileLook& look, std::size_t first_point) {
  if (look.nul_lines > 0) {
    add_point(
        check, name, look.first_nul_line, Severity::warning,
        "NUL bytes" +
            (look.nul_lines > 1 ? " in " + std::to_string(look.nul_lines) + " lines from here"
                                : std::string()) +
            ", which the run drops (UTF-16 files and byte-order marks bring them)",
        "save the file as CP437 text (" + host_advice(HostAdvice::convert_from_utf16, "") + ")");
  }
  // A line too long stops the run before it gets to the mark, so the Ctrl-Z is not worth a point
  // then. A mark followed by nothing but line ends makes none either.
  if (split.ended && split.data_after_end && !look.too_long) {
    add_point(check, name, split.end_mark_line, Severity::warning,
              "a Ctrl-Z, where the run's reading ends: nothing after it is read", "remove it");
  }
  // The NUL point is added last but may belong to an early line. A stable sort puts it in its
  // place and keeps points of the same line in the order they were made.
  std::stable_sort(check.points.begin() + static_cast<long>(first_point), check.points.end(),
                   [](const CheckPoint& a, const CheckPoint& b) { return a.line < b.line; });
}

// On a failed read the handle is closed here before the failure is raised, so callers close it on
// their normal way out alone.
void read_block(HostHandle handle, std::string& block) {
  block.resize(READ_BLOCK);
  std::size_t got = 0;
  const HostError error = host_read(handle, block.data(), block.size(), &got);
  if (error != HostError::none) {
    host_close(handle);
    raise_failure(transfer_refused_failure(error), SITE_READ_LINE);
  }
  // An empty block is how the callers learn that the file has ended.
  block.resize(got);
}

// Bytes of the line; a LF among them ends a run of other bytes.
void take_bytes(LineSplit& split, const char* bytes, std::size_t count, bool line_feed) {
  SplitLine& line = split.current;
  if (line_feed) {
    line.has_line_feed = true;
  } else if (!line.in_part) {
    // A part starts at the first bytes after a LF or at the start of the line. Bytes that go on
    // with a part cut off by a block end find in_part still set and are not counted again.
    ++line.parts;
    line.part_length = 0;
  }
  line.in_part = !line_feed;
  if (!line_feed) {
    line.part_length += count;
    line.longest_part = std::max(line.longest_part, line.part_length);
  }
  line.length += count;
  // The inner min keeps the unsigned subtraction from wrapping. With 32,760 bytes held and 100
  // more coming, 6 are kept, for a text of 32,766, while length goes to 32,860 and tells of the
  // overflow.
  const std::size_t room = TEXT_MAX - 1 - std::min(line.text.size(), TEXT_MAX - 1);
  line.text.append(bytes, std::min(count, room));
  split.started = true;
}

void end_line(LineSplit& split) {
  split.lines.push_back(std::move(split.current));
  split.current = SplitLine();
  // With started cleared, end_split adds no empty line after a file whose last line is properly
  // ended.
  split.started = false;
}

}  // namespace

// The run's line rules, piece by piece through the line cut.
void split_bytes(LineSplit& split, std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end && !split.at_limit) {
    // Past the end mark nothing is cut into lines; the bytes are searched just for something other
    // than line ends, which decides whether the mark deserves a point.
    if (split.ended) {
      if (!only_line_ends(p, end)) split.data_after_end = true;
      return;
    }
    // The limit is tested between lines, and not while a line end is still being cut, so a LF that
    // belongs to the end of the last allowed line is not taken for data after it.
    if (split.line_limit != 0 && !split.started && !split.cut.after_line_end &&
        split.lines_before + static_cast<long>(split.lines.size()) == split.line_limit) {
      split.at_limit = true;
      // A file that ends right at the limit has no byte left to get here, and one whose next byte
      // ends the data has nothing the run would miss.
      split.data_after_limit = !ends_data(*p);
      return;
    }
    const char* const from = p;
    const LinePiece piece = cut_piece(split.cut, from, end, true, &p);
    switch (piece) {
      case LinePiece::text:
        take_bytes(split, from, static_cast<std::size_t>(p - from), false);
        break;
      case LinePiece::line_feed:
        take_bytes(split, from, 1, true);
        break;
      case LinePiece::nuls:
        // NULs add nothing to text or length, but they start a line: one made of NULs alone still
        // counts when the data ends.
        split.current.has_nul = true;
        split.started = true;
        break;
      case LinePiece::line_end:
        end_line(split);
        break;
      // The line was already stored at line_end; these pieces just finish its end.
      case LinePiece::end_feed:
      case LinePiece::end_alone:
        break;
      case LinePiece::ends_data:
        ++p;
        split.ended = true;
        split.end_mark_line = split.lines_before + static_cast<long>(split.lines.size()) + 1;
        end_split(split);
        break;
    }
  }
}

// Stores a last line that has no line end. A second call does no harm, as the first clears
// started; load_for_look relies on this after a Ctrl-Z.
void end_split(LineSplit& split) {
  if (split.started) end_line(split);
  split.cut.after_line_feeds = false;
}

// BEX.CFG's lines as the run loads them, into the run's own table, with the points of its line
// rules; a BEX.CFG that cannot be opened stops the check as it stops the run. False where the
// run stops in it.
bool load_for_look(Check& check) {
  const Text name = CONFIG_FILE;
  Text full;
  HostHandle handle = -1;
  if (!open_config_for_look(check, &full, &handle)) return false;
  const std::size_t first_point = check.points.size();
  LineSplit split;
  split.line_limit = CONFIG_SLOTS;
  FileLook look;
  std::string block;
  const std::string path = command_path(check, full);
  // Reading goes on past a Ctrl-Z until data turns up behind it or the file ends, as
  // end_of_file_points needs to know which.
  do {
    read_block(handle, block);
    split_bytes(split, block);
  } while (!block.empty() && !split.at_limit && !(split.ended && split.data_after_end));
  end_split(split);
  if (split.data_after_limit) {
    add_point(check, name, CONFIG_SLOTS + 1, Severity::note,
              "the run reads " + std::to_string(CONFIG_SLOTS) +
                  " lines and no more: this line and all after it are never read");
  }
  for (const SplitLine& line : split.lines) {
    // Tested before the counter moves, so the table is not overrun. A line too long is itself
    // still counted and stored, clipped, and the loop stops at the one after it.
    if (run.line_counter == CONFIG_SLOTS || look.too_long) break;
    ++run.line_counter;
    look_at_line(check, name, line, run.line_counter, path, look);
    run.config[static_cast<std::size_t>(run.line_counter)] = line.text;
  }
  host_close(handle);
  end_of_file_points(check, name, split, look, first_point);
  return !look.too_long;
}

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
  while (!stopped) {
    // The pass that finds the end does not cut its block but closes the unfinished line, which the
    // loop below then looks at before the break.
    if (!at_end) {
      read_block(handle, block);
      if (block.empty() || (split.ended && split.data_after_end)) {
        end_split(split);
        at_end = true;
      } else {
        split_bytes(split, block);
      }
    }
    // Lines are dropped after every block, so lines_before carries the numbering on, here and for
    // the end mark in split_bytes.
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
      // Counted before the size is read, so an entry whose size stops the run is included.
      ++figures.file_count;
      const std::string_view field = size_columns(text);
      if (field.find_first_of("0123456789") == std::string_view::npos) {
        if (no_number++ == 0) {
          first_no_number = number;
          first_field = std::string(field);
        }
        // An empty field adds nothing to the total. One with other characters but no digit is
        // noted and still goes to entry_size, which may refuse it.
        if (field.empty()) continue;
      }
      double size = 0;
      try {
        size = entry_size(text);
      } catch (const FailureSignal& failure) {
        add_point(check, name, number, Severity::error,
                  "the size columns " + quoted(field) + " stop the run here with " +
                      message_of(failure.number),
                  "write the size as a plain number of bytes");
        stopped = true;
        break;
      }
      try {
        // When the addition fails, byte_total keeps the sum of the entries before this one.
        figures.byte_total = added_size(figures.byte_total, size);
      } catch (const FailureSignal& failure) {
        add_point(check, name, number, Severity::error,
                  "the sizes add up past the largest number, so the run stops here with " +
                      message_of(failure.number),
                  "correct the size columns");
        stopped = true;
        break;
      }
    }
    split.lines_before = number;
    split.lines.clear();
    if (at_end) break;
  }
  host_close(handle);
  if (no_number > 0) {
    std::string text = std::to_string(no_number) +
                       (no_number == 1 ? " entry line whose" : " entry lines whose") +
                       " size columns 15 to 21 hold no number";
    if (!first_field.empty()) text += " (" + quoted(first_field) + ")";
    text += no_number == 1 ? ", counted as 0 bytes" : ", each counted as 0 bytes";
    text += no_number == 1 ? "" : " (the first here)";
    add_point(check, name, first_no_number, Severity::note, text,
              "put the size in columns 15 to 21 where it should count");
  }
  end_of_file_points(check, name, split, look, first_point);
  // After a stop the counts cover the listing just up to the line that stopped it, so complete
  // must be looked at before they are taken as the whole.
  figures.complete = !stopped;
  figures.run_stops = stopped;
  return figures;
}
