// The header drawn for a terminal and for a page: colour codes to ANSI sequences in the PC
// order, the colour carried over row ends, text that only looks like a code, HTML escapes, and
// the codes taken out where there is no colour.

#include "inspect/header_show.h"

#include <gtest/gtest.h>

#include <string>

#include "inspect/header_show_internal.h"

namespace {

const std::string START = "\x1b[0;40;37m";  // light grey on black
const std::string END = "\x1b[0m\n";

TEST(HeaderShow, EachColourDigitInThePcOrder) {
  struct Case {
    const char* code;
    const char* sequence;
  };
  const Case cases[] = {
      {"@X00", "\x1b[0;40;30m"},  {"@X1F", "\x1b[0;44;97m"},  {"@X4E", "\x1b[0;41;93m"},
      {"@X07", "\x1b[0;40;37m"},  {"@X0B", "\x1b[0;40;96m"},  {"@X23", "\x1b[0;42;36m"},
      {"@X56", "\x1b[0;45;33m"},  {"@X68", "\x1b[0;43;90m"},  {"@X89", "\x1b[0;100;94m"},
      {"@XAC", "\x1b[0;102;91m"}, {"@XDF", "\x1b[0;105;97m"}, {"@Xe1", "\x1b[0;103;34m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(header_as_text(std::string(c.code) + "x", true), START + c.sequence + "x" + END);
  }
}

TEST(HeaderShow, ColourCarriesOverRowEndsAndEveryRowIsReset) {
  EXPECT_EQ(header_as_text("@X1F\xDA\xC4\r\n\xB3@X4E\xDC\r\n\xC0", true),
            START + "\x1b[0;44;97m┌─" + END + "\x1b[0;44;97m│\x1b[0;41;93m▄" + END +
                "\x1b[0;41;93m└" + END);
  // A last row ending with CR LF gives no empty row after it.
  EXPECT_EQ(header_as_text("a\r\n", true), START + "a" + END);
  EXPECT_EQ(header_as_text("", true), "");
}

TEST(HeaderShow, TextThatIsNoCodeIsDrawnAsItIs) {
  const char* const texts[] = {"@X1", "@XG1", "@x1F", "X1F@", "@Y1F"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(header_as_text(text, true), START + text + END);
  }
  // A lone CR or LF is a glyph, not a row end.
  EXPECT_EQ(header_as_text("a\rb\nc", true), START + "a♪b◙c" + END);
}

TEST(HeaderShow, WithoutColourTheCodesGoAndTheGlyphsStay) {
  EXPECT_EQ(header_as_text("@X1F\xDA\xC4\r\n\xB3@X4E\xDC\r\n\xC0@X07", false), "┌─\n│▄\n└\n");
  // Text that only looks like a code is drawn; an ESC byte is its glyph, never a sequence.
  EXPECT_EQ(header_as_text("@X1@XG1\x1b[0m\ra\r\n", false), "@X1@XG1←[0m♪a\n");
  EXPECT_EQ(header_as_text("", false), "");
}

TEST(HeaderShow, HtmlBlockEscapesAndColours) {
  EXPECT_EQ(header_as_html_block("a&<>\r\n@X1Fb"),
            "<pre style=\"margin:0 0 20px 0;font-family:'DejaVu Sans Mono','Liberation Mono',"
            "monospace;font-size:16px\">"
            "<span style=\"background-color:#000000;color:#AAAAAA\">a&amp;&lt;&gt;</span>\n"
            "<span style=\"background-color:#0000AA;color:#FFFFFF\">b</span>\n</pre>\n");
  EXPECT_EQ(header_as_html_block("@X6E\xDC@X08 "),
            "<pre style=\"margin:0 0 20px 0;font-family:'DejaVu Sans Mono','Liberation Mono',"
            "monospace;font-size:16px\">"
            "<span style=\"background-color:#AA5500;color:#FFFF55\">▄</span>"
            "<span style=\"background-color:#000000;color:#555555\"> </span>\n</pre>\n");
}

}  // namespace
