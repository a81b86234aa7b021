// Echoed names: shown_text against a plain model of which characters show as themselves, and
// shell_quoted read back by a model of how bash reads one word ('...', $'...', \x and plain
// characters) to exactly the bytes it quotes. Neither ever gives a control byte or a format
// character raw.
//
// The input is the name's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/shown_text.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// ---- Which characters show as themselves

// Characters that draw nothing but reorder or hide the text around them.
bool format_character(char32_t code) {
  return code == 0x061C || code == 0x180E || code == 0x200B || code == 0x200E || code == 0x200F ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x2064) ||
         (code >= 0x2066 && code <= 0x206F) || code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB);
}

// The character at bytes[i] by the letter of UTF-8: its length, 0 for a byte that starts no
// valid one (overlong, surrogate, above U+10FFFF, cut short).
std::size_t utf8_length(std::string_view bytes, std::size_t i, char32_t* code) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  static constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < SMALLEST[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code = value;
  return length;
}

// The length of the character at bytes[i] when it shows as itself, else 0.
std::size_t shown_length(std::string_view bytes, std::size_t i) {
  char32_t code = 0;
  const std::size_t length = utf8_length(bytes, i, &code);
  if (length == 0 || code < 0x20 || (code >= 0x7F && code <= 0x9F) || format_character(code)) {
    return 0;
  }
  return length;
}

std::string model_shown(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t length = shown_length(bytes, i)) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(bytes[i++]);
    const std::string_view named = "\a\b\t\n\v\f\r\x1b";
    const std::size_t at = named.find(static_cast<char>(byte));
    if (at != std::string_view::npos) {
      out += '\\';
      out += "abtnvfre"[at];
    } else {
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
  return out;
}

// No byte that acts on a terminal, no broken UTF-8, no format character.
bool all_shown(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = shown_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// ---- How bash reads one word

bool octal_digit(char c) {
  return c >= '0' && c <= '7';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters that mean something to bash outside quotes: blanks end the word; the rest expand,
// redirect, glob, start a comment or a tilde, or end a command.
bool special_outside_quotes(char c, bool first) {
  if (first && (c == '#' || c == '~')) return true;
  return std::string_view(" \t\n|&;<>()$`\\\"'*?[]{}!=^").find(c) != std::string_view::npos ||
         static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// The bytes of one word as bash reads it; false where the text is no single word that bash
// reads without expanding anything.
bool bash_reads(std::string_view word, std::string* bytes) {
  std::size_t i = 0;
  while (i < word.size()) {
    const char c = word[i];
    if (c == '\'') {
      const std::size_t close = word.find('\'', i + 1);
      if (close == std::string_view::npos) return false;
      bytes->append(word.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '\\') {
      if (i + 1 >= word.size() || word[i + 1] == '\n') return false;
      *bytes += word[i + 1];
      i += 2;
    } else if (c == '$' && i + 1 < word.size() && word[i + 1] == '\'') {
      i += 2;
      for (;;) {
        if (i >= word.size()) return false;
        const char d = word[i++];
        if (d == '\'') break;
        if (d != '\\') {
          *bytes += d;
          continue;
        }
        if (i >= word.size()) return false;
        const char e = word[i++];
        const std::string_view letters = "abefnrtv";
        const std::string_view values = "\a\b\x1b\f\n\r\t\v";
        if (letters.find(e) != std::string_view::npos) {
          *bytes += values[letters.find(e)];
        } else if (e == 'E') {
          *bytes += '\x1b';
        } else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
          *bytes += e;
        } else if (octal_digit(e)) {
          int value = e - '0';
          for (int k = 0; k < 2 && i < word.size() && octal_digit(word[i]); ++k) {
            value = value * 8 + (word[i++] - '0');
          }
          *bytes += static_cast<char>(value & 0xFF);
        } else if (e == 'x' && i < word.size() && hex_digit(word[i]) >= 0) {
          int value = hex_digit(word[i++]);
          if (i < word.size() && hex_digit(word[i]) >= 0) value = value * 16 + hex_digit(word[i++]);
          *bytes += static_cast<char>(value);
        } else {
          // \u, \U and \c read otherwise still; the quoting never writes them.
          return false;
        }
      }
    } else {
      if (special_outside_quotes(c, i == 0)) return false;
      *bytes += c;
      ++i;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string shown = shown_text(bytes);
  check(shown == model_shown(bytes));
  check(all_shown(shown));

  const std::string quoted = shell_quoted(bytes);
  check(all_shown(quoted));
  // A NUL ends a shell word's bytes, and no path holds one.
  if (bytes.find('\0') == std::string_view::npos) {
    std::string read;
    check(bash_reads(quoted, &read));
    check(read == bytes);
  }
  return 0;
}
