// Header files drawn as a caller draws them: CR LF ends a row, "@X" with a background and a
// foreground hex digit sets the colour, every other byte is its code page 437 glyph.

#include "inspect/header_show.h"

#include <algorithm>
#include <cstdio>

#include "inspect/collection_check.h"
#include "inspect/header_show_internal.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "services/cp437.h"
#include "services/failure.h"
#include "services/file_names.h"
#include "services/shown_text.h"
#include "services/text_files.h"

namespace {

// The most a header file of the run holds: its seven lines at their fixed lengths, each with its
// CR LF. No more of a file is read, so that a huge one at a header's name takes no more memory.
constexpr std::size_t HEADER_FILE_MOST = 82 + 102 + 94 + 106 + 94 + 130 + 82 + 7 * 2;

// PC colour numbers 0 to 7 in ANSI's order of the same colours.
constexpr int ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Red, green and blue in hex, indexed by the PC colour digit itself, so ANSI_OF_PC plays no part
// for HTML: digit 6 is brown, "AA5500", and digit E yellow, "FFFF55".
constexpr const char* VGA_PALETTE[16] = {
    "000000", "0000AA", "00AA00", "00AAAA", "AA0000", "AA00AA", "AA5500", "AAAAAA",
    "555555", "5555FF", "55FF55", "55FFFF", "FF5555", "FF55FF", "FFFF55", "FFFFFF",
};

// Both numbers must stay within 0 to 15, because they index the colour tables without a check;
// colour_code_at stores nothing else. The defaults are the colour a header starts with.
struct Colour {
  int background = 0;
  int foreground = 7;
};

// -1 marks a character that is no hex digit; 0 could not, being a colour.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A colour code at bytes[i]: "@X" and two hex digits.
bool colour_code_at(std::string_view bytes, std::size_t i, Colour* colour) {
  if (i + 4 > bytes.size() || bytes[i] != '@' || bytes[i + 1] != 'X') return false;
  // Both digits are read before the colour is touched, so text such as "@X1G" leaves it unchanged.
  // header_as_text relies on this, as it passes its current colour.
  const int background = hex_value(bytes[i + 2]);
  const int foreground = hex_value(bytes[i + 3]);
  if (background < 0 || foreground < 0) return false;
  colour->background = background;
  colour->foreground = foreground;
  return true;
}

// The leading 0 clears what an earlier sequence set, so the result depends on this colour alone.
std::string ansi_sequence(const Colour& colour) {
  const auto part = [](int digit, int dim, int bright) {
    // For "@X1F" the background 1 becomes 40 + 4 = 44, and the foreground 15 becomes 90 +
    // ANSI_OF_PC[7] = 97.
    return std::to_string(digit < 8 ? dim + ANSI_OF_PC[digit] : bright + ANSI_OF_PC[digit - 8]);
  };
  return "\x1b[0;" + part(colour.background, 40, 100) + ";" + part(colour.foreground, 30, 90) + "m";
}

// Opens the span only; the caller writes the glyphs and the closing tag.
std::string html_style(const Colour& colour) {
  return std::string("<span style=\"background-color:#") + VGA_PALETTE[colour.background] +
         ";color:#" + VGA_PALETTE[colour.foreground] + "\">";
}

// These three would be read as markup. Quotes need no escape, since the glyphs stand between tags
// and not in an attribute.
void append_html_glyph(std::string& out, unsigned char byte) {
  if (byte == '&') {
    out += "&amp;";
  } else if (byte == '<') {
    out += "&lt;";
  } else if (byte == '>') {
    out += "&gt;";
  } else {
    append_glyph(out, byte);
  }
}

// The rows of a header file: CR LF ends one; a last row without it is a row as well.
std::vector<std::string_view> header_rows(std::string_view bytes) {
  std::vector<std::string_view> rows;
  std::size_t start = 0;
  // Empty bytes give no row, and a CR LF at the very end adds none, but "\r\n\r\n" gives two empty
  // ones. The rows are views, so the bytes must outlive them.
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string_view::npos) {
      rows.push_back(bytes.substr(start));
      break;
    }
    rows.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return rows;
}

