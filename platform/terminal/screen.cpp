/*
 * Holds the cells row by row in one vector and draws text, fills and frames into it. These drawing
 * methods write through put, which drops positions outside the grid and turns controls into
 * visible characters, so they need no clipping of their own. Reading goes through at, which is
 * just as tolerant of positions outside.
 */
#include "screen.h"

#include <algorithm>

namespace platform::terminal {

char32_t printable(char32_t ch) {
  // C0 controls become the Unicode control pictures (ESC shows as a small
  // "ESC" glyph), DEL its own picture; C1 controls, surrogates and values
  // beyond Unicode the replacement character.
  if (ch < 0x20) return U'\u2400' + ch;
  if (ch == 0x7F) return U'\u2421';
  if (ch >= 0x80 && ch < 0xA0) return glyph::kReplacement;
  if (ch >= 0xD800 && ch < 0xE000) return glyph::kReplacement;
  if (ch > 0x10FFFF) return glyph::kReplacement;
  return ch;
}

// Negative sizes count as 0. The cell count uses the clamped members, which works because they are
// declared, and so initialised, before m_cells.
Screen::Screen(int width, int height)
    : m_width(std::max(width, 0)),
      m_height(std::max(height, 0)),
      m_cells(static_cast<size_t>(m_width) * static_cast<size_t>(m_height)) {}

void Screen::put(int x, int y, char32_t ch, uint8_t attr) {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
  Cell& cell = m_cells[static_cast<size_t>(y) * m_width + x];
  cell.ch = printable(ch);
  cell.attr = attr;
}

// The result includes cells that put dropped: five characters drawn at x = -2 still return 5.
int Screen::text(int x, int y, std::u32string_view text, uint8_t attr, int max_width) {
  int n = static_cast<int>(text.size());
  if (max_width >= 0) n = std::min(n, max_width);
  for (int i = 0; i < n; ++i) put(x + i, y, text[i], attr);
  return std::max(n, 0);
}

void Screen::fill(const Rect& r, char32_t ch, uint8_t attr) {
  for (int y = r.y; y < r.bottom(); ++y)
    for (int x = r.x; x < r.right(); ++x) put(x, y, ch, attr);
}

void Screen::frame(const Rect& r, uint8_t attr) {
  // Four separate corners need at least 2 by 2 cells; anything smaller draws nothing.
  if (r.w < 2 || r.h < 2) return;
  for (int x = r.x + 1; x < r.right() - 1; ++x) {
    put(x, r.y, glyph::kHorizontal, attr);
    put(x, r.bottom() - 1, glyph::kHorizontal, attr);
  }
  for (int y = r.y + 1; y < r.bottom() - 1; ++y) {
    put(r.x, y, glyph::kVertical, attr);
    put(r.right() - 1, y, glyph::kVertical, attr);
  }
  put(r.x, r.y, glyph::kTopLeft, attr);
  put(r.right() - 1, r.y, glyph::kTopRight, attr);
  put(r.x, r.bottom() - 1, glyph::kBottomLeft, attr);
  put(r.right() - 1, r.bottom() - 1, glyph::kBottomRight, attr);
}

void Screen::clear() { std::fill(m_cells.begin(), m_cells.end(), Cell{}); }

const Cell& Screen::at(int x, int y) const {
  // Static because a reference to it is returned.
  static const Cell blank;
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return blank;
  return m_cells[static_cast<size_t>(y) * m_width + x];
}

std::string Screen::row_text(int y) const {
  std::string out;
  // Only the character decides what is trailing, so a reversed blank at the end is cut as well.
  int end = m_width;
  while (end > 0 && at(end - 1, y).ch == U' ') --end;
  for (int x = 0; x < end; ++x) append_utf8(out, at(x, y).ch);
  return out;
}

std::string Screen::to_text() const {
  std::string out;
  for (int y = 0; y < m_height; ++y) {
    out += row_text(y);
    out += '\n';
  }
  return out;
}

}  // namespace platform::terminal
