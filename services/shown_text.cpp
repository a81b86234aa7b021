// Echoed names: which bytes form printable characters, the terminal's escapes for the rest,
// the shell word that names a host path exactly, and the JSON string of a text.

#include "services/shown_text.h"

#include <cstring>

#include "platform/host_advice.h"

namespace {

// Characters that draw nothing but reorder, join or break what a terminal shows around them:
// the marks, embeddings, overrides and isolates of bidirectional text, the zero-width space, the
// word joiner and the invisible operators, the line and paragraph separators, the byte-order
// mark and the interlinear annotations. A name holding them would show as another name.
struct CodeRange {
  char32_t first;
  char32_t last;
};
constexpr CodeRange FORMAT_CHARACTERS[] = {
    {0x061C, 0x061C}, {0x180E, 0x180E}, {0x200B, 0x200B}, {0x200E, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
};

bool is_format_character(char32_t code) {
  for (const CodeRange& range : FORMAT_CHARACTERS) {
    if (code >= range.first && code <= range.last) return true;
  }
  return false;
}

// The code point of a valid UTF-8 sequence of length bytes at bytes[i].
char32_t code_point(std::string_view bytes, std::size_t i, std::size_t length) {
  static constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = static_cast<unsigned char>(bytes[i]) & LEAD_BITS[length];
  for (std::size_t k = 1; k < length; ++k) {
    code = code << 6 | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
  }
  return code;
}

// The length of the printable character that starts at bytes[i]: 1 for printable ASCII, 2 to
// 4 for a valid UTF-8 character (shortest form, no surrogate, at most U+10FFFF) other than a
// C1 control or a format character; 0 when the byte starts none.
std::size_t printable_length(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, narrower after some leads
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[i + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
  }
  // U+0080 to U+009F, the C1 controls.
  if (lead == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) return 0;
  if (is_format_character(code_point(bytes, i, length))) return 0;
  return length;
}

// The letter of a control byte's named escape, or 0.
char named_escape(unsigned char byte) {
  switch (byte) {
    case 0x07:
      return 'a';
    case 0x08:
      return 'b';
    case 0x09:
      return 't';
    case 0x0A:
      return 'n';
    case 0x0B:
      return 'v';
    case 0x0C:
      return 'f';
    case 0x0D:
      return 'r';
    case 0x1B:
      return 'e';
    default:
      return 0;
  }
}

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_escape(std::string& out, unsigned char byte, bool octal) {
  out += '\\';
  if (const char letter = named_escape(byte)) {
    out += letter;
  } else if (octal) {
    // Always three digits: a digit after the escape can never join it.
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
  } else {
    out += 'x';
    out += HEX_DIGITS[byte >> 4];
    out += HEX_DIGITS[byte & 0x0F];
  }
}

bool needs_escape(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = printable_length(bytes, i);
    if (length == 0) return true;
    i += length;
  }
  return false;
}

// Characters that stand for themselves in every shell word; "#" and "~" only after the first.
bool plain_in_shell(std::string_view path) {
  if (path.empty()) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte >= 0x80) continue;  // a printable UTF-8 character, once needs_escape said none
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || std::strchr("%+,-./:@_", byte) != nullptr) {
      continue;
    }
    if (i > 0 && (byte == '#' || byte == '~')) continue;
    return false;
  }
  return true;
}

}  // namespace

std::string shown_text(std::string_view bytes) {
  // No byte takes more than four in its escaped form.
  std::string out(bytes.size() * 4 + 1, '\0');
  out.resize(shown_text_into(bytes, out.data(), out.size()));
  return out;
}

std::size_t shown_text_into(std::string_view bytes, char* out, std::size_t room) {
  if (room == 0) return 0;
  std::size_t length = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t used = printable_length(bytes, i);
    char escape[4];
    const char* piece = bytes.data() + i;
    std::size_t size = used;
    if (used == 0) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      escape[0] = '\\';
      if (const char letter = named_escape(byte)) {
        escape[1] = letter;
        size = 2;
      } else {
        escape[1] = 'x';
        escape[2] = HEX_DIGITS[byte >> 4];
        escape[3] = HEX_DIGITS[byte & 0x0F];
        size = 4;
      }
      piece = escape;
      used = 1;
    }
    if (length + size + 1 > room) break;
    std::memcpy(out + length, piece, size);
    length += size;
    i += used;
  }
  out[length] = '\0';
  return length;
}

std::string shell_quoted(std::string_view path) {
  // The host's own shell, where it is no POSIX one, quotes otherwise.
  if (std::string word; host_shell_word(path, &word)) return word;
  if (needs_escape(path)) {
    std::string out = "$'";
    for (std::size_t i = 0; i < path.size();) {
      const std::size_t length = printable_length(path, i);
      if (length == 0) {
        append_escape(out, static_cast<unsigned char>(path[i]), true);
        ++i;
        continue;
      }
      if (path[i] == '\'' || path[i] == '\\') out += '\\';
      out.append(path, i, length);
      i += length;
    }
    return out + "'";
  }
  if (plain_in_shell(path)) return std::string(path);
  std::string out = "'";
  for (const char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = printable_length(text, i);
    const auto byte = static_cast<unsigned char>(text[i]);
    if (length > 0) {
      if (byte == '"' || byte == '\\') out += '\\';
      out.append(text, i, length);
      i += length;
      continue;
    }
    // A C1 control in UTF-8 is one character of two bytes; a control byte is one; any other
    // byte here starts no character at all.
    unsigned code = byte;
    std::size_t taken = 1;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      code = static_cast<unsigned char>(text[i + 1]);
      taken = 2;
    } else if (byte >= 0x80) {
      code = 0xFFFD;
    }
    i += taken;
    const char letter = code == 0x08   ? 'b'
                        : code == 0x0C ? 'f'
                        : code == 0x0A ? 'n'
                        : code == 0x0D ? 'r'
                        : code == 0x09 ? 't'
                                       : '\0';
    if (letter != '\0') {
      out += '\\';
      out += letter;
      continue;
    }
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX_DIGITS[(code >> shift) & 0x0F];
  }
  return out + "\"";
}
