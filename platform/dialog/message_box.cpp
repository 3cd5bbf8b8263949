// Message boxes: a dialog built in memory (text, icon and buttons from the
// MB_* type) and run in the same modal loop as dialogs.
#include <algorithm>

#include "dialog_internal.h"
#include "display/box_buttons.h"
#include "kernel/run_outcome.h"

namespace platform::dialog {
namespace {

using display::BoxButton;

std::vector<BoxButton> buttons_for(uint32_t type) { return display::box_buttons(type); }
bool has_button(uint32_t type, int id) { return display::box_has_button(type, id); }

// Layout in dialog units. The backend wraps the text itself; these figures
// only give it a sensible frame: about 60 characters a line at most.
constexpr int kMargin = 7, kIconSpace = 27, kButtonCx = 50, kButtonCy = 14, kButtonGap = 6;
constexpr int kMinTextCx = 60, kMaxTextCx = 240, kCharCx = 4, kLineCy = 8;

DialogTemplate box_template(const std::string& text, const std::string& caption, uint32_t type) {
  std::vector<BoxButton> buttons = buttons_for(type);
  int longest = 0, lines = 1, current = 0;
  for (char c : text) {
    if (c == '\n') {
      ++lines;
      current = 0;
    } else {
      longest = std::max(longest, ++current);
    }
  }
  int text_cx = std::clamp(longest * kCharCx, kMinTextCx, kMaxTextCx);
  lines += (longest * kCharCx) / (kMaxTextCx + 1);  // lines the wrap adds, roughly
  int text_cy = lines * kLineCy;
  int icon_cx = (type & MB_ICONMASK) ? kIconSpace : 0;
  int row_cx = (int)buttons.size() * kButtonCx + ((int)buttons.size() - 1) * kButtonGap;
  int client_cx = std::max(icon_cx + text_cx, row_cx) + 2 * kMargin;

  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
  t.cx = (int16_t)client_cx;
  t.cy = (int16_t)(kMargin + text_cy + kMargin + kButtonCy + kMargin);
  t.title = caption;
  t.has_font = true;
  t.point_size = 8;
  t.face = "MS Sans Serif";

  DialogItemTemplate label;
  label.style = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
  label.x = (int16_t)(kMargin + icon_cx);
  label.y = kMargin;
  label.cx = (int16_t)text_cx;
  label.cy = (int16_t)text_cy;
  label.id = -1;
  label.window_class = TemplateName{true, 0x0082, {}};
  label.title.text = text;
  t.items.push_back(label);

  size_t default_index = ((type & MB_DEFMASK) >> 8);
  if (default_index >= buttons.size()) default_index = 0;
  int x = (client_cx - row_cx) / 2;
  for (size_t i = 0; i < buttons.size(); ++i) {
    DialogItemTemplate button;
    button.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == default_index ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    button.x = (int16_t)x;
    button.y = (int16_t)(kMargin + text_cy + kMargin);
    button.cx = kButtonCx;
    button.cy = kButtonCy;
    button.id = buttons[i].id;
    button.window_class = TemplateName{true, 0x0080, {}};
    button.title.text = buttons[i].text;
    t.items.push_back(button);
    x += kButtonCx + kButtonGap;
  }
  return t;
}

// The box's dialog procedure: the default button has the focus; a button
// ends the box with its id. Esc means Cancel where there is a Cancel button
// and OK on a box whose only button is OK; elsewhere it does nothing.
INT_PTR CALLBACK box_proc(HWND box, UINT msg, WPARAM wparam, LPARAM lparam) {
  DialogState* state = dialog_state(box);
  if (!state) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      if (HWND button = enter_button(box)) SetFocus(button);
      return FALSE;
    case WM_COMMAND: {
      int id = LOWORD(wparam);
      if (has_button(state->box_type, id)) {
        EndDialog(box, id);
      } else if (id == IDCANCEL && (state->box_type & MB_TYPEMASK) == MB_OK) {
        EndDialog(box, IDOK);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

}  // namespace

}  // namespace platform::dialog

using namespace platform::dialog;

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  std::string text = lpText ? lpText : "";
  std::string caption = lpCaption ? lpCaption : "Error";
  if ((uType & MB_ICONMASK) == MB_ICONERROR)
    platform::outcome::note_error_box(hWnd != NULL, (uType & MB_TASKMODAL) != 0);
  platform::display::Backend& backend = platform::display::current_backend();
  if (!backend.can_show_dialogs()) return backend.report_box(text, caption, uType);
  HWND box = create_dialog(box_template(text, caption, uType), nullptr, hWnd, box_proc,
                           platform::display::ViewKind::MessageBox, uType);
  if (!box) return 0;
  return (int)run_modal_dialog(box, 0);
}
