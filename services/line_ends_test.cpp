// Line ends in memory: the byte-by-byte reference on chosen cases, and every variant the
// processor has (the narrow one included, which a machine with AVX2 never takes by itself)
// held against it on bytes rich in line ends and control bytes, at every length and alignment.

#include "services/line_ends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks the line cutter against answers known by simpler means: hand-written cases pin down the
// byte-by-byte reference, and the reference then gives the expected result for generated bytes. A
// range goes through cut_with, which copies the views into a Cut so that two results compare by
// value. The variant in use is state shared by the whole process, so the tests that compare
// variants select one before each cut and their fixture puts the earlier choice back. The rules
// for bytes that come in spans are tested apart: cut_in_spans rebuilds lines from the answers of
// cut_piece and keeps one LineCut across the spans.
struct Cut {
  std::vector<std::string> lines;
  std::size_t rest = 0;  // offset of the first line not cut
  bool operator==(const Cut&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Cut.
// Without it a failed comparison would show the struct as raw bytes.
void PrintTo(const Cut& cut, std::ostream* out) {
  *out << testing::PrintToString(cut.lines) << " rest " << cut.rest;
}

Cut cut_with(const std::string& bytes, std::size_t offset, std::size_t room, bool reference) {
  // One slot more than room, so data() points at real storage even for a room of 0.
  std::vector<std::string_view> views(room + 1);
  const char* from = bytes.data() + offset;
  const char* to = bytes.data() + bytes.size();
  const char* rest = nullptr;
  const std::size_t count = reference ? cut_lines_reference(from, to, views.data(), room, &rest)
                                      : cut_lines(from, to, views.data(), room, &rest);
  Cut cut;
  // Copied into strings, since the views point into the caller's bytes and would compare only
  // while those live.
  for (std::size_t i = 0; i < count; ++i) cut.lines.emplace_back(views[i]);
  // Counted from the start of bytes, not from offset: a cut from offset 3 that takes nothing gives
  // rest 3.
  cut.rest = static_cast<std::size_t>(rest - bytes.data());
  return cut;
}

// Selecting a variant the processor lacks changes nothing, so without this filter a test would run
// the variant chosen before under the wrong name.
std::vector<LineEndVariant> available_variants() {
  std::vector<LineEndVariant> variants;
  for (const LineEndVariant v : {LineEndVariant::scalar, LineEndVariant::word,
                                 LineEndVariant::narrow, LineEndVariant::wide}) {
    if (line_end_variant_available(v)) variants.push_back(v);
  }
  return variants;
}

const char* name_of(LineEndVariant variant) {
  switch (variant) {
    case LineEndVariant::scalar:
      return "scalar";
    case LineEndVariant::word:
      return "word";
    case LineEndVariant::narrow:
      return "narrow";
    case LineEndVariant::wide:
      return "wide";
  }
  return "?";
}

class LineEnds : public ::testing::Test {
 protected:
  // Asking for the variant also makes the first choice, so there is a real one to restore.
  // TearDown runs after a failed ASSERT too, and later tests that call cut_lines do not inherit
  // the last variant tried.
  void SetUp() override { chosen = selected_line_end_variant(); }
  void TearDown() override { select_line_end_variant(chosen); }
  LineEndVariant chosen = LineEndVariant::scalar;
};

TEST_F(LineEnds, ReferenceCases) {
  const struct {
    const char* what;
    // Cases with a NUL inside give the length to the constructor, as a bare literal would end at
    // the NUL.
    std::string bytes;
    std::size_t room;
    Cut cut;
  } cases[] = {
      {"nothing", "", 8, {{}, 0}},
      {"no line end", "abc", 8, {{}, 0}},
      {"CR LF", "ab\r\ncd\r\n", 8, {{"ab", "cd"}, 8}},
      {"a lone CR", "ab\rcd\r\n", 8, {{"ab", "cd"}, 7}},
      {"a CR last: its LF is not known yet", "ab\r\ncd\r", 8, {{"ab"}, 4}},
      {"a CR LF last", "ab\r\n", 8, {{"ab"}, 4}},
      {"empty lines", "\r\n\r\r\n", 8, {{"", "", ""}, 5}},
      {"a LF stops before its line", "ab\r\nc\nd\r\n", 8, {{"ab"}, 4}},
      {"a NUL stops", std::string("ab\r\nc\0d\r\n", 9), 8, {{"ab"}, 4}},
      {"the end mark stops", "ab\r\nc\x1A\r\n", 8, {{"ab"}, 4}},
      {"other control bytes stay", "a\tb\x01\x19\x1B\r\n", 8, {{"a\tb\x01\x19\x1B"}, 8}},
      {"room runs out", "a\r\nb\r\nc\r\n", 2, {{"a", "b"}, 6}},
      {"LF CR is no line end", "a\n\rb\r\n", 8, {{}, 0}},
      {"a NUL right after a CR stops", std::string("ab\r\0c\r\n", 7), 8, {{"ab"}, 3}},
      {"the end mark right after a CR stops", "ab\r\x1A\r\n", 8, {{"ab"}, 3}},
      {"a control byte right after a CR begins a line", "ab\r\tc\r\n", 8, {{"ab", "\tc"}, 7}},
  };
  for (const auto& c : cases) {
    // The reference is checked against the written answer first; the other tests take its word for
    // what is right.
    EXPECT_EQ(cut_with(c.bytes, 0, c.room, true), c.cut) << c.what;
    for (const LineEndVariant v : available_variants()) {
      select_line_end_variant(v);
      // A case this short holds no whole word of 64 bytes, so whatever the variant, its marks come
      // from scalar_mask and its lines from cut_word.
      EXPECT_EQ(cut_with(c.bytes, 0, c.room, false), c.cut) << c.what << ", " << name_of(v);
      // The same bytes inside whole words of lines, where the wide passes take them.
      const std::string inside = std::string(62, 'x') + "\r\n" + c.bytes + std::string(70, 'y');
      // Compared with the reference and not with c.cut, because the bytes around the case change
      // the answer: in "ab\r\ncd\r" the last CR is now followed by a y, so "cd" is cut as well.
      // The 62 x and their CR LF fill the first word, which puts the case at the start of the
      // second, and they add one line, hence room + 1.
      EXPECT_EQ(cut_with(inside, 0, c.room + 1, false), cut_with(inside, 0, c.room + 1, true))
          << c.what << " inside words, " << name_of(v);
    }
  }
}

TEST_F(LineEnds, EveryVariantCutsAsTheReference) {
  // A fixed seed, so a failure comes back with the same file number.
  std::mt19937 random(437);
  // Mostly plain bytes, lines of listing length, and now and then a byte that needs a decision.
  const char rare[] = {'\n', '\0', '\x1A', '\t', '\x1B', '\x19', '\x80', '\xFF', '\r'};
  for (int file = 0; file < 300; ++file) {
    std::string bytes;
    const std::size_t size = random() % 1400;
    // Sets how dense the special bytes are. At 20 a pick is one of the 9 rare bytes or a line end,
    // never a letter; at 3019 about 31 picks in 3019 are line ends, one in some 97.
    const auto rarity = static_cast<unsigned>(20 + random() % 3000);
    while (bytes.size() < size) {
      const auto pick = static_cast<unsigned>(random() % rarity);
      if (pick < sizeof rare) {
        bytes += rare[pick];
      } else if (pick < 40) {
        bytes += random() % 4 == 0 ? "\r" : "\r\n";
      } else {
        bytes += static_cast<char>('A' + random() % 26);
      }
    }
    // Rooms of 1 and 3 are at most 64, so plain words are cut with room tested at each line; 500
    // lets them take the untested path until 436 lines are cut.
    for (const std::size_t room : {std::size_t{1}, std::size_t{3}, std::size_t{500}}) {
      // May equal the size, which gives an empty range, and may fall on the LF of a CR LF, where
      // nothing can be cut.
      const std::size_t offset = bytes.empty() ? 0 : random() % (bytes.size() + 1);
      const Cut expected = cut_with(bytes, offset, room, true);
      for (const LineEndVariant v : available_variants()) {
        select_line_end_variant(v);
        ASSERT_EQ(cut_with(bytes, offset, room, false), expected)
            << name_of(v) << ", file " << file << ", offset " << offset << ", room " << room
            << testing::PrintToString(bytes.substr(offset));
      }
    }
  }
}

TEST_F(LineEnds, EveryLengthAndEveryByteAtEveryPosition) {
  // Lines of every length up to two words, then one byte of each kind at each position.
  for (const char odd : {'\r', '\n', '\0', '\x1A', '\x01', '\x1B', '\x80'}) {
    for (std::size_t length = 0; length <= 140; ++length) {
      std::string bytes;
      while (bytes.size() < 600) bytes += std::string(length, 'x') + "\r\n";
      // Steps of 7 share no factor with 64, so the 86 places tried reach each position within a
      // word.
      for (std::size_t at = 0; at < 600; at += 7) {
        std::string changed = bytes;
        // Replaces a byte and inserts none, so it can also break a CR LF pair, leaving a lone CR
        // or a lone LF.
        changed[at] = odd;
        // 600 bytes or a little more never hold 1000 lines, so room plays no part here.
        const Cut expected = cut_with(changed, 0, 1000, true);
        for (const LineEndVariant v : available_variants()) {
          select_line_end_variant(v);
          ASSERT_EQ(cut_with(changed, 0, 1000, false), expected)
              << name_of(v) << ", lines of " << length << ", byte " << static_cast<int>(odd)
              << " at " << at;
        }
      }
    }
  }
}

TEST_F(LineEnds, EveryByteAfterACrLastInAWord) {
  // The CR ends a word that holds another control byte or none, and the byte after it is the
  // next word's first: a NUL or an end mark there ends the cut as anywhere else.
  for (const char after : {'\0', '\x1A', '\r', '\n', '\x01', 'x'}) {
    for (const char other : {'\x01', '\n', '\0', 'x'}) {
      // The cut starts after the p's, so the CR stays last in its word while the address of the
      // word moves.
      for (std::size_t offset = 0; offset < 3; ++offset) {
        // From offset on, 20 + 1 + 42 bytes come before the CR, which makes it byte 63 and puts
        // after at byte 64. The z's make the second word a whole one, so it goes through the same
        // loop and depends on what the first word handed over.
        std::string bytes = std::string(offset, 'p') + std::string(20, 'a') + other +
                            std::string(42, 'b') + '\r' + after + "tail\r\nmore\r\n" +
                            std::string(100, 'z') + "\r\n";
        const Cut expected = cut_with(bytes, offset, 100, true);
        for (const LineEndVariant v : available_variants()) {
          select_line_end_variant(v);
          ASSERT_EQ(cut_with(bytes, offset, 100, false), expected)
              << name_of(v) << ", byte " << static_cast<int>(after) << " after the CR, byte "
              << static_cast<int>(other) << " in the word, from " << offset;
        }
      }
    }
  }
}

TEST_F(LineEnds, RoomRunsOutAtEveryLineOfAWord) {
  // Short lines, many to a word, so that room ends at every place in a word and the words
  // before it are cut with more room than a word can fill, or less.
  for (const char* end : {"\r\n", "\r"}) {
    for (std::size_t length = 0; length <= 3; ++length) {
      std::string bytes;
      while (bytes.size() < 1200) bytes += std::string(length, 'x') + end;
      // Crosses the switch between the two plain cuts. With lone CRs and room 100, the first word
      // is cut untested, as 0 is below 100 - 64, and takes 64 lines; the second is tested and
      // stops after 36. Lines of 3 with CR LF number 240, so larger rooms there reach the end of
      // the bytes instead.
      for (std::size_t room = 1; room <= 300; ++room) {
        const Cut expected = cut_with(bytes, 0, room, true);
        for (const LineEndVariant v : available_variants()) {
          select_line_end_variant(v);
          ASSERT_EQ(cut_with(bytes, 0, room, false), expected)
              << name_of(v) << ", lines of " << length << ", room " << room;
        }
      }
    }
  }
}

// Needs no fixture: neither function looks at the selected variant.
TEST(SpecialBytes, FindSpecialAndSkipNulsAgainstPlainLoops) {
  std::mt19937 random(1981);
  const char alphabet[] = {'a', ' ', '\0', '\n', '\r', '\x1A', '\x1B', '\t'};
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 200, 'a');
    // Even rounds are nearly all NULs, to give skip_nuls long runs; odd rounds are mostly letters,
    // so that find_special has some way to go before a hit.
    const bool nul_runs = round % 2 == 0;
    for (char& byte : bytes) {
      if (nul_runs) {
        byte = random() % 40 == 0 ? 'n' : '\0';
      } else {
        byte = random() % 4 == 0 ? alphabet[random() % 8] : 'a';
      }
    }
    const std::size_t offset = bytes.empty() ? 0 : random() % bytes.size();
    const char* from = bytes.data() + offset;
    const char* to = bytes.data() + bytes.size();
    // With false, a 0x1A must be passed over like a letter.
    for (const bool end_mark : {false, true}) {
      const char* expected = from;
      while (expected < to && *expected != '\0' && *expected != '\n' && *expected != '\r' &&
             !(end_mark && *expected == '\x1A')) {
        ++expected;
      }
      ASSERT_EQ(find_special(from, to, end_mark) - from, expected - from) << "round " << round;
    }
    const char* after_nuls = from;
    while (after_nuls < to && *after_nuls == '\0') ++after_nuls;
    ASSERT_EQ(skip_nuls(from, to) - from, after_nuls - from) << "round " << round;
  }
}

