// What a key command or a mouse event means for the top view: a command for
// the dialog manager, or scrolling that the backend does itself.
#pragma once

#include <optional>

#include "display/backend.h"
#include "edit_box.h"
#include "key_table.h"
#include "view_layout.h"

namespace platform::terminal {

struct ViewInput {
  std::optional<display::Input> input;
  bool redraw = false;  // the view's own state (its scrolling) changed
};

// The edit box that scroll keys move: the focused one, else the view's only
// edit box; -1 for none.
int scroll_target(const display::DialogView& view);

// `layout` is the view's as shown (layout_view for the screen's size).
ViewInput apply_key(const display::DialogView& view, KeyCommand command, EditStates& edits, const ViewLayout& layout);

ViewInput apply_mouse(const display::DialogView& view, MouseAction action, int x, int y, EditStates& edits,
                      const ViewLayout& layout);

}  // namespace platform::terminal
