/*
 * Turns one key command or mouse event into either an Input for the dialog manager or a scroll of
 * an edit box. A command comes back without asking for a redraw; a scroll comes back without an
 * Input and asks for a redraw only when the box's first line moved. Scroll positions live in the
 * caller's EditStates, looked up by view serial and control id, while the view and layout are only
 * read. Each path gives the edit state its current text and width through lines() before it
 * scrolls it or asks for the thumb.
 */
#include "view_input.h"

#include "view_layout.h"

namespace platform::terminal {

namespace {

using display::ControlKind;
using display::DialogView;
using display::Input;
using display::InputKind;

ViewInput command(InputKind kind, int id = 0) { return {Input{kind, id}, false}; }

// Scrolls edit box `index` as laid out now; true when its first line moved.
bool scroll(const DialogView& view, int index, ScrollCommand cmd, EditStates& edits, const ViewLayout& layout) {
  // scroll_target gives -1 when no box qualifies, and that ends here as "nothing moved".
  if (index < 0 || static_cast<size_t>(index) >= layout.controls.size()) return false;
  const display::ControlView& control = view.controls[index];
  EditGeometry g = edit_geometry(layout.controls[index], control.style);
  EditState& state = edits.get(view.serial, control.id);
  // The result is dropped: the call is made so that top() is read for the present text and width,
  // before the scroll is applied.
  state.lines(control.text, g.text.w);
  int before = state.top();
  state.apply(cmd, g.text.h);
  return state.top() != before;
}

bool focus_on_button(const DialogView& view) {
  for (const auto& c : view.controls)
    if (c.focused) return c.kind == ControlKind::Button;
  return false;
}

}  // namespace

// Focus wins however many edit boxes there are. Without it, two boxes leave `edits` at 2 and the
// answer is -1, since neither is the obvious choice.
int scroll_target(const DialogView& view) {
  int only = -1, edits = 0;
  for (size_t i = 0; i < view.controls.size(); ++i) {
    if (view.controls[i].kind != ControlKind::Edit) continue;
    if (view.controls[i].focused) return static_cast<int>(i);
    only = static_cast<int>(i);
    ++edits;
  }
  return edits == 1 ? only : -1;
}

ViewInput apply_key(const DialogView& view, KeyCommand cmd, EditStates& edits, const ViewLayout& layout) {
  auto scroll_by = [&](ScrollCommand sc) {
    return ViewInput{std::nullopt, scroll(view, scroll_target(view), sc, edits, layout)};
  };
  switch (cmd) {
    case KeyCommand::NextControl: return command(InputKind::NextControl);
    case KeyCommand::PrevControl: return command(InputKind::PrevControl);
    case KeyCommand::Enter: return command(InputKind::Enter);
    case KeyCommand::Space: return command(InputKind::Space);
    case KeyCommand::Cancel: return command(InputKind::Cancel);
    // Left and Right move along the buttons; in the edit box they do nothing
    // (it has no caret to move).
    case KeyCommand::NextButton: return focus_on_button(view) ? command(InputKind::NextControl) : ViewInput{};
    case KeyCommand::PrevButton: return focus_on_button(view) ? command(InputKind::PrevControl) : ViewInput{};
    case KeyCommand::LineUp: return scroll_by(ScrollCommand::LineUp);
    case KeyCommand::LineDown: return scroll_by(ScrollCommand::LineDown);
    case KeyCommand::PageUp: return scroll_by(ScrollCommand::PageUp);
    case KeyCommand::PageDown: return scroll_by(ScrollCommand::PageDown);
    case KeyCommand::Home: return scroll_by(ScrollCommand::Home);
    case KeyCommand::End: return scroll_by(ScrollCommand::End);
    // The backend handles Redraw and Resize before it calls apply_key, so here they do nothing.
    case KeyCommand::None:
    case KeyCommand::Redraw:
    case KeyCommand::Resize: return {};
  }
  return {};
}

// The wheel moves the edit box under the pointer, focused or not, unlike the scroll keys, which go
// through scroll_target.
ViewInput apply_mouse(const DialogView& view, MouseAction action, int x, int y, EditStates& edits,
                      const ViewLayout& layout) {
  if (action == MouseAction::None) return {};
  Hit hit = hit_test(view, layout, x, y);
  if (action == MouseAction::WheelUp || action == MouseAction::WheelDown) {
    if (hit.kind != HitKind::Edit) return {};
    ScrollCommand sc = action == MouseAction::WheelUp ? ScrollCommand::WheelUp : ScrollCommand::WheelDown;
    return {std::nullopt, scroll(view, hit.index, sc, edits, layout)};
  }
  switch (hit.kind) {
    case HitKind::CloseBox: return command(InputKind::Cancel);
    case HitKind::Button: return command(InputKind::Click, view.controls[hit.index].id);
    case HitKind::Edit: {
      // On the scroll bar: the arrows move a line, the track a page towards
      // the click. Clicks on the text itself do nothing.
      const auto& control = view.controls[hit.index];
      EditGeometry g = edit_geometry(layout.controls[hit.index], control.style);
      if (g.bar_x < 0 || x != g.bar_x || y < g.text.y || y >= g.text.bottom()) return {};
      ScrollCommand sc;
      // With text.y 5 and a height of 6, the arrows are rows 5 and 10; other rows are measured
      // against the thumb.
      if (g.arrows && y == g.text.y) {
        sc = ScrollCommand::LineUp;
      } else if (g.arrows && y == g.text.bottom() - 1) {
        sc = ScrollCommand::LineDown;
      } else {
        EditState& state = edits.get(view.serial, control.id);
        state.lines(control.text, g.text.w);
        auto [pos, len] = state.thumb(g.track_h, g.text.h);
        int cell = y - g.track_y;
        // For a thumb at pos 2 with len 3, cells 2 to 4 do nothing, cell 1 pages up and cell 5
        // pages down.
        if (len == 0 || (cell >= pos && cell < pos + len)) return {};
        sc = cell < pos ? ScrollCommand::PageUp : ScrollCommand::PageDown;
      }
      return {std::nullopt, scroll(view, hit.index, sc, edits, layout)};
    }
    case HitKind::None: break;
  }
  return {};
}

}  // namespace platform::terminal
