// Draws laid-out views into a Screen: the frame with its caption and close
// box, static text, buttons, edit boxes and the message box's sign and text.
#pragma once

#include <vector>

#include "display/backend.h"
#include "edit_box.h"
#include "screen.h"
#include "view_layout.h"

namespace platform::terminal {

void paint_view(Screen& screen, const display::DialogView& view, const ViewLayout& layout, EditStates& edits);

// Every view, bottom first, with its layout (parallel to `views`): what the
// terminal shows. A box over a dialog is drawn on top of it.
void paint_stack(Screen& screen, const std::vector<display::DialogView>& views, const std::vector<ViewLayout>& layouts,
                 EditStates& edits);
// The same, each view laid out for the screen here.
void paint_stack(Screen& screen, const std::vector<display::DialogView>& views, EditStates& edits);

}  // namespace platform::terminal
