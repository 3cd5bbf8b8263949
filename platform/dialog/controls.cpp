// The standard controls: STATIC (text), EDIT (text with a selection; the
// dialogs here use it read-only) and BUTTON (push and default push).
#include <algorithm>

#include "dialog_internal.h"

namespace platform::dialog {
namespace {

template <display::ControlKind Kind>
std::unique_ptr<WindowExtra> make_control() {
  auto state = std::make_unique<ControlState>();
  state->kind = Kind;
  return state;
}

std::unique_ptr<WindowExtra> make_dialog() { return std::make_unique<DialogState>(); }

// What every control does alike: its font and the default handling.
LRESULT common_control_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  ControlState* state = control_state(hwnd);
  switch (msg) {
    case WM_SETFONT:
      if (state) state->font = (HFONT)wparam;
      view_changed(hwnd);
      return 0;
    case WM_GETFONT: return state ? (LRESULT)state->font : 0;
    default: return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

int text_length(HWND hwnd) { return (int)SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0); }

}  // namespace

// The dialog manager's classes are there before main(): a program may make
// a control with CreateWindowExA before it shows any dialog. The layer's
// link options name this symbol, so that every program links this file.
extern "C" const bool quorin_platform_dialog_classes = [] {
  register_system_class(kDialogClassName, dialog_window_proc, make_dialog);
  register_system_class("Button", button_proc, make_control<display::ControlKind::Button>);
  register_system_class("Edit", edit_proc, make_control<display::ControlKind::Edit>);
  register_system_class("Static", static_proc, make_control<display::ControlKind::Static>);
  return true;
}();

void ControlState::placed(Window& window, bool moved, bool sized) {
  DialogState* dialog = dialog_state(window.parent);
  int bx = dialog ? dialog->base_x : 4, by = dialog ? dialog->base_y : 8;
  if (moved) {
    dlu_x = px_to_dlu_x(window.x, bx);
    dlu_y = px_to_dlu_y(window.y, by);
  }
  if (sized) {
    dlu_cx = px_to_dlu_x(window.cx, bx);
    dlu_cy = px_to_dlu_y(window.cy, by);
  }
}

ControlState* control_state(HWND hwnd) { return extra_as<ControlState>(find_window(hwnd)); }

bool is_push_button(const std::shared_ptr<Window>& window) {
  ControlState* state = extra_as<ControlState>(window);
  if (!state || state->kind != display::ControlKind::Button) return false;
  DWORD type = window->style & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

LRESULT CALLBACK static_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return common_control_proc(hwnd, msg, wparam, lparam);
}

// BM_CLICK presses the button: its parent gets WM_COMMAND with BN_CLICKED.
// A disabled button does nothing.
LRESULT CALLBACK button_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == BM_CLICK) {
    auto window = find_window(hwnd);
    if (!window || (window->style & WS_DISABLED) || !window->parent) return 0;
    SendMessageA(window->parent, WM_COMMAND, MAKEWPARAM(window->id, BN_CLICKED), (LPARAM)hwnd);
    return 0;
  }
  return common_control_proc(hwnd, msg, wparam, lparam);
}

// The edit control keeps its text as the bytes it was given (no code page or
// line-end conversion). EM_SETSEL follows Windows: a start of -1 removes the
// selection and leaves the caret where it is, an end of -1 means the end of
// the text, positions past the end are clamped, and the ends may come in
// either order. Without a selection both ends are the caret. WM_SETTEXT puts
// the caret at the start with nothing selected.
LRESULT CALLBACK edit_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  ControlState* state = control_state(hwnd);
  if (!state) return DefWindowProcA(hwnd, msg, wparam, lparam);
  switch (msg) {
    case WM_SETTEXT:
      state->sel_start = state->sel_end = state->caret = 0;
      return DefWindowProcA(hwnd, msg, wparam, lparam);  // redraws the view
    case EM_SETSEL: {
      int length = text_length(hwnd);
      int start = (int)(intptr_t)wparam;
      int end = (int)(intptr_t)lparam;
      if (start < 0) {
        state->sel_start = state->sel_end = state->caret;
      } else {
        if (end < 0 || end > length) end = length;
        if (start > length) start = length;
        state->caret = end;
        state->sel_start = std::min(start, end);
        state->sel_end = std::max(start, end);
      }
      view_changed(hwnd);
      return 0;
    }
    case EM_GETSEL: {
      if (wparam) *(DWORD*)wparam = (DWORD)state->sel_start;
      if (lparam) *(DWORD*)lparam = (DWORD)state->sel_end;
      // The packed result has 16 bits for each end: -1 when one does not fit
      // (the pointers always get the full values).
      if (state->sel_start > 0xFFFF || state->sel_end > 0xFFFF) return -1;
      return (LRESULT)(DWORD)MAKELPARAM(state->sel_start, state->sel_end);
    }
    default: return common_control_proc(hwnd, msg, wparam, lparam);
  }
}

}  // namespace platform::dialog