// Lines as a reader makes them from pieces of bytes that come span long at a time.
struct Pieces {
  std::vector<std::string> lines;
  std::string open;  // a line begun and not ended
  // Set at the end mark; a line begun before it stays in open and is not counted as ended.
  bool ended = false;
  bool operator==(const Pieces&) const = default;
};

void PrintTo(const Pieces& pieces, std::ostream* out) {
  *out << testing::PrintToString(pieces.lines) << " open " << testing::PrintToString(pieces.open)
       << (pieces.ended ? " ended" : "");
}

// Plays the reader: appends what stays, drops NULs, and closes the line at its CR, before it is
// known whether a LF follows.
Pieces cut_in_spans(const std::string& bytes, std::size_t span, bool end_mark) {
  Pieces pieces;
  // Outside the loop over spans, since a CR last in one span and the LF first in the next belong
  // to one line end.
  LineCut cut;
  for (std::size_t at = 0; at < bytes.size() && !pieces.ended; at += span) {
    const char* from = bytes.data() + at;
    const char* const to = bytes.data() + std::min(bytes.size(), at + span);
    while (from < to && !pieces.ended) {
      const char* end = nullptr;
      const LinePiece piece = cut_piece(cut, from, to, end_mark, &end);
      // EXPECT and not ASSERT, which returns without a value and so cannot stand in a function
      // that returns one.
      EXPECT_TRUE(end >= from && end <= to);
      switch (piece) {
        case LinePiece::text:
        case LinePiece::line_feed:
          EXPECT_TRUE(end > from);
          EXPECT_EQ(piece == LinePiece::line_feed, *from == '\n');
          pieces.open.append(from, end);
          break;
        case LinePiece::nuls:
          EXPECT_TRUE(end > from);
          break;
        case LinePiece::line_end:
          pieces.lines.push_back(pieces.open);
          pieces.open.clear();
          break;
        case LinePiece::end_feed:
          EXPECT_EQ(end, from + 1);
          break;
        // Nothing is taken, yet the loop goes on: cut_piece has cleared after_line_end, so its
        // next call looks at the same byte afresh. For "a\rb" the b is seen twice, first here and
        // then as text.
        case LinePiece::end_alone:
          EXPECT_EQ(end, from);
          break;
        case LinePiece::ends_data:
          EXPECT_EQ(end, from);
          pieces.ended = true;
          break;
      }
      from = end;
    }
  }
  return pieces;
}

