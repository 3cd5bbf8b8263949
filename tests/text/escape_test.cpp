// What a terminal would obey never reaches it from an installer's text.
#include "text/escape.h"

#include <gtest/gtest.h>

#include <string>

TEST(EscapeForTerminal, ControlsStrayBytesAndBidiControlsAreShownEscaped) {
  struct Case {
    const char* raw;
    const char* shown;
  };
  const Case cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\x1b]0;owned\x07z", "a\\x1b]0;owned\\x07z"},        // retitle
      {"\x1b]52;c;aGk=\x1b\\", "\\x1b]52;c;aGk=\\x1b\\x5c"},  // clipboard write
      {"line\nnext\r\tdel\x7f", "line\\x0anext\\x0d\\x09del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\x9b2J"},                     // C1 as UTF-8 shows as its code
      {"raw\x9b" "2J", "raw\\x9b2J"},                         // C1 as a lone byte
      {"exe.\xe2\x80\xaetxt", "exe.\\u{202E}txt"},             // right-to-left override
      {"\xe2\x80\xaa\xe2\x80\xac\xe2\x81\xa6\xe2\x81\xa9", "\\u{202A}\\u{202C}\\u{2066}\\u{2069}"},
      {"\xe2\x80\xa9\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x81\xaa"},  // just outside both ranges
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
      {"cut\xe2\x80", "cut\\xe2\\x80"},
      {"back\\slash", "back\\x5cslash"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::escape_for_terminal(c.raw), c.shown) << c.shown;
  EXPECT_EQ(text::escape_for_terminal(std::string("nul\0end", 7)), "nul\\x00end");
}

// Nothing escaped is itself a control: the output is printable ASCII or
// untouched valid UTF-8 outside the controls, whatever the input.
TEST(EscapeForTerminal, EveryByteAndEveryBmpCharacterComesOutInert) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (char32_t ch = 0x80; ch < 0x10000; ++ch) {
    if (ch >= 0xD800 && ch <= 0xDFFF) continue;
    const unsigned c = ch;
    if (c < 0x800) {
      all.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else {
      all.push_back(static_cast<char>(0xE0 | (c >> 12)));
      all.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    all.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  const std::string shown = text::escape_for_terminal(all);
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto c = static_cast<unsigned char>(shown[i]);
    ASSERT_FALSE(c < 0x20 || c == 0x7F) << "control byte at " << i;
    const auto at = [&](size_t k) { return static_cast<unsigned char>(shown[i + k]); };
    if (c == 0xC2) {
      ASSERT_GE(at(1), 0xA0) << "C1 at " << i;
    }
    if (c == 0xE2 && at(1) == 0x80) {
      ASSERT_FALSE(at(2) >= 0xAA && at(2) <= 0xAE) << "bidi at " << i;
    }
    if (c == 0xE2 && at(1) == 0x81) {
      ASSERT_FALSE(at(2) >= 0xA6 && at(2) <= 0xA9) << "bidi at " << i;
    }
  }
}
