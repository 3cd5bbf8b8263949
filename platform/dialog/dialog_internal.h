// What the dialog manager, the standard controls and the message boxes share.
// They are windows of the window manager's, with classes of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dialog_template.h"
#include "display/backend.h"
#include "window/window_manager.h"

namespace platform::dialog {

using namespace platform::wm;

inline constexpr const char* kDialogClassName = "#32770";

// ---- controls ---------------------------------------------------------------
struct ControlState : WindowExtra {
  display::ControlKind kind = display::ControlKind::Static;
  int dlu_x = 0, dlu_y = 0, dlu_cx = 0, dlu_cy = 0;  // as the template gave them
  HFONT font = nullptr;
  // Edit controls: the selected byte range [sel_start, sel_end) and the caret,
  // which sits at one of its ends. Equal ends mean no selection.
  int sel_start = 0, sel_end = 0, caret = 0;

  // A moved control keeps its place in the view's dialog units.
  void placed(Window& window, bool moved, bool sized) override;
};

LRESULT CALLBACK button_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK edit_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK static_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

ControlState* control_state(HWND hwnd);
bool is_push_button(const std::shared_ptr<Window>& window);

// ---- dialogs ----------------------------------------------------------------
struct DialogState : WindowExtra {
  display::ViewKind kind = display::ViewKind::Dialog;
  DLGPROC dlgproc = nullptr;
  uint64_t serial = 0;
  bool view_open = false;
  bool ended = false;
  INT_PTR result = 0;
  uint32_t box_type = 0;
  int dlu_cx = 0, dlu_cy = 0;
  int base_x = 8, base_y = 16;  // pixels per 4 horizontal / 8 vertical dialog units
  HFONT font = nullptr;         // created from the template, owned by the dialog
  bool centred = false;

  // Redraws the open view.
  void shown_changed(HWND dialog) override;
};

LRESULT CALLBACK dialog_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
DialogState* dialog_state(HWND hwnd);

// Builds the dialog window and its controls from a template, hidden; sends
// WM_SETFONT with the dialog's font to every control. NULL when a control's
// class is unknown or a window cannot be made (nothing is left behind).
HWND create_dialog(const DialogTemplate& tmpl, HINSTANCE instance, HWND owner, DLGPROC dlgproc, display::ViewKind kind,
                   uint32_t box_type);

// WM_INITDIALOG, the initial focus, the backend view and the modal loop;
// then destroys the dialog and returns the EndDialog result.
INT_PTR run_modal_dialog(HWND dialog, LPARAM init_param);

// The dialog manager's own focus change: an edit control that gets the focus
// this way has its whole text selected.
void set_dialog_focus(HWND control);

// The next (or previous) enabled, visible WS_TABSTOP control after `from`,
// wrapping; null when the dialog has none.
HWND next_tab_stop(HWND dialog, HWND from, bool forward);

// The button that Enter presses: the focused push button, else the default
// (BS_DEFPUSHBUTTON) one; null when there is neither.
HWND enter_button(HWND dialog);

// The dialog's control with this id, or NULL.
HWND find_control(HWND dialog, int id);

// What the backend is shown of a dialog or box.
display::DialogView build_view(HWND dialog);

// Handles one command of the user for an open dialog or box.
void handle_dialog_input(HWND dialog, const display::Input& input);
// A termination signal: the close box of a dialog, the refusing answer of a box.
void handle_dialog_termination(HWND dialog);

// Pixel figures stay within this bound, far beyond any screen and small
// enough that the conversions back to dialog units cannot overflow an int.
inline constexpr int kMaxDialogPixels = 1 << 20;

// Clamps a 64-bit result into [-kMaxDialogPixels, kMaxDialogPixels].
inline int clamp_dialog_pixels(int64_t value) {
  if (value > kMaxDialogPixels) return kMaxDialogPixels;
  if (value < -kMaxDialogPixels) return -kMaxDialogPixels;
  return static_cast<int>(value);
}

// The pixel extent of dialog units under the given base units. A template
// may hold 32767 units under a 65535-point font, so the product is taken in
// 64 bits and clamped.
inline int dlu_to_px_x(int dlu, int base_x) { return clamp_dialog_pixels(int64_t{dlu} * base_x / 4); }
inline int dlu_to_px_y(int dlu, int base_y) { return clamp_dialog_pixels(int64_t{dlu} * base_y / 8); }
// And back, for pixels that SetWindowPos may have set to anything.
inline int px_to_dlu_x(int px, int base_x) { return static_cast<int>(int64_t{px} * 4 / (base_x > 0 ? base_x : 1)); }
inline int px_to_dlu_y(int px, int base_y) { return static_cast<int>(int64_t{px} * 8 / (base_y > 0 ? base_y : 1)); }

}  // namespace platform::dialog
