// Control text as the terminal shows it: "ANSI" bytes decoded as
// Windows-1252, split at CRLF, LF or a lone CR, and wrapped at a width.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::terminal {

// One character on screen and the byte of the control's text it came from
// (a selection is a byte range, so every glyph remembers its byte).
struct Glyph {
  char32_t ch = U' ';
  int src = 0;
};
using GlyphLine = std::vector<Glyph>;

// 0x80-0x9F per Windows-1252 (its five unassigned bytes as U+FFFD),
// 0xA0-0xFF as Latin-1, ASCII as itself (controls included; see split_lines).
char32_t decode_cp1252(unsigned char byte);

// The text's lines. Line ends are dropped, tabs stay '\t' for wrapping to
// expand, every other control byte becomes a visible stand-in. An empty text
// is one empty line; a text ending in a line end has an empty last line.
std::vector<GlyphLine> split_lines(std::string_view bytes);

// Word wrap at `width` cells (at least 1): breaks at blanks, swallows the
// blank at a break, breaks words longer than a line, expands tabs to the next
// multiple of 8 of the visual line. A logical line gives at least one line.
std::vector<GlyphLine> wrap_lines(const std::vector<GlyphLine>& lines, int width);
inline std::vector<GlyphLine> wrap_text(std::string_view bytes, int width) {
  return wrap_lines(split_lines(bytes), width);
}

// Button and static captions: "&x" shows as "x", "&&" as "&".
std::string strip_mnemonics(std::string_view text);

std::u32string to_u32(const GlyphLine& line);
// A single-line caption: line ends and tabs shown as blanks.
std::u32string decode_caption(std::string_view bytes);

}  // namespace platform::terminal