TEST(LineCutPieces, TheLineRulesAtEverySpanLength) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string bytes;
    bool end_mark;
    Pieces pieces;
  } cases[] = {
      {"CR LF", "ab\r\ncd\r\n", true, {{"ab", "cd"}, "", false}},
      {"a lone CR, then a line begun", "a\rb", true, {{"a"}, "b", false}},
      {"empty lines", "\r\n\r\r\n", true, {{"", "", ""}, "", false}},
      {"a CR, then a CR LF", "ab\r\r\n", true, {{"ab", ""}, "", false}},
      {"a LF stays, and a CR right after LFs", "a\n\n\rb\r\n", true, {{"a\n\n\rb"}, "", false}},
      {"a byte between the LF and the CR", "\nx\r", true, {{"\nx"}, "", false}},
      {"a NUL between the LF and the CR", "\n\0\r"s, true, {{"\n"}, "", false}},
      {"NULs are dropped", "a\0\0b\r\n\0"s, true, {{"ab"}, "", false}},
      {"the end mark ends the data",
       "ab\r\x1A"
       "cd\r\n",
       true,
       {{"ab"}, "", true}},
      {"the end mark within a line",
       "ab\x1A"
       "cd\r\n",
       true,
       {{}, "ab", true}},
      {"0x1A in a device's line",
       "ab\x1A"
       "c\r\n",
       false,
       {{"ab\x1A"
         "c"},
        "",
        false}},
      {"other control bytes stay",
       "\t\x01\x1B\x7F\xFF\r",
       true,
       {{"\t\x01\x1B\x7F\xFF"}, "", false}},
  };
  for (const auto& c : cases) {
    // A span of 1 splits each pair of bytes, so whatever a rule must remember has to come from
    // LineCut; the longest spans give the whole case at once.
    for (std::size_t span = 1; span <= c.bytes.size() + 1; ++span) {
      EXPECT_EQ(cut_in_spans(c.bytes, span, c.end_mark), c.pieces) << c.what << ", span " << span;
    }
  }
}

