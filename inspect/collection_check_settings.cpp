// The collection check's look at BEX.CFG's settings: N, the titles and headings against their
// fields, and the colour codes.

#include <cctype>

#include "generator/header_block.h"
#include "generator/run_driver.h"
#include "generator/run_state.h"
#include "inspect/collection_check_internal.h"
#include "platform/host_advice.h"
#include "services/failure.h"

namespace {

// setting_points picks a name by k, and entry k stands for line N + 5 + k of BEX.CFG, so the order
// here must stay that of the lines and the count must match its loops' limit of 5.
const char* const CODE_NAMES[5] = {"frame", "emblem", "heading", "value", "label"};

// Lengths are compared in bytes, as the header counts them, so a UTF-8 letter of two bytes takes
// two places. The two notes do not exclude each other: a long UTF-8 text gets both.
void text_field_points(Check& check, long line, const Text& text, const char* what, int length) {
  const auto field = static_cast<std::size_t>(length);
  if (utf8_with_multibyte(text)) {
    add_point(check, CONFIG_FILE, line, Severity::note,
              std::string("the ") + what +
                  " is UTF-8 text, which the header shows byte by byte as CP437 characters (" +
                  quoted(text) + ")",
              host_advice(HostAdvice::convert_from_utf8, "BEX.CFG"));
  }
  if (text.size() > field) {
    add_point(check, CONFIG_FILE, line, Severity::note,
              std::string("the ") + what + " has " + std::to_string(text.size()) +
                  " characters; the header keeps the first " + std::to_string(field) + " (" +
                  quoted(text.substr(0, field)) + ")");
  }
}

}  // namespace

// N and the settings as the run derives them, with a point when line 1 is not a whole number
// from 0 to 151; -1 when the run stops there.
long directory_count(Check& check) {
  const Text& first = config_line(1);
  const std::string remedy = "write the number of directories, 0 to 151, on line 1";
  // Both calls report a refused setting by throwing FailureSignal, so run.dir_count is read only
  // once both have returned.
  try {
    derive_settings();
    fill_directory_tables();
  } catch (const FailureSignal& failure) {
    add_point(check, CONFIG_FILE, 1, Severity::error,
              quoted(first) + " stops the run with " + message_of(failure.number) +
                  " before any directory",
              remedy);
    return -1;
  }
  const long n = run.dir_count;
  if (!is_whole_number_text(first)) {
    std::string taken = "N = " + std::to_string(n);
    if (n == 0) taken += " and writes nothing";
    add_point(check, CONFIG_FILE, 1, Severity::warning,
              quoted(first) + " is not a whole number of directories, so the run takes " + taken,
              remedy);
  }
  return n;
}

void setting_points(Check& check, long n) {
  for (long i = 1; i <= n; ++i)
    text_field_points(check, i + 1, run.dir_title[static_cast<std::size_t>(i)], "title",
                      TITLE_FIELD_LENGTH);
  text_field_points(check, n + 3, run.heading_text, "heading", HEADING_FIELD_LENGTH);
  text_field_points(check, n + 4, run.heading_note, "second heading", NOTE_FIELD_LENGTH);
  for (long k = 0; k < 5; ++k) {
    const long line = n + 5 + k;
    // One note covers this code and the rest, and the break then keeps config_line from being
    // asked for lines past the last one.
    if (line > run.line_counter) {
      std::string which;
      for (long rest = k; rest < 5; ++rest) {
        // The first name gets no separator, even when it is also the last: k = 2 gives "heading,
        // value and label", k = 4 just "label".
        which += rest == k ? "" : rest == 4 ? " and " : ", ";
        which += CODE_NAMES[rest];
      }
      add_point(check, CONFIG_FILE, line, Severity::note,
                "the file ends before the " + which + " colour code" + (k < 4 ? "s" : "") +
                    ", so the template's blanks stay in their places",
                "add the lines if colours are meant");
      break;
    }
    // is_colour_code takes exactly four characters, so without the cut a good code with more text
    // behind it would be reported.
    const Text code = left_part(config_line(static_cast<int>(line)), 4);
    if (is_colour_code(code)) continue;
    add_point(
        check, CONFIG_FILE, line, Severity::note,
        std::string("the ") + CODE_NAMES[k] + " colour code " + quoted(code) +
            " is not \"@X\" and two hex digits; the run places it as it stands (codes are never "
            "interpreted, so this may be intended)");
  }
}

// One malformed sequence makes the whole text count as not UTF-8. Plain ASCII and empty text give
// false too, since they read the same either way.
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
    // 0x80 to 0xBF cannot lead a sequence, 0xC0 and 0xC1 could only lead overlong ones, and leads
    // above 0xF4 would pass 0x10FFFF.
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
    // i + extra is the index of the sequence's last byte: "Caf\xC3" has size 4, and 3 + 1 is
    // already outside.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Every following byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
      code = (code << 6) | (next & 0x3Fu);
    }
    // The smallest code that needs this many bytes; a lower one is overlong, as E0 80 80 would be.
    const unsigned least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    multibyte = true;
    i += extra + 1;
  }
  return multibyte;
}

bool is_colour_code(std::string_view code) {
  // The size test comes first so that the indexes are valid. The casts matter because isxdigit is
  // undefined for a negative char, which a CP437 byte can be.
  return code.size() == 4 && code[0] == '@' && code[1] == 'X' &&
         std::isxdigit(static_cast<unsigned char>(code[2])) != 0 &&
         std::isxdigit(static_cast<unsigned char>(code[3])) != 0;
}

// Spaces around the digits are allowed, between them not; empty or blank text is no number. The
// range is not tested here, so "999" passes and is left to the run's own settings code.
bool is_whole_number_text(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  const std::size_t last = text.find_last_not_of(' ');
  for (std::size_t i = first; i <= last; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}
