// UTF-8 out of code points: the one encoder of the tree.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Appends `ch` as UTF-8. A code point past U+10FFFF or a surrogate, which
// UTF-8 cannot carry, is written as U+FFFD.
void append_utf8(std::string& out, char32_t ch);

std::string utf8_encode(std::u32string_view text);

}  // namespace text
