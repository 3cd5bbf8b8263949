// UTF-8 to and from code points: the one encoder and decoder of the tree.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Appends `ch` as UTF-8. A code point past U+10FFFF or a surrogate, which
// UTF-8 cannot carry, is written as U+FFFD.
void append_utf8(std::string& out, char32_t ch);

std::string utf8_encode(std::u32string_view text);

// The code point of the UTF-8 sequence at `text[i]` and its length; a length
// of 0 when it is not a valid sequence (overlong, surrogate, cut short, past
// U+10FFFF, a stray continuation byte). `i` must be inside `text`.
struct Utf8Decoded {
  char32_t code = 0;
  size_t length = 0;
};
Utf8Decoded decode_utf8(std::string_view text, size_t i);

}  // namespace text
