// The controlling terminal under curses: opened lazily when the first view
// shows, given back (endwin) when the last one closes, around child programs
// and at exit. Input readiness is one descriptor for the key stream and
// terminal resizes together.
#pragma once

#include <cstdio>
#include <string>

#include "posix/unique_fd.h"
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

// The terminal type to run curses with: TERM when its description can
// address the cursor; when the database lacks TERM, the first of
// xterm-256color, xterm and vt100 it has; empty when there is no usable one
// (TERM unset, or a known type that cannot address the cursor, such as dumb).
// Reads terminal descriptions only; nothing is sent to the terminal.
std::string usable_terminal_type(int tty_fd);

class CursesSession {
 public:
  // Takes ownership of `tty_fd`; `type` is the terminal type curses uses
  // (usable_terminal_type). Check usable() before use.
  CursesSession(int tty_fd, std::string type);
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

  posix::UniqueFd m_tty_fd;
  std::string m_type;
  posix::UniqueFd m_wait_fd;  // epoll over the terminal and the wake-up pipe
  posix::UniqueFd m_wake[2];
  FILE* m_file = nullptr;
  struct screen* m_screen = nullptr;
  bool m_suspended = false;
  bool m_utf8 = false;
  bool m_colour = false;
};

}  // namespace platform::terminal
