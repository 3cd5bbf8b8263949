/*
 * Paints views into an off-screen Screen from layouts worked out beforehand. A stack is painted
 * bottom first onto a cleared grid, so a later view covers what it overlaps. Within a view the
 * frame comes first, because it blanks the whole rectangle, then a message box's sign and text,
 * then the controls in order. Captions, button labels and wrapped lines come ready from the
 * layout; the subtitle is decoded here at each paint.
 */
#include "view_painter.h"

#include <algorithm>

#include "text/utf8.h"
#include "win32.h"

namespace platform::terminal {

namespace {

using display::ControlKind;
using display::ControlView;
using display::DialogView;

void paint_frame(Screen& screen, const DialogView& view, const ViewLayout& layout) {
  const Rect& f = layout.frame;
  screen.fill(f);
  screen.frame(f);
  int start = f.x + 2;
  // The caption may use columns from start up to, but not including, end. A frame at x 0, 20 wide,
  // has its close box at 16, so end is 15 and 13 cells remain; a 12-character caption needs 14
  // with its blanks and is cut to 12 cells plus the ellipsis.
  int end = layout.close_box.w ? layout.close_box.x - 1 : f.right() - 1;
  if (!layout.caption.empty() && end - start >= 3) {
    std::u32string shown = U" " + layout.caption + U" ";
    if (static_cast<int>(shown.size()) > end - start) {
      // A caption that does not fit ends in an ellipsis, so it reads as cut.
      shown = shown.substr(0, end - start - 1) + U"\u2026";
    }
    screen.text(start, f.y, shown, kAttrBold);
  }
  if (layout.close_box.w) screen.text(layout.close_box.x, layout.close_box.y, U"[x]");
  if (layout.subtitle.w > 0) {
    // UTF-8; a byte that is not part of a character shows as U+FFFD.
    std::u32string line;
    for (size_t i = 0; i < view.subtitle.size();) {
      const text::Utf8Decoded decoded = text::decode_utf8(view.subtitle, i);
      line += decoded.length ? decoded.code : U'\uFFFD';
      // A failed decode has length 0; stepping over one byte keeps the loop moving.
      i += decoded.length ? decoded.length : 1;
    }
    const Rect& r = layout.subtitle;
    // The line keeps a blank cell at each side: in a row 20 wide, 19 characters become 17 and an
    // ellipsis. At 3 cells or fewer there is no ellipsis, and the width passed to text() does the
    // cutting.
    if (static_cast<int>(line.size()) > r.w - 2 && r.w > 3) line = line.substr(0, r.w - 3) + U"\u2026";
    screen.text(r.x + 1, r.y, line, kAttrNone, r.right() - r.x - 1);
  }
}

// Wrapped lines beyond the rectangle's height are not drawn; the layout may not have found enough
// free rows for them.
void paint_static(Screen& screen, const ControlView& control, const Rect& r, const std::vector<GlyphLine>& lines) {
  // The alignment is a value within the masked bits, not a flag of its own, so it is compared
  // whole.
  uint32_t align = control.style & SS_TYPEMASK;
  for (int row = 0; row < r.h && row < static_cast<int>(lines.size()); ++row) {
    int len = static_cast<int>(lines[row].size());
    int x = r.x;
    if (align == SS_CENTER) x += std::max((r.w - len) / 2, 0);
    if (align == SS_RIGHT) x += std::max(r.w - len, 0);
    screen.text(x, r.y + row, to_u32(lines[row]), kAttrNone, r.right() - x);
  }
}

void paint_button(Screen& screen, const ControlView& control, const Rect& r, const std::u32string& text) {
  uint8_t attr = kAttrNone;
  if (control.is_default) attr |= kAttrBold;
  if (control.focused) attr |= kAttrReverse;
  std::u32string label = button_label(text, control.is_default, r.w);
  // The highlight covers the brackets and what they hold, not a spare cell.
  size_t marked = label.size();
  // "OK" in 7 cells gives "[ OK ]" and one spare blank, so 6 cells are marked. The full label is
  // drawn plain first, then the marked part again with its attributes.
  if (marked > 0 && label.back() == U' ') --marked;
  screen.text(r.x, r.y, label, kAttrNone, r.w);
  screen.text(r.x, r.y, std::u32string_view(label).substr(0, marked), attr, r.w);
}

void paint_box_text(Screen& screen, const DialogView& view, const ViewLayout& layout) {
  if (layout.icon.w) {
    // The error sign is red where the terminal has colour, bold otherwise.
    uint8_t attr = (view.box_type & 0xF0u) == MB_ICONERROR ? (kAttrAlert | kAttrBold) : kAttrBold;
    screen.text(layout.icon.x, layout.icon.y, layout.icon_text, attr, layout.icon.w);
  }
  // No check on rows is needed: layout_box has already cut text_lines to the number of rows it
  // gave the text.
  for (size_t row = 0; row < layout.text_lines.size(); ++row)
    screen.text(layout.text.x, layout.text.y + static_cast<int>(row), to_u32(layout.text_lines[row]), kAttrNone,
                layout.text.w);
}

}  // namespace

void paint_view(Screen& screen, const DialogView& view, const ViewLayout& layout, EditStates& edits) {
  paint_frame(screen, view, layout);
  if (view.kind == display::ViewKind::MessageBox) paint_box_text(screen, view, layout);
  for (size_t i = 0; i < view.controls.size() && i < layout.controls.size(); ++i) {
    const ControlView& c = view.controls[i];
    const Rect& r = layout.controls[i];
    switch (c.kind) {
      case ControlKind::Static:
        // A message box has no static_lines to index, and paint_box_text has already drawn its
        // statics as one text.
        if (view.kind != display::ViewKind::MessageBox) paint_static(screen, c, r, layout.static_lines[i]);
        break;
      case ControlKind::Edit:
        if (view.kind != display::ViewKind::MessageBox) paint_edit(screen, c, r, edits.get(view.serial, c.id));
        break;
      case ControlKind::Button: paint_button(screen, c, r, layout.labels[i]); break;
    }
  }
}

void paint_stack(Screen& screen, const std::vector<DialogView>& views, const std::vector<ViewLayout>& layouts,
                 EditStates& edits) {
  screen.clear();
  for (size_t i = 0; i < views.size() && i < layouts.size(); ++i) paint_view(screen, views[i], layouts[i], edits);
}

// Lays out every view afresh for the screen's size, for callers that keep no layouts.
void paint_stack(Screen& screen, const std::vector<DialogView>& views, EditStates& edits) {
  std::vector<ViewLayout> layouts(views.size());
  for (size_t i = 0; i < views.size(); ++i) layouts[i] = layout_view(views[i], screen.width(), screen.height());
  paint_stack(screen, views, layouts, edits);
}

}  // namespace platform::terminal