// The first HEADER_FILE_MOST bytes, and whether the file holds more.
bool read_header(HostHandle handle, std::string* bytes, bool* longer) {
  // One byte more than the 704 of a full header: if that byte gets filled, the file is longer, and
  // a file of exactly 704 is not.
  char block[HEADER_FILE_MOST + 1];
  std::size_t have = 0;
  // A read may bring less than was asked for, so it is repeated until the block is full or a read
  // brings nothing, which is the end of the file.
  while (have < sizeof block) {
    std::size_t got = 0;
    if (host_read(handle, block + have, sizeof block - have, &got) != HostError::none) {
      // The handle is closed here on failure and below on success, so the caller must not use it
      // again.
      host_close(handle);
      return false;
    }
    if (got == 0) break;
    have += got;
  }
  host_close(handle);
  *longer = have > HEADER_FILE_MOST;
  bytes->assign(block, std::min(have, HEADER_FILE_MOST));
  return true;
}

const char* refusal_words(HostError error, HostEntryKind kind) {
  if (error == HostError::none) {
    if (kind == HostEntryKind::device) {
      return "a device, not a regular file, which the run refuses with \"Path/File access error\"";
    }
    return kind == HostEntryKind::directory ? "a directory, not a regular file"
                                            : "not a regular file";
  }
  switch (error) {
    case HostError::file_missing:
      return "no such file";
    case HostError::path_missing:
      return "no such folder";
    case HostError::access_denied:
      return "not readable";
    default:
      return "cannot be read";
  }
}

// refused_by: the failure with which the run refuses the name itself, 0 for none.
bool show_one(const std::string& shown_name, HostError error, HostEntryKind kind, HostHandle handle,
              std::string* bytes, const char* program_name, int refused_by = 0) {
  bool longer = false;
  // The order of the tests matters: the handle is read only when the open succeeded and gave a
  // regular file.
  if (error == HostError::none && kind == HostEntryKind::regular &&
      read_header(handle, bytes, &longer)) {
    // Being too long is a remark on standard error, not a failure; the bytes that were read are
    // still drawn.
    if (longer) {
      std::fprintf(stderr, "%s: %s: longer than a header file; its first %zu bytes are shown\n",
                   program_name, shown_name.c_str(), HEADER_FILE_MOST);
    }
    return true;
  }
  // A refused name goes first, because the file was then not opened and error holds just its
  // starting value.
  const std::string words = refused_by != 0 ? std::string("a name the run refuses with \"") +
                                                  failure_message(refused_by) + "\""
                                            : refusal_words(error, kind);
  std::fprintf(stderr, "%s: %s: %s\n", program_name, shown_name.c_str(), words.c_str());
  return false;
}

bool colour_wanted(ShowColour choice) {
  // always and never settle it without a look at the terminal, so always writes sequences into a
  // pipe or file too.
  if (choice != ShowColour::automatic) return choice == ShowColour::always;
  return host_stdout_is_terminal() && !host_terminal_is_dumb() && !host_no_color_asked();
}

}  // namespace

std::string header_as_text(std::string_view bytes, bool coloured) {
  std::string out;
  Colour colour;
  for (const std::string_view row : header_rows(bytes)) {
    if (coloured) out += ansi_sequence(colour);
    for (std::size_t i = 0; i < row.size();) {
      // A match stores the new colour directly in colour, which lives outside the row loop and so
      // carries into the next row. Rows are cut first, so a code split by a CR LF is drawn as
      // text.
      if (colour_code_at(row, i, &colour)) {
        if (coloured) out += ansi_sequence(colour);
        i += 4;
      } else {
        append_glyph(out, static_cast<unsigned char>(row[i]));
        ++i;
      }
    }
    // The reset comes before the line feed so that a background colour does not spill into the
    // rest of the terminal's line.
    out += coloured ? "\x1b[0m\n" : "\n";
  }
  return out;
}

