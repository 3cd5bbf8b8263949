// The UTF-8 encoder against glibc's iconv, an independent implementation, over
// every scalar value; what UTF-8 cannot carry becomes U+FFFD.
#include "text/utf8.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

// `text` as UTF-8 by iconv.
std::string iconv_utf8(const std::u32string& text) {
  iconv_t cd = iconv_open("UTF-8", "UTF-32LE");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char32_t));
  std::string out(text.size() * 4, '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  size_t in_left = in.size(), out_left = out.size();
  EXPECT_NE(iconv(cd, &in_at, &in_left, &out_at, &out_left), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

TEST(Utf8, EveryScalarValueEncodesAsIconvDoes) {
  std::u32string all;
  for (char32_t ch = 0; ch <= 0x10FFFF; ++ch)
    if (ch < 0xD800 || ch > 0xDFFF) all.push_back(ch);
  EXPECT_EQ(text::utf8_encode(all), iconv_utf8(all));
}

TEST(Utf8, WhatUtf8CannotCarryBecomesTheReplacementCharacter) {
  for (char32_t ch : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}})
    EXPECT_EQ(text::utf8_encode(std::u32string(1, ch)), "\xEF\xBF\xBD") << static_cast<uint32_t>(ch);
  std::string out = "a";
  text::append_utf8(out, U'\u20AC');
  EXPECT_EQ(out, "a\xE2\x82\xAC");
}

// Every scalar value, as iconv writes it, decodes back to itself; what is not
// UTF-8 decodes to nothing.
TEST(Utf8, TheDecoderReadsBackEveryScalarValueAndRefusesWhatIsNotUtf8) {
  for (char32_t ch = 0; ch <= 0x10FFFF; ++ch) {
    if (ch >= 0xD800 && ch <= 0xDFFF) continue;
    const std::string bytes = iconv_utf8(std::u32string(1, ch));
    const text::Utf8Decoded d = text::decode_utf8(bytes, 0);
    ASSERT_TRUE(d.code == ch && d.length == bytes.size()) << static_cast<uint32_t>(ch);
  }
  for (const char* bad : {"\x80", "\xC0\x80", "\xC2", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xF8\x88\x80\x80\x80", "\xE2\x82"})
    EXPECT_EQ(text::decode_utf8(bad, 0).length, 0u) << bad;
}

}  // namespace
