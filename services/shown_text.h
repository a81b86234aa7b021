// Names and paths as the programs echo them: control bytes escaped for the terminal, host paths
// quoted as one shell word, and texts as JSON strings, so that nothing a name holds acts on the
// terminal or the shell or breaks a line of JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The bytes with every byte that is not part of a printable character escaped, never raw.
// Kept: printable ASCII and every valid UTF-8 character but the C1 controls and the format
// characters. Escaped: the C0 controls and DEL (\a \b \t \n \v \f \r \e for their bytes,
// \xHH for the others), the C1 controls both raw (\x9b) and in UTF-8 (\xc2\x9b), the format
// characters that reorder or hide text, each UTF-8 byte as \xHH (U+202E as \xe2\x80\xae: the
// bidirectional marks, embeddings, overrides and isolates U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069; U+180E, U+200B, U+2028, U+2029, U+2060 to U+2064, U+206A to
// U+206F, U+FEFF, U+FFF9 to U+FFFB), and any byte of no valid UTF-8 character (\xff). A
// backslash stays as it is: DOS names are full of them.
std::string shown_text(std::string_view bytes);
// shown_text into out, of room bytes with the closing NUL, cut before an escape or character that
// would not fit; for the failure path, which takes no memory. The length written.
std::size_t shown_text_into(std::string_view bytes, char* out, std::size_t room);

// A host path as one shell word: unchanged when it holds only characters that no shell
// treats specially (letters, digits, "%+,-./:@_", and "#~" after the first); in single quotes
// otherwise, a quote written '\'' ('MY DIR/DIR1', 'it'\''s'); and as one $'...' word when it
// holds a byte that shown_text escapes, with \a \b \t \n \v \f \r \e, three octal digits for
// the other such bytes, \' and \\ ($'\e]0;x'). The empty path is ''.
std::string shell_quoted(std::string_view path);

// UTF-8 text as one JSON string, in its quotes: every valid UTF-8 character as it is, but "\""
// and "\\" and the controls (C0, DEL and C1) escaped, \b \f \n \r \t for their bytes and \u00XX
// for the others; each byte of no valid UTF-8 character becomes \ufffd, as a decoder would
// read it.
std::string json_string(std::string_view text);
