// Entry names and the caption: what the table can hold and what is safe to
// create as a file in the working folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pack {

inline constexpr size_t kMaxTitleLength = 255;

// Why `name` cannot be an entry name, or "" when it can: it must be 1 to 15
// bytes, a plain file name (no '/', '\\', not "." or ".."), with no NUL or
// control characters. The stub joins the name to its folder, so a separator
// or a dot name would reach outside it.
std::string name_problem(std::string_view name);

// The compressed-name convention: the last character replaced by '_'
// ("SETUP.INF" -> "SETUP.IN_"); `*replaced` receives the character that the
// SZDD header records. `name` must not be empty.
std::string compressed_name(std::string_view name, uint8_t* replaced);

// Why `title` cannot be the caption, or "" when it can: at most 255 bytes of
// plain text (no control characters, valid UTF-8 when not ASCII).
std::string title_problem(std::string_view title);

// `bytes` made safe to print on a terminal: control and non-UTF-8 bytes as \xNN.
std::string printable(std::string_view bytes);

}  // namespace pack