std::string header_as_html_block(std::string_view bytes) {
  std::string out =
      "<pre style=\"margin:0 0 20px 0;font-family:'DejaVu Sans Mono','Liberation Mono',"
      "monospace;font-size:16px\">";
  Colour colour;
  std::string pending;  // glyphs in the colour in effect, not yet written
  // Has to run before colour changes, since it writes the pending glyphs in the colour it finds.
  // With nothing pending it writes nothing, so two codes in a row leave no empty span.
  const auto flush = [&out, &pending, &colour] {
    if (!pending.empty()) out += html_style(colour) + pending + "</span>";
    pending.clear();
  };
  for (const std::string_view row : header_rows(bytes)) {
    for (std::size_t i = 0; i < row.size();) {
      // Kept apart from colour, which the flush below still needs with its old value.
      Colour next;
      if (colour_code_at(row, i, &next)) {
        flush();
        colour = next;
        i += 4;
      } else {
        append_html_glyph(pending, static_cast<unsigned char>(row[i]));
        ++i;
      }
    }
    // Closes the row's last span before the line feed; the colour itself stays for the next row.
    flush();
    out += "\n";
  }
  return out + "</pre>\n";
}

namespace {

// The page around the blocks.
std::string html_page(const std::vector<std::string>& blocks) {
  std::string out =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<title>Header files</title>\n"
      "</head>\n"
      "<body style=\"margin:20px;background-color:#000000\">\n";
  // The blocks go in unescaped, because append_html_glyph has already dealt with their characters.
  for (const std::string& block : blocks) out += block;
  return out + "</body>\n</html>\n";
}

}  // namespace

// Names from BEX.CFG go through the run's DOS name rules, while named files are opened as host
// paths. A file that cannot be read is left out, the others are still shown, and everything is
// written in one go at the end.
int show_headers(const std::vector<std::string>& files, bool html, ShowColour colour,
                 const char* program_name) {
  const bool coloured = colour_wanted(colour);
  std::vector<std::string> shown;
  bool all_read = true;
  if (files.empty()) {
    const std::vector<Text> names = configured_header_names();
    for (const Text& name : names) {
      std::string bytes;
      HostHandle handle = -1;
      HostEntryKind kind = HostEntryKind::missing;
      // These values reach show_one unchanged when canonical_name throws; an error other than none
      // keeps it from reading the handle of -1.
      HostError error = HostError::file_missing;
      int refused_by = 0;
      try {
        // Inside the try because the name itself may be refused; the failure number is kept for
        // the message and the loop goes on with the next name.
        error = host_open_regular_input(canonical_name(name, 2, drive_table()), &handle, &kind,
                                        HostLook::written);
      } catch (const FailureSignal& failure) {
        refused_by = static_cast<int>(failure.number);
      }
      if (show_one(cp437_as_utf8(name), error, kind, handle, &bytes, program_name, refused_by)) {
        shown.push_back(html ? header_as_html_block(bytes) : header_as_text(bytes, coloured));
      } else {
        all_read = false;
      }
    }
  } else {
    for (const std::string& file : files) {
      std::string bytes;
      HostHandle handle = -1;
      HostEntryKind kind = HostEntryKind::missing;
      const HostError error = host_open_regular_path(file, &handle, &kind, HostLook::written);
      if (show_one(shown_text(file), error, kind, handle, &bytes, program_name)) {
        shown.push_back(html ? header_as_html_block(bytes) : header_as_text(bytes, coloured));
      } else {
        all_read = false;
      }
    }
  }
  std::string out;
  if (html) {
    out = html_page(shown);
  } else {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // A blank line between headers, with none before the first or after the last.
      if (i > 0) out += "\n";
      out += shown[i];
    }
  }
  // The flush is checked as well, because buffered output may fail only when it is really written,
  // as on a full disk.
  const bool written =
      std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0;
  return all_read && written ? 0 : 1;
}
