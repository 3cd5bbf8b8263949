// The controlling terminal under curses: opened lazily when the first view
// shows, given back (endwin) when the last one closes, around child programs
// and at exit. Input readiness is one descriptor for the key stream and
// terminal resizes together.
#pragma once

#include <cstdio>

#include "kernel/unique_fd.h"
#include "key_table.h"
#include "screen.h"

struct screen;  // curses' SCREEN

namespace platform::terminal {

// One piece of input: a key (curses key code or character) or a mouse event
// at a screen cell.
struct TerminalEvent {
  int key = -1;
  bool mouse = false;
  MouseAction action = MouseAction::None;
  int x = 0, y = 0;
};

// A terminal that cannot address the cursor cannot show a dialog. Reads the
// terminal description only; nothing is sent to the terminal.
bool terminal_is_usable(int tty_fd);

class CursesSession {
 public:
  // Takes ownership of `tty_fd`. Check usable() before use.
  explicit CursesSession(int tty_fd);
  ~CursesSession();
  CursesSession(const CursesSession&) = delete;
  CursesSession& operator=(const CursesSession&) = delete;

  // False when the descriptors for waiting could not be made.
  bool usable() const { return m_wait_fd.valid(); }
  int wait_fd() const { return m_wait_fd.get(); }

  // Enters curses mode; false when the terminal cannot be initialised.
  bool start();
  void stop();
  bool active() const { return m_screen != nullptr; }
  bool suspended() const { return m_suspended; }
  void suspend();
  void resume();

  int width() const;
  int height() const;
  // Copies the grid to the terminal (curses sends only what changed).
  void show(const Screen& grid);
  // Forgets what the terminal shows so the next show() repaints it whole.
  void invalidate();

  // The next key or mouse event; key -1 when nothing is waiting. A terminal
  // resize comes as the key KEY_RESIZE (key_is_resize tells it).
  TerminalEvent next_event();
  // True once the terminal has hung up: no key will ever come.
  bool hung_up() const;
  // Makes wait_fd() readable once, so the loop asks again for input that
  // curses may already hold in its own buffer.
  void poke();

 private:
  void drain_wake_pipe();
  bool apply_resize();

  platform::UniqueFd m_tty_fd;
  platform::UniqueFd m_wait_fd;  // epoll over the terminal and the wake-up pipe
  platform::UniqueFd m_wake[2];
  FILE* m_file = nullptr;
  struct screen* m_screen = nullptr;
  bool m_suspended = false;
  bool m_utf8 = false;
  bool m_colour = false;
};

}  // namespace platform::terminal
