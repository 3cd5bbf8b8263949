// An off-screen grid of character cells. Layout and drawing write here; the
// curses session copies it to the terminal and tests compare its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace platform::terminal {

// Cell attributes, combinable.
enum CellAttr : uint8_t {
  kAttrNone = 0,
  kAttrReverse = 1,  // selection, focus
  kAttrBold = 2,     // the default button
  kAttrAlert = 4,    // the error sign (red where the terminal has colour)
};

struct Cell {
  char32_t ch = U' ';
  uint8_t attr = kAttrNone;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int right() const { return x + w; }   // one past the last column
  int bottom() const { return y + h; }  // one past the last row
  bool contains(int cx, int cy) const { return cx >= x && cx < right() && cy >= y && cy < bottom(); }
};

// Box-drawing and scroll-bar glyphs; the curses session maps them to the
// terminal's line-drawing set when it cannot show Unicode.
namespace glyph {
inline constexpr char32_t kHorizontal = U'\u2500';
inline constexpr char32_t kVertical = U'\u2502';
inline constexpr char32_t kTopLeft = U'\u250C';
inline constexpr char32_t kTopRight = U'\u2510';
inline constexpr char32_t kBottomLeft = U'\u2514';
inline constexpr char32_t kBottomRight = U'\u2518';
inline constexpr char32_t kTrack = U'\u2591';
inline constexpr char32_t kThumb = U'\u2588';
inline constexpr char32_t kArrowUp = U'\u25B2';
inline constexpr char32_t kArrowDown = U'\u25BC';
inline constexpr char32_t kReplacement = U'\uFFFD';
}  // namespace glyph

// What a character becomes before it may enter a cell: terminal controls
// (C0, DEL, C1) and invalid code points turn into visible stand-ins, so no
// text drawn through a Screen can ever reach the terminal as a control.
char32_t printable(char32_t ch);

class Screen {
 public:
  Screen(int width, int height);

  int width() const { return m_width; }
  int height() const { return m_height; }

  // Writes outside the grid are dropped: callers clip by construction.
  void put(int x, int y, char32_t ch, uint8_t attr = kAttrNone);
  // Draws at most `max_width` cells (all of `text` when negative); returns
  // the number of cells drawn.
  int text(int x, int y, std::u32string_view text, uint8_t attr = kAttrNone, int max_width = -1);
  void fill(const Rect& r, char32_t ch = U' ', uint8_t attr = kAttrNone);
  void frame(const Rect& r, uint8_t attr = kAttrNone);
  void clear();

  const Cell& at(int x, int y) const;
  // One row as UTF-8 with its trailing blanks removed.
  std::string row_text(int y) const;
  // All rows, each ended by '\n'.
  std::string to_text() const;

 private:
  int m_width;
  int m_height;
  std::vector<Cell> m_cells;
};

using text::append_utf8;  // the tree's one UTF-8 encoder

}  // namespace platform::terminal
