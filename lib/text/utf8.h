// The one UTF-8 encoder of the tree.
#pragma once

#include <string>

namespace text {

// Appends `ch` as UTF-8 (one to four bytes). The caller passes a Unicode
// scalar value; nothing is checked or replaced here.
void append_utf8(std::string& out, char32_t ch);

}  // namespace text
