// The display backend: what draws modal dialogs and message boxes and turns
// the user's input into dialog commands. The dialog manager owns the dialog
// logic (focus, default button, EndDialog); a backend only shows a DialogView
// and reports Input. Backends: terminal (ncurses), headless, scripted (tests).
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "win32.h"

namespace platform::display {

enum class ControlKind { Static, Edit, Button };

struct ControlView {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  uint32_t style = 0;                // the template's WS_*/SS_*/ES_*/BS_* bits
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units, relative to the client area
  std::string text;                  // ANSI (Windows-1252) bytes as the control holds them
  bool focused = false;
  bool is_default = false;         // the button that Enter presses
  int sel_start = 0, sel_end = 0;  // edit: selected byte range; equal means none
  HFONT font = nullptr;            // WM_SETFONT's font (platform::gdi::font_info tells its request)
  // What that font asked CreateFontA for, for a backend that draws in fonts
  // of its own choosing; none for no font (the system font).
  struct FontRequest {
    int height = 0;  // LOGFONT's: negative the em, positive the cell, in pixels
    int weight = 0;
    bool italic = false;
    uint32_t pitch_and_family = 0;
    std::string face;
  };
  std::optional<FontRequest> font_request;
};

enum class ViewKind { Dialog, MessageBox };

struct DialogView {
  ViewKind kind = ViewKind::Dialog;
  uint64_t serial = 0;  // identifies one open dialog or box for its lifetime
  std::string caption;
  // A dialog's line under its title, in UTF-8: who signed the installer
  // ("Signed by ..."); empty for boxes and for an unsigned installer.
  std::string subtitle;
  uint32_t style = 0;
  int x = 0, y = 0;                 // requested top-left in pixels (SetWindowPos); ignored for boxes
  bool centred = false;             // message boxes are centred
  int cx = 0, cy = 0;               // client size in dialog units
  int width_px = 0, height_px = 0;  // the window's size in pixels (the template's, or SetWindowPos's)
  uint32_t box_type = 0;            // message box: MB_* flags (the icon among them)
  // The program's icon (the first icon group it loaded): its module and
  // name ("#101" for an integer id); no module when it has loaded none.
  HINSTANCE icon_module = nullptr;
  std::string icon_name;
  std::vector<ControlView> controls;
};

enum class InputKind {
  NextControl,  // Tab
  PrevControl,  // Shift-Tab
  Enter,        // presses the default button (or the focused one)
  Space,        // presses the focused button
  Cancel,       // Esc, the close box, Ctrl-C
  Click,        // a mouse click on control `control_id`
  Mnemonic,     // Alt and a letter: the control whose text underlines `letter`
};

struct Input {
  InputKind kind = InputKind::Cancel;
  int control_id = 0;
  char letter = 0;  // Mnemonic: the letter, lower case
};

class Backend {
 public:
  virtual ~Backend() = default;

  // False when dialogs cannot be made at all (DialogBoxParamA then gives -1).
  virtual bool can_show_dialogs() const = 0;

  // A modal dialog or box opens on top of any already open, is redrawn after
  // its state changed, and closes. Views nest: a box may open over a dialog.
  virtual void open(const DialogView& view) = 0;
  virtual void update(const DialogView& view) = 0;
  virtual void close(uint64_t serial) = 0;
  // Just before close(): the result the view's modal loop ended with (the
  // EndDialog value of a dialog, the button of a box).
  virtual void ended(uint64_t serial, intptr_t result) {}

  // For a backend that cannot show a box: report it some other way and
  // return the button it stands for (headless: "Setup: <text>" on stderr, IDOK).
  virtual int report_box(const std::string& text, const std::string& caption, uint32_t type) { return IDOK; }
  // For a backend that cannot show dialogs: tell the user, once, that a
  // dialog was asked for and could not be shown.
  virtual void report_no_dialog() {}

  // A descriptor that becomes readable when input may be waiting; -1 when the
  // backend has none (read_input is then asked on every turn of the loop).
  virtual int input_fd() const = 0;
  // Non-blocking: the next command for the top view, if any. Scrolling and
  // resizing are the backend's own affair and never reach the dialog manager.
  virtual std::optional<Input> read_input() = 0;

  // Taking part in the modal loop's one poll, for a backend that needs more
  // than one descriptor or a timeout of its own (a toolkit's event loop).
  // prepare_poll appends its descriptors to `fds` and may lower `timeout_ms`
  // (-1: none); after_poll is then always called, also when the poll was
  // interrupted, with the entries it appended and their revents. The default
  // waits on input_fd(), or comes back every 10 ms to ask read_input when
  // there is none. (Defined here: backends do not link the registry.)
  virtual void prepare_poll(std::vector<pollfd>& fds, int& timeout_ms) {
    constexpr int kInputRetryMs = 10;
    if (int fd = input_fd(); fd >= 0) {
      fds.push_back(pollfd{fd, POLLIN, 0});
    } else if (timeout_ms < 0 || timeout_ms > kInputRetryMs) {
      timeout_ms = kInputRetryMs;
    }
  }
  virtual void after_poll(const pollfd* fds, size_t count) {}
  // The same, for a wait that is no message loop (a program waiting for its
  // child): a backend whose toolkit must go on answering meanwhile (the
  // desktop's accessibility requests) takes part; the terminal, which the
  // child owns then, does not. Nothing is shown or reported by it.
  virtual void prepare_idle_poll(std::vector<pollfd>& fds, int& timeout_ms) {}
  virtual void after_idle_poll(const pollfd* fds, size_t count) {}

  // Around a child process that owns the terminal while it runs.
  virtual void suspend() {}
  virtual void resume() {}
};

// The backend in use. Start-up selects the terminal when there is a usable
// controlling terminal, else the desktop (GTK) when there is a display and GTK
// can be loaded, else headless; tests set their own.
Backend& current_backend();
void set_backend(std::unique_ptr<Backend> backend);
void select_default_backend();

// Factories of the concrete backends.
std::unique_ptr<Backend> make_headless_backend();
// Answers every view with its default button (QUORIN_SFX_UNATTENDED=1).
std::unique_ptr<Backend> make_unattended_backend();
// nullptr when there is no usable controlling terminal.
std::unique_ptr<Backend> make_terminal_backend();
// nullptr when neither WAYLAND_DISPLAY nor DISPLAY is set, GTK 3 cannot be
// loaded, or it cannot open the display.
std::unique_ptr<Backend> make_gtk_backend();

}  // namespace platform::display
