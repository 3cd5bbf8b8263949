// Windows-1252, the "ANSI" code page of the installer's texts: the one table
// that both the terminal (showing texts) and the packer (writing them) use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// The character a byte stands for; nullopt for the five bytes the code page
// leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D).
std::optional<char32_t> windows1252_decode(uint8_t byte);

// The byte that stands for `ch`; nullopt when the code page has none.
std::optional<uint8_t> windows1252_encode(char32_t ch);

// UTF-8 text as Windows-1252 bytes; nullopt when the text is not valid
// UTF-8 or holds a character the code page cannot write.
std::optional<std::string> utf8_to_windows1252(std::string_view utf8);

// Windows-1252 bytes as UTF-8; unassigned bytes become U+FFFD.
std::string windows1252_to_utf8(std::string_view ansi);

}  // namespace text
