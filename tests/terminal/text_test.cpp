// Control text on the terminal: code page, line ends, controls, wrapping.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "terminal/ansi_text.h"
#include "terminal/screen.h"

namespace pt = platform::terminal;

namespace {

std::vector<std::string> texts(const std::vector<pt::GlyphLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::string s;
    for (const auto& g : line) pt::append_utf8(s, g.ch);
    out.push_back(s);
  }
  return out;
}

// glibc's own Windows-1252 table: an independent answer for every byte it maps.
bool iconv_cp1252(unsigned char byte, char32_t* out) {
  iconv_t cd = iconv_open("UTF-32LE", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char in = static_cast<char>(byte);
  unsigned char buf[4] = {};
  char* pin = &in;
  char* pout = reinterpret_cast<char*>(buf);
  size_t nin = 1, nout = 4;
  size_t r = iconv(cd, &pin, &nin, &pout, &nout);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return false;
  *out = buf[0] | (buf[1] << 8) | (buf[2] << 16) | (char32_t(buf[3]) << 24);
  return true;
}

}  // namespace

TEST(Cp1252, EveryPrintableByteAgreesWithIconv) {
  int compared = 0;
  for (int b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x7F) continue;
    char32_t expected;
    if (!iconv_cp1252(static_cast<unsigned char>(b), &expected)) {
      // Bytes the code page leaves unassigned show as the replacement sign.
      EXPECT_EQ(pt::decode_cp1252(static_cast<unsigned char>(b)), pt::glyph::kReplacement) << std::hex << b;
      continue;
    }
    EXPECT_EQ(pt::decode_cp1252(static_cast<unsigned char>(b)), expected) << std::hex << b;
    ++compared;
  }
  // 0x81, 0x8D, 0x8F, 0x90 and 0x9D are the unassigned ones.
  EXPECT_EQ(compared, 0xFF - 0x20 + 1 - 1 - 5);
}

TEST(Cp1252, HighBytesOnScreenAreUtf8) {
  auto lines = pt::split_lines("\x80 \x93quoted\x94 \xE9t\xE9 \x99 \x81");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(texts(lines)[0], "\u20AC \u201Cquoted\u201D \u00E9t\u00E9 \u2122 \uFFFD");
}

TEST(LineEnds, CrLfLfAndLoneCrEachEndALine) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {""}},
      {"one", {"one"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then a lone CR: two ends
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\n", {"a", ""}},
      {"\n", {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(pt::split_lines(c.text)), c.lines) << '"' << c.text << '"';
}

TEST(LineEnds, GlyphsRememberTheirByteAcrossLineEnds) {
  auto lines = pt::split_lines("ab\r\ncd\re");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1][0].src, 4);
  EXPECT_EQ(lines[1][1].src, 5);
  EXPECT_EQ(lines[2][0].src, 7);
}

TEST(Controls, NoControlByteSurvivesDecoding) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const auto& line : pt::split_lines(all)) {
    for (const auto& g : line) {
      if (g.ch == U'\t') continue;  // expanded by wrapping
      EXPECT_FALSE(g.ch < 0x20 || (g.ch >= 0x7F && g.ch < 0xA0))
          << "byte " << g.src << " gave U+" << std::hex << uint32_t(g.ch);
    }
  }
  for (const auto& line : pt::wrap_text(all, 30))
    for (const auto& g : line) EXPECT_FALSE(g.ch < 0x20 || (g.ch >= 0x7F && g.ch < 0xA0));
}

TEST(Controls, EscapeSequenceIsShownNotObeyed) {
  auto lines = pt::split_lines(
      "\x1b[2J\x1b]0;title\x07\x9b"
      "31m");
  EXPECT_EQ(texts(lines)[0], "\u241B[2J\u241B]0;title\u2407\u203A31m");
  EXPECT_EQ(pt::decode_caption("A\x1b[1mB\r\nC\tD"), U"A\u241B[1mB  C D");
}

TEST(Wrap, WordsBreakAtBlanksAndLongWordsAtTheWidth) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"hello world", 11, {"hello world"}},         // exactly the width
      {"hello world", 10, {"hello ", "world"}},     // the next line starts with the word
      {"hello  world", 6, {"hello ", "world"}},     // one blank fits, the next breaks
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},    // a word longer than the line
      {"ab abcdefgh", 4, {"ab ", "abcd", "efgh"}},  // a long word starts its own line
      {"abcd", 4, {"abcd"}},                        // no empty line after an exact fit
      {"abcd ", 4, {"abcd"}},                       // the blank at a break is swallowed
      {"a b c", 1, {"a", "b", "c"}},
      {"", 10, {""}},
      {"x\r\n\r\ny", 10, {"x", "", "y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(pt::wrap_text(c.text, c.width)), c.lines) << c.text << " @" << c.width;
}

TEST(Wrap, TabsExpandToEightWithinTheScreenLine) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\tb", 20, {"a       b"}},
      {"\tb", 20, {"        b"}},
      {"abcdefgh\tb", 20, {"abcdefgh        b"}},
      {"abcdefghij klm\tn", 12, {"abcdefghij ", "klm     n"}},  // stops count from the wrapped line
      {"abc\tdefg", 7, {"abc", "defg"}},                        // a tab past the end breaks
      {"\tx", 4, {"    ", "x"}},                                // a tab wider than the line fills it
  };
  for (const Case& c : cases) EXPECT_EQ(texts(pt::wrap_text(c.text, c.width)), c.lines) << c.text << " @" << c.width;
}

TEST(Wrap, ExpandedTabKeepsItsByteForSelection) {
  auto lines = pt::wrap_text("a\tb", 20);
  ASSERT_EQ(lines[0].size(), 9u);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(lines[0][i].src, 1);
  EXPECT_EQ(lines[0][8].src, 2);
}

TEST(Mnemonics, AmpersandMarksAreDropped) {
  EXPECT_EQ(pt::strip_mnemonics("&Continue"), "Continue");
  EXPECT_EQ(pt::strip_mnemonics("Save && Exit"), "Save & Exit");
  EXPECT_EQ(pt::strip_mnemonics("end&"), "end");
}

TEST(ScreenGrid, ControlsCannotEnterACell) {
  pt::Screen s(4, 1);
  s.put(0, 0, U'\x1b');
  s.put(1, 0, U'\x9b');
  s.put(2, 0, U'\x7f');
  s.put(3, 0, char32_t{0xD800});
  EXPECT_EQ(s.row_text(0), "\u241B\uFFFD\u2421\uFFFD");
}

TEST(ScreenGrid, WritesOutsideAreDroppedAndTextIsTrimmed) {
  pt::Screen s(5, 2);
  s.text(3, 0, U"abcdef");
  s.put(-1, 0, U'x');
  s.put(0, 2, U'x');
  s.text(0, 1, U"\u2500\u20AC");
  EXPECT_EQ(s.to_text(), "   ab\n\u2500\u20AC\n");
}