// The contract the scan's first-byte table relies on: no line with bytes begins with a CR or a
// NUL, and an empty line cut in memory points at the CR that ends it.
TEST(LineCutPieces, AnEmptyLineShowsItsCrAndNoOtherLineBeginsWithACrOrANul) {
  std::mt19937 random(60);
  // CR stands twice, for more empty lines and more CRs directly after LFs.
  const char alphabet[] = {'a', '\r', '\r', '\n', '\0', '\x1A', ' '};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(random() % 80, 'a');
    for (char& byte : bytes) byte = alphabet[random() % sizeof alphabet];
    for (const bool end_mark : {false, true}) {
      const Pieces pieces = cut_in_spans(bytes, 1 + random() % 9, end_mark);
      for (const std::string& line : pieces.lines) {
        ASSERT_TRUE(line.empty() || (line[0] != '\r' && line[0] != '\0'))
            << testing::PrintToString(bytes);
      }
    }
    // More than the 79 bytes a round can have, so room never runs out.
    std::vector<std::string_view> views(100);
    const char* rest = nullptr;
    const std::size_t count =
        cut_lines(bytes.data(), bytes.data() + bytes.size(), views.data(), views.size(), &rest);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view line = views[i];
      // Holds for empty lines too, and must come before the read of data()[0] below, which lies
      // past the end of an empty view but still within bytes.
      ASSERT_TRUE(line.data() >= bytes.data() && line.data() < bytes.data() + bytes.size());
      if (line.empty()) {
        ASSERT_EQ(line.data()[0], '\r') << testing::PrintToString(bytes);
      } else {
        ASSERT_TRUE(line[0] != '\r' && line[0] != '\0') << testing::PrintToString(bytes);
      }
    }
  }
}

TEST(LineCutPieces, OnlyLineEndsAfterTheEndMark) {
  // An empty range holds no other byte, so the answer is true and the null pointers are not read.
  EXPECT_TRUE(only_line_ends(nullptr, nullptr));
  const std::string ends = "\x1A\r\n\x1A";
  EXPECT_TRUE(only_line_ends(ends.data(), ends.data() + ends.size()));
  // A NUL counts as data here, although cut_piece drops it. The odd byte stands between allowed
  // ones, so looking at the first or last byte alone would not find it.
  for (const char other : {'\0', ' ', 'a', '\t', '\xFF'}) {
    std::string bytes = ends;
    bytes += other;
    bytes += ends;
    EXPECT_FALSE(only_line_ends(bytes.data(), bytes.data() + bytes.size())) << int{other};
  }
}

}  // namespace
