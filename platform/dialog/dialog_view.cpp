// What the display backend is shown of an open dialog or box, and the
// redraw after every change of it.
#include "dialog_internal.h"
#include "kernel/publisher.h"
#include "window/gdi_font.h"

namespace platform::dialog {

// Copies the dialog's current state into a view; a handle without a DialogState gets a
// default-constructed one, and that check must come before window is dereferenced.
display::DialogView build_view(HWND dialog) {
  display::DialogView view;
  auto window = find_window(dialog);
  DialogState* state = extra_as<DialogState>(window);
  if (!state) return view;
  view.kind = state->kind;
  view.serial = state->serial;
  view.caption = window->text;
  if (view.kind == display::ViewKind::Dialog) view.subtitle = publisher_line();
  view.style = window->style;
  view.x = window->x;
  view.y = window->y;
  view.centred = state->centred;
  view.cx = state->dlu_cx;
  view.cy = state->dlu_cy;
  view.width_px = window->cx;
  view.height_px = window->cy;
  view.box_type = state->box_type;
  application_icon(&view.icon_module, &view.icon_name);

  HWND focus = GetFocus();
  // A focused push button wins over the BS_DEFPUSHBUTTON one, so the is_default mark moves with
  // the focus: with Cancel focused, Cancel carries it even if OK has the style.
  HWND enter = enter_button(dialog);
  for (HWND child : window->children) {
    auto c = find_window(child);
    if (!c || c->destroying) continue;
    display::ControlView control;
    control.id = c->id;
    control.style = c->style;
    control.text = c->text;
    control.focused = child == focus;
    control.is_default = child == enter;
    if (ControlState* cs = extra_as<ControlState>(c)) {
      control.kind = cs->kind;
      control.x = cs->dlu_x;
      control.y = cs->dlu_y;
      control.cx = cs->dlu_cx;
      control.cy = cs->dlu_cy;
      control.font = cs->font;
      // Without font info, font_request keeps its initial value.
      if (auto info = gdi::font_info(cs->font)) {
        control.font_request = display::ControlView::FontRequest{info->height, info->weight, info->italic,
                                                                 info->pitch_and_family, info->face};
      }
      if (cs->kind == display::ControlKind::Edit) {
        control.sel_start = cs->sel_start;
        control.sel_end = cs->sel_end;
      }
    } else {
      // A control of an application class: shown as its text.
      control.kind = display::ControlKind::Static;
      // No template units are stored for such a control, so its pixels are converted back with the
      // base units create_dialog used: with an 8-point font base_x is 6, and 60 pixels make 40
      // units.
      control.x = px_to_dlu_x(c->x, state->base_x);
      control.y = px_to_dlu_y(c->y, state->base_y);
      control.cx = px_to_dlu_x(c->cx, state->base_x);
      control.cy = px_to_dlu_y(c->cy, state->base_y);
    }
    // Controls keep the order of children, which next_tab_stop also walks.
    view.controls.push_back(std::move(control));
  }
  return view;
}

// Sends a complete fresh view, not a difference; while view_open is false the change is not
// queued.
void DialogState::shown_changed(HWND dialog) {
  if (view_open) display::current_backend().update(build_view(dialog));
}

}  // namespace platform::dialog
