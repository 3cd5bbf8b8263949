// Where a view falls on a terminal of a given size: dialog units become
// cells (4 per column, 8 per row), scaled down to fit, and message boxes are
// laid out from their text and buttons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "display/backend.h"
#include "ansi_text.h"
#include "screen.h"

namespace platform::terminal {

inline constexpr int kDialogUnitsPerColumn = 4;
inline constexpr int kDialogUnitsPerRow = 8;
inline constexpr int kPixelsPerColumn = 8;
inline constexpr int kPixelsPerRow = 16;
inline constexpr int kBoxTextWidth = 60;

struct ViewLayout {
  Rect frame;
  Rect client;
  Rect close_box;              // empty when the frame has none
  Rect subtitle;               // the row under the title, inside the frame; empty without one
  std::vector<Rect> controls;  // parallel to view.controls, in screen cells
  // Message boxes: the sign and the wrapped text.
  Rect icon;
  std::u32string icon_text;
  Rect text;
  std::vector<GlyphLine> text_lines;
  // The texts as shown, decoded once with the layout: the caption, and per
  // control (parallel to controls) a button's label without its mnemonics
  // and a dialog static's lines wrapped at its width.
  std::u32string caption;
  std::vector<std::u32string> labels;
  std::vector<std::vector<GlyphLine>> static_lines;
};

ViewLayout layout_view(const display::DialogView& view, int screen_w, int screen_h);

// The sign shown for the box's MB_ICON* bits ("" for none).
std::u32string box_icon(uint32_t box_type);
// "[ OK ]", or "< OK >" for the default button, fitted into `width` cells;
// `text` is the label as ViewLayout::labels holds it.
std::u32string button_label(std::u32string_view text, bool is_default, int width);

enum class HitKind { None, CloseBox, Button, Edit };
struct Hit {
  HitKind kind = HitKind::None;
  int index = -1;  // into view.controls
};
// What a click at cell (x, y) lands on; later controls lie on top.
Hit hit_test(const display::DialogView& view, const ViewLayout& layout, int x, int y);

}  // namespace platform::terminal
