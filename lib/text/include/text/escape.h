// Text that came from an installer, made safe to print on a terminal: no
// byte of it can move the cursor, retitle the window, write the clipboard
// or turn the rest of the line around. Every printer of such text (the
// packer's listing, the setup program's progress, the unattended answers)
// goes through this one function, so a name looks the same everywhere.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `bytes` with C0 controls, DEL, C1 controls (U+0080-U+009F), a backslash
// and any byte outside a valid UTF-8 sequence written as \xNN, and the
// bidirectional controls U+202A-U+202E and U+2066-U+2069 as \u{NNNN};
// everything else as it is.
std::string escape_for_terminal(std::string_view bytes);

// Whether `code` is one of the bidirectional controls above.
constexpr bool is_bidi_control(char32_t code) {
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace text
