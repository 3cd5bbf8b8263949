#include "view_layout.h"

#include <algorithm>
#include <cmath>

#include "win32.h"

namespace platform::terminal {

namespace {

using display::ControlKind;
using display::ControlView;
using display::DialogView;

constexpr int kCloseBoxWidth = 3;  // "[x]"
constexpr int kBoxMargin = 2;      // blank columns each side of a box's content
constexpr int kBoxButtonGap = 2;
constexpr int kBoxButtonMinWidth = 8;

int scaled(double units, double per_cell, double scale) {
  return static_cast<int>(std::lround(units / per_cell * scale));
}

// Rounds towards minus infinity for a positive b: floor_div(-1, 8) is -1, where plain division
// would give 0 and merge the cells on both sides of the origin.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A frame needs room for its corners, the caption with a blank each side and
// the close box.
int frame_width_for_caption(const ViewLayout& layout, bool close_box) {
  int caption = static_cast<int>(layout.caption.size());
  return 2 + (caption ? caption + 3 : 0) + (close_box ? kCloseBoxWidth + 1 : 0);
}

// A static's text as shown: its mnemonics stripped unless SS_NOPREFIX.
std::string static_text(const ControlView& control) {
  return (control.style & SS_NOPREFIX) ? control.text : strip_mnemonics(control.text);
}

bool has_close_box(const DialogView& view) {
  return view.kind == display::ViewKind::MessageBox || (view.style & WS_SYSMENU);
}

void place_frame(ViewLayout& layout, const DialogView& view, int fw, int fh, int screen_w, int screen_h) {
  bool centred = view.centred || view.kind == display::ViewKind::MessageBox || (view.style & DS_CENTER);
  int fx, fy;
  if (centred) {
    fx = (screen_w - fw) / 2;
    fy = (screen_h - fh) / 2;
  } else {
    fx = floor_div(view.x, kPixelsPerColumn);
    fy = floor_div(view.y, kPixelsPerRow);
  }
  // The whole frame stays on screen; a frame larger than the screen keeps
  // its top-left corner visible.
  fx = std::clamp(fx, 0, std::max(0, screen_w - fw));
  fy = std::clamp(fy, 0, std::max(0, screen_h - fh));
  layout.frame = {fx, fy, fw, fh};
  layout.client = {fx + 1, fy + 1, std::max(fw - 2, 0), std::max(fh - 2, 0)};
  // The close box sits on the top border, just left of the corner. A frame narrower than 6 columns
  // gets none.
  if (has_close_box(view) && fw >= kCloseBoxWidth + 3)
    layout.close_box = {fx + fw - 1 - kCloseBoxWidth, fy, kCloseBoxWidth, 1};
}

void layout_dialog(ViewLayout& layout, const DialogView& view, int screen_w, int screen_h) {
  int max_w = std::max(screen_w - 2, 1), max_h = std::max(screen_h - 2, 1);
  double cols = std::max(view.cx, 1) / double(kDialogUnitsPerColumn);
  double rows = std::max(view.cy, 1) / double(kDialogUnitsPerRow);
  double sx = cols > max_w ? max_w / cols : 1.0;
  double sy = rows > max_h ? max_h / rows : 1.0;
  int cw = std::clamp(static_cast<int>(std::lround(cols * sx)), 1, max_w);
  int ch = std::clamp(static_cast<int>(std::lround(rows * sy)), 1, max_h);
  // The line under the title takes a row of its own above the client area
  // when the screen has one to spare, else the client's first row when no
  // control starts on it (a dialog's top margin).
  const int subtitle_rows = !view.subtitle.empty() && ch + 3 <= screen_h ? 1 : 0;
  place_frame(layout, view, cw + 2, ch + 2 + subtitle_rows, screen_w, screen_h);
  if (subtitle_rows) {
    layout.subtitle = {layout.client.x, layout.client.y, layout.client.w, 1};
    layout.client.y += 1;
    layout.client.h -= 1;
  }

  // Rectangles relative to the client area first: the static text's growth
  // is decided there.
  std::vector<Rect> rel;
  for (const ControlView& c : view.controls) {
    int left = scaled(c.x, kDialogUnitsPerColumn, sx), right = scaled(c.x + c.cx, kDialogUnitsPerColumn, sx);
    int top = scaled(c.y, kDialogUnitsPerRow, sy), bottom = scaled(c.y + c.cy, kDialogUnitsPerRow, sy);
    left = std::clamp(left, 0, cw - 1);
    top = std::clamp(top, 0, ch - 1);
    int w = std::clamp(right - left, 1, cw - left);
    int h = c.kind == ControlKind::Button ? 1 : std::clamp(bottom - top, 1, ch - top);
    rel.push_back({left, top, w, h});
  }
  // Cells are coarser than a proportional font, so static text may need more
  // lines than its rectangle holds: it takes the free rows below it, up to the
  // next control under it.
  layout.static_lines = std::vector<std::vector<GlyphLine>>(view.controls.size());
  for (size_t i = 0; i < view.controls.size(); ++i) {
    if (view.controls[i].kind != ControlKind::Static) continue;
    Rect& r = rel[i];
    layout.static_lines[i] = wrap_text(static_text(view.controls[i]), r.w);
    int need = static_cast<int>(layout.static_lines[i].size());
    if (need <= r.h) continue;
    int limit = ch;
    for (size_t j = 0; j < rel.size(); ++j) {
      const Rect& o = rel[j];
      bool overlaps = o.x < r.right() && r.x < o.right();
      if (j != i && overlaps && o.y > r.y) limit = std::min(limit, o.y);
    }
    r.h = std::max(r.h, std::min(need, limit - r.y));
  }
  if (!view.subtitle.empty() && !subtitle_rows &&
      std::all_of(rel.begin(), rel.end(), [](const Rect& r) { return r.y > 0; }))
    layout.subtitle = {layout.client.x, layout.client.y, layout.client.w, 1};
  for (const Rect& r : rel) layout.controls.push_back({layout.client.x + r.x, layout.client.y + r.y, r.w, r.h});
}

void layout_box(ViewLayout& layout, const DialogView& view, int screen_w, int screen_h) {
  std::string text;
  std::vector<size_t> buttons;
  for (size_t i = 0; i < view.controls.size(); ++i) {
    const ControlView& c = view.controls[i];
    if (c.kind == ControlKind::Button) {
      buttons.push_back(i);
    } else if (c.kind == ControlKind::Static) {
      if (!text.empty()) text += '\n';
      text += c.text;
    }
  }
  layout.icon_text = box_icon(view.box_type);
  int icon_w = layout.icon_text.empty() ? 0 : static_cast<int>(layout.icon_text.size()) + 2;
  int wrap_w = std::clamp(screen_w - 2 - 2 * kBoxMargin - icon_w, 1, kBoxTextWidth);
  layout.text_lines = wrap_text(text, wrap_w);
  int text_w = 1;
  for (const GlyphLine& line : layout.text_lines) text_w = std::max(text_w, static_cast<int>(line.size()));

  int button_w = kBoxButtonMinWidth;
  for (size_t i : buttons)
    button_w = std::max(button_w, static_cast<int>(layout.labels[i].size()) + 4);
  int n = static_cast<int>(buttons.size());
  int row_w = n ? n * button_w + (n - 1) * kBoxButtonGap : 0;

  int cw =
      std::max({icon_w + text_w + 2 * kBoxMargin, row_w + 2 * kBoxMargin, frame_width_for_caption(layout, true) - 2});
  cw = std::clamp(cw, 1, std::max(screen_w - 2, 1));
  // Rows: a blank, the text, a blank, the buttons. Text that cannot fit the
  // screen loses its last lines, never the buttons.
  int fixed = n ? 3 : 2;
  int max_lines = std::max(1, screen_h - 2 - fixed);
  if (static_cast<int>(layout.text_lines.size()) > max_lines) layout.text_lines.resize(max_lines);
  int lines = static_cast<int>(layout.text_lines.size());
  place_frame(layout, view, cw + 2, lines + fixed + 2, screen_w, screen_h);

  const Rect& c = layout.client;
  if (icon_w) layout.icon = {c.x + kBoxMargin, c.y + 1, icon_w - 2, 1};
  layout.text = {c.x + kBoxMargin + icon_w, c.y + 1, std::min(text_w, std::max(c.w - kBoxMargin - icon_w, 0)), lines};

  layout.controls.assign(view.controls.size(), Rect{});
  int x = c.x + std::max((c.w - row_w) / 2, 0);
  int y = c.y + 1 + lines + 1;
  for (size_t i : buttons) {
    layout.controls[i] = {x, y, std::min(button_w, std::max(c.right() - x, 0)), 1};
    x += button_w + kBoxButtonGap;
  }
  for (size_t i = 0; i < view.controls.size(); ++i)
    if (view.controls[i].kind != ControlKind::Button) layout.controls[i] = layout.text;
}

}  // namespace

ViewLayout layout_view(const DialogView& view, int screen_w, int screen_h) {
  ViewLayout layout;
  layout.caption = decode_caption(view.caption);
  layout.labels = std::vector<std::u32string>(view.controls.size());
  for (size_t i = 0; i < view.controls.size(); ++i)
    if (view.controls[i].kind == ControlKind::Button)
      layout.labels[i] = decode_caption(strip_mnemonics(view.controls[i].text));
  if (view.kind == display::ViewKind::MessageBox) layout_box(layout, view, screen_w, screen_h);
  else layout_dialog(layout, view, screen_w, screen_h);
  return layout;
}

std::u32string box_icon(uint32_t box_type) {
  // Only the icon bits of the message box type count; the button set and other flags are masked
  // off.
  switch (box_type & 0xF0u) {
    case MB_ICONERROR: return U"(X)";
    case MB_ICONQUESTION: return U"(?)";
    case MB_ICONWARNING: return U"(!)";
    case MB_ICONINFORMATION: return U"(i)";
    default: return U"";
  }
}

std::u32string button_label(std::u32string_view shown, bool is_default, int width) {
  const std::u32string text(shown);
  char32_t open = is_default ? U'<' : U'[';
  char32_t close = is_default ? U'>' : U']';
  int len = static_cast<int>(text.size());
  if (width < 3) return text.substr(0, std::max(width, 0));
  if (len + 2 > width) return open + text.substr(0, width - 2) + close;
  // The text centred between the brackets, which span the button; an odd
  // cell left over stays outside them, so the text sits truly in the middle.
  int pad = (width - 2 - len) / 2;
  std::u32string label = open + std::u32string(pad, U' ') + text + std::u32string(pad, U' ') + close;
  if (static_cast<int>(label.size()) < width) label += U' ';
  return label;
}

// The close box comes first, then the controls from last to first, so the later of two overlapping
// ones wins. Static text does not stop the search, and a control beneath it can still be hit.
Hit hit_test(const DialogView& view, const ViewLayout& layout, int x, int y) {
  if (layout.close_box.contains(x, y)) return {HitKind::CloseBox, -1};
  for (int i = static_cast<int>(view.controls.size()) - 1; i >= 0; --i) {
    if (static_cast<size_t>(i) >= layout.controls.size() || !layout.controls[i].contains(x, y)) continue;
    switch (view.controls[i].kind) {
      case ControlKind::Button: return {HitKind::Button, i};
      case ControlKind::Edit: return {HitKind::Edit, i};
      case ControlKind::Static: break;
    }
  }
  return {};
}

}  // namespace platform::terminal
