// Raw terminal keys to dialog commands, in one table apart from the dialog
// logic. Scroll and redraw commands stay inside the backend.
#pragma once

#include <span>

namespace platform::terminal {

enum class KeyCommand {
  None,
  NextControl,  // Tab
  PrevControl,  // Shift-Tab
  Enter,
  Space,
  Cancel,      // Esc, Ctrl-C
  NextButton,  // Right: the next control, when the focus is on a button
  PrevButton,  // Left
  LineUp,
  LineDown,
  PageUp,
  PageDown,
  Home,
  End,
  Redraw,  // Ctrl-L
  Resize,  // the terminal changed size
};

// Mouse events the dialog reacts to: a button-1 press, the wheel.
enum class MouseAction { None, Press, WheelUp, WheelDown };

struct KeyBinding {
  int key;  // a curses key code or a character
  KeyCommand command;
};

std::span<const KeyBinding> key_bindings();

// Sequences a terminal may send that its terminfo entry does not name, and
// the curses key each stands for. Keypad Enter in application mode is ESC O M
// whether or not the entry has `kent` (TERM=screen, tmux's default, has not):
// unnamed, curses would hand over its ESC alone, and Enter would cancel.
struct KeySequence {
  const char* sequence;
  int key;
};
std::span<const KeySequence> extra_key_sequences();
// KeyCommand::None for keys the dialog ignores.
KeyCommand command_for_key(int key);

}  // namespace platform::terminal
