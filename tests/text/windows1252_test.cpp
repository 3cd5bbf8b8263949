/*
 * Checks that decoding and encoding a single byte undo each other wherever the byte has a
 * character, and that the string conversions handle text with no counterpart on the other side.
 */
#include "text/windows1252.h"

#include <gtest/gtest.h>

using text::utf8_to_windows1252;
using text::windows1252_decode;
using text::windows1252_encode;
using text::windows1252_to_utf8;

TEST(Windows1252, EveryAssignedByteRoundTripsAndTheFiveGapsHaveNoCharacter) {
  int unassigned = 0;
  for (int b = 0; b < 256; ++b) {
    auto ch = windows1252_decode((uint8_t)b);
    // A gap is counted, not encoded back; the total below would catch a gap given a character or
    // an assigned byte without one.
    if (!ch) {
      ++unassigned;
      continue;
    }
    EXPECT_EQ(windows1252_encode(*ch), std::optional<uint8_t>((uint8_t)b)) << b;
  }
  EXPECT_EQ(unassigned, 5);
  EXPECT_EQ(windows1252_decode(0x80), std::optional<char32_t>(U'\u20AC'));
  EXPECT_EQ(windows1252_decode(0xE9), std::optional<char32_t>(U'\u00E9'));
}

TEST(Windows1252, Utf8TextConvertsOnlyWhenEveryCharacterHasAByte) {
  EXPECT_EQ(utf8_to_windows1252("Caf\xC3\xA9 \xE2\x80\x93 \xE2\x82\xAC"
                                "5"),
            std::optional<std::string>("Caf\xE9 \x96 \x80"
                                       "5"));
  EXPECT_EQ(utf8_to_windows1252(""), std::optional<std::string>(""));
  EXPECT_EQ(utf8_to_windows1252("\xE6\x97\xA5"), std::nullopt);  // no byte for it
  EXPECT_EQ(utf8_to_windows1252("\xC3"), std::nullopt);          // cut short
  EXPECT_EQ(utf8_to_windows1252("\xC3\x28"), std::nullopt);      // bad continuation
  EXPECT_EQ(windows1252_to_utf8("Caf\xE9 \x80"), "Caf\xC3\xA9 \xE2\x82\xAC");
  // Here a gap becomes U+FFFD, whereas the other direction gives no result at all.
  EXPECT_EQ(windows1252_to_utf8("\x81"), "\xEF\xBF\xBD");
}
