// The dialog manager's handling of the user's commands: focus among tab
// stops, the default button, Cancel. Backends translate raw keys and clicks
// into these commands; the meaning of each lives here only.
#include <algorithm>

#include "dialog_internal.h"
#include "display/box_buttons.h"

namespace platform::dialog {
namespace {

bool can_take_focus(const std::shared_ptr<Window>& control) {
  return control && (control->style & WS_TABSTOP) && (control->style & WS_VISIBLE) && !(control->style & WS_DISABLED);
}

std::shared_ptr<Window> child_of(HWND dialog, HWND hwnd) {
  auto window = find_window(hwnd);
  return window && window->parent == dialog ? window : nullptr;
}

void press(HWND button) { SendMessageA(button, BM_CLICK, 0, 0); }

// The letter a control's text marks with '&' ("&&" is a plain ampersand), lower case; 0 when none.
char mnemonic_of(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return (char)tolower((unsigned char)text[i + 1]);
  }
  return 0;
}

void send_command(HWND dialog, int id) {
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)find_control(dialog, id));
}

}  // namespace

// The button that Enter presses: the focused push button, else the first
// BS_DEFPUSHBUTTON; null when there is neither.
HWND enter_button(HWND dialog) {
  if (auto focused = child_of(dialog, GetFocus()); focused && is_push_button(focused)) return focused->hwnd;
  auto window = find_window(dialog);
  if (!window) return nullptr;
  for (HWND child : window->children) {
    auto c = find_window(child);
    if (c && is_push_button(c) && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return child;
  }
  return nullptr;
}

void set_dialog_focus(HWND control) {
  SetFocus(control);
  ControlState* state = control_state(control);
  if (state && state->kind == display::ControlKind::Edit) SendMessageA(control, EM_SETSEL, 0, -1);
}

HWND next_tab_stop(HWND dialog, HWND from, bool forward) {
  auto window = find_window(dialog);
  if (!window) return nullptr;
  std::vector<HWND> order = window->children;
  if (!forward) std::reverse(order.begin(), order.end());
  size_t count = order.size();
  size_t start = count;  // not a control of this dialog: begin at the first (last) one
  for (size_t i = 0; i < count; ++i) {
    if (order[i] == from) start = i;
  }
  for (size_t step = 1; step <= count; ++step) {
    size_t index = start == count ? step - 1 : (start + step) % count;
    if (can_take_focus(find_window(order[index]))) return order[index];
  }
  return nullptr;
}

// Enter: a focused push button is pressed; a multi-line edit that wants
// Enter (ES_WANTRETURN) keeps it; otherwise the default button is pressed, or,
// without one, IDOK is sent as Windows does. Space presses a focused button
// only. Cancel sends IDCANCEL. A click focuses what it hits and presses a
// button; disabled and hidden controls ignore clicks.
void handle_dialog_input(HWND dialog, const display::Input& input) {
  using display::InputKind;
  auto focused = child_of(dialog, GetFocus());
  switch (input.kind) {
    case InputKind::NextControl:
    case InputKind::PrevControl: {
      HWND next = next_tab_stop(dialog, focused ? focused->hwnd : nullptr, input.kind == InputKind::NextControl);
      if (next) set_dialog_focus(next);
      break;
    }
    case InputKind::Enter: {
      ControlState* state = extra_as<ControlState>(focused);
      if (state && state->kind == display::ControlKind::Edit &&
          (focused->style & (ES_MULTILINE | ES_WANTRETURN)) == (ES_MULTILINE | ES_WANTRETURN)) {
        break;
      }
      if (HWND button = enter_button(dialog)) {  // the focused push button, else the default one
        auto b = find_window(button);
        if (b && !(b->style & WS_DISABLED)) press(button);
      } else {
        send_command(dialog, IDOK);
      }
      break;
    }
    case InputKind::Space:
      if (focused && is_push_button(focused)) press(focused->hwnd);
      break;
    case InputKind::Cancel: send_command(dialog, IDCANCEL); break;
    case InputKind::Mnemonic: {
      // A button with the letter is pressed; a label with it gives the focus
      // to the next tab stop after it, as a label names the field it heads.
      auto window = find_window(dialog);
      if (!window || input.letter == 0) break;
      for (HWND child : window->children) {
        auto c = find_window(child);
        if (!c || !(c->style & WS_VISIBLE) || (c->style & WS_DISABLED) || mnemonic_of(c->text) != input.letter)
          continue;
        ControlState* state = extra_as<ControlState>(c);
        if (is_push_button(c)) {
          SetFocus(child);
          press(child);
        } else if (state && state->kind == display::ControlKind::Static) {
          if (HWND next = next_tab_stop(dialog, child, true)) set_dialog_focus(next);
        } else if (can_take_focus(c)) {
          set_dialog_focus(child);
        }
        break;
      }
      break;
    }
    case InputKind::Click: {
      HWND hit = find_control(dialog, input.control_id);
      auto control = find_window(hit);
      if (!control || !(control->style & WS_VISIBLE) || (control->style & WS_DISABLED)) break;
      ControlState* state = extra_as<ControlState>(control);
      if (!state || state->kind == display::ControlKind::Static) break;
      SetFocus(hit);
      if (is_push_button(control)) press(hit);
      break;
    }
  }
}

void handle_dialog_termination(HWND dialog) {
  DialogState* state = dialog_state(dialog);
  if (!state) return;
  if (state->kind == display::ViewKind::MessageBox) {
    EndDialog(dialog, display::refusing_answer(state->box_type));
  } else {
    send_command(dialog, IDCANCEL);
  }
}

}  // namespace platform::dialog
