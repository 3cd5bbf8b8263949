/*
 * Lays out, scrolls and paints a text box in terminal cells. paint_edit() derives the geometry,
 * has EditState wrap the text to the width left for it, then draws the visible lines and the
 * scroll bar. EditState keeps the wrapped lines and the top line between paints. Clamping,
 * scrolling and the thumb all work from the lines the last lines() call left, so that call has to
 * come first.
 */
#include "edit_box.h"

#include <algorithm>

#include "win32.h"

namespace platform::terminal {

namespace {

constexpr int kWheelLines = 3;

// The selected byte range as [begin, end), empty when nothing is selected.
// A negative start means no selection; a negative end runs to the text's end.
std::pair<int, int> selection(const display::ControlView& control) {
  int begin = control.sel_start, end = control.sel_end;
  int len = static_cast<int>(control.text.size());
  if (begin < 0) return {0, 0};
  // Resolved before the swap: with start 2 and end -1, swapping first would make -1 the beginning.
  if (end < 0) end = len;
  if (begin > end) std::swap(begin, end);
  return {std::min(begin, len), std::min(end, len)};
}

}  // namespace

// A 20 by 5 box at 0,0 with border and scroll bar gets text 17 by 3 at 1,1, the bar in column 18
// and a one-cell track between the arrows.
EditGeometry edit_geometry(const Rect& outer, uint32_t style) {
  EditGeometry g;
  g.outer = outer;
  g.bordered = (style & WS_BORDER) && outer.w >= 4 && outer.h >= 3;
  g.text = g.bordered ? Rect{outer.x + 1, outer.y + 1, outer.w - 2, outer.h - 2} : outer;
  // The bar takes a text column, so it is left out when no column would remain.
  if ((style & WS_VSCROLL) && g.text.w >= 2) {
    g.bar_x = g.text.right() - 1;
    g.text.w -= 1;
    g.arrows = g.text.h >= 3;
    g.track_y = g.text.y + (g.arrows ? 1 : 0);
    g.track_h = g.text.h - (g.arrows ? 2 : 0);
  }
  return g;
}

// Wraps again only when text or width differ. The returned reference shows the new lines after
// such a call, and m_top may then lie past the end until clamp() runs.
const std::vector<GlyphLine>& EditState::lines(const std::string& text, int width) {
  if (width != m_width || text != m_text) {
    m_text = text;
    m_width = width;
    m_lines = wrap_text(text, width);
  }
  return m_lines;
}

void EditState::clamp(int visible) {
  // With 10 lines and 4 visible the top stops at 6; a text that fits stays at 0.
  int max_top = std::max(0, static_cast<int>(m_lines.size()) - std::max(visible, 1));
  m_top = std::clamp(m_top, 0, max_top);
}

void EditState::apply(ScrollCommand command, int visible) {
  // A page keeps one line of the previous page in view.
  int page = std::max(visible - 1, 1);
  switch (command) {
    case ScrollCommand::LineUp: m_top -= 1; break;
    case ScrollCommand::LineDown: m_top += 1; break;
    case ScrollCommand::PageUp: m_top -= page; break;
    case ScrollCommand::PageDown: m_top += page; break;
    case ScrollCommand::Home: m_top = 0; break;
    // Overshoots on purpose; the clamp below brings it back to the last full page.
    case ScrollCommand::End: m_top = static_cast<int>(m_lines.size()); break;
    case ScrollCommand::WheelUp: m_top -= kWheelLines; break;
    case ScrollCommand::WheelDown: m_top += kWheelLines; break;
  }
  clamp(visible);
}

std::pair<int, int> EditState::thumb(int track_h, int visible) const {
  int total = static_cast<int>(m_lines.size());
  // Also keeps span above zero for the division below.
  if (track_h <= 0 || total <= visible) return {0, 0};
  int len = std::clamp(track_h * visible / total, 1, track_h);
  int span = total - visible;
  // Rounded so that the thumb reaches the track's end exactly at the last page.
  int pos = ((track_h - len) * m_top + span / 2) / span;
  return {pos, len};
}

void EditStates::forget(uint64_t serial) {
  std::erase_if(m_states, [serial](const auto& entry) { return entry.first.first == serial; });
}

void paint_edit(Screen& screen, const display::ControlView& control, const Rect& outer, EditState& state) {
  EditGeometry g = edit_geometry(outer, control.style);
  screen.fill(outer);
  // The focused box shows a bold border: it has no caret to show focus by.
  if (g.bordered) screen.frame(outer, control.focused ? kAttrBold : kAttrNone);

  const auto& lines = state.lines(control.text, g.text.w);
  state.clamp(g.text.h);
  auto [sel_begin, sel_end] = selection(control);
  for (int row = 0; row < g.text.h; ++row) {
    size_t index = static_cast<size_t>(state.top() + row);
    if (index >= lines.size()) break;
    const GlyphLine& line = lines[index];
    // The width check matters for a box without columns, as wrapping uses at least one.
    for (size_t col = 0; col < line.size() && static_cast<int>(col) < g.text.w; ++col) {
      const Glyph& glyph = line[col];
      // Blanks expanded from one tab share its byte, so they are highlighted together.
      bool selected = glyph.src >= sel_begin && glyph.src < sel_end;
      screen.put(g.text.x + static_cast<int>(col), g.text.y + row, glyph.ch, selected ? kAttrReverse : kAttrNone);
    }
  }

  if (g.bar_x < 0) return;
  if (g.arrows) {
    screen.put(g.bar_x, g.text.y, glyph::kArrowUp);
    screen.put(g.bar_x, g.text.bottom() - 1, glyph::kArrowDown);
  }
  auto [pos, len] = state.thumb(g.track_h, g.text.h);
  for (int i = 0; i < g.track_h; ++i) {
    // A zero length, when all lines fit, leaves a plain track.
    bool in_thumb = len > 0 && i >= pos && i < pos + len;
    screen.put(g.bar_x, g.track_y + i, in_thumb ? glyph::kThumb : glyph::kTrack);
  }
}

}  // namespace platform::terminal
