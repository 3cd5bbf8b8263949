/*
 * Converts text between Windows-1252 and UTF-8, one code point at a time. Bytes outside 0x80-0x9F
 * equal their code points, so just that range goes through the table, by index when decoding and
 * by search when encoding. Conversion to Windows-1252 is all or nothing: the first character
 * without a byte drops the output built so far, while the other direction substitutes and carries
 * on.
 */
#include "text/windows1252.h"

#include "text/utf8.h"

namespace text {
namespace {

// 0x80-0x9F; 0 marks the bytes the code page leaves unassigned. The rest of
// the page is ASCII below and Latin-1 above.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

}  // namespace

std::optional<char32_t> windows1252_decode(uint8_t byte) {
  if (byte < 0x80 || byte >= 0xA0) return byte;
  // A zero entry falls through to nullopt: 0x80 gives U+20AC, 0x81 gives nothing.
  if (char16_t mapped = kHigh[byte - 0x80]) return mapped;
  return std::nullopt;
}

std::optional<uint8_t> windows1252_encode(char32_t ch) {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<uint8_t>(ch);
  // U+0080 to U+009F also get here and match no entry, so they are refused.
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] != 0 && kHigh[i] == ch) return static_cast<uint8_t>(0x80 + i);
  return std::nullopt;
}

std::optional<std::string> utf8_to_windows1252(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || i + length > utf8.size()) return std::nullopt;
    // The mask keeps the payload bits of the lead: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    char32_t ch = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      ch = (ch << 6) | (next & 0x3F);
    }
    std::optional<uint8_t> byte = windows1252_encode(ch);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
    i += length;
  }
  return out;
}

std::string windows1252_to_utf8(std::string_view ansi) {
  std::string out;
  for (char c : ansi) append_utf8(out, windows1252_decode(static_cast<uint8_t>(c)).value_or(U'\uFFFD'));
  return out;
}

}  // namespace text
