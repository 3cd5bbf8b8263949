// One program in one pane of a private tmux server: the terminal a user
// would run a program in. The server lives on a socket in the caller's
// folder and ends with the object; the program gets exactly the environment
// it is given, and its exit status is written by the pane's shell to a file
// (tmux's own idea of it races the pane's end).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "wait_until.h"

namespace quorin::test {

using Env = Environment;

// Where the program's standard streams go; the pane's terminal by default.
// A program that must find the terminal without them (through its
// controlling terminal) is started with them elsewhere.
struct Streams {
  enum class Input { Terminal, Closed, DevNull };
  Input input = Input::Terminal;
  std::filesystem::path output, error;  // empty: the terminal
};

// `environ` with `changes` on top, for a program that runs with the test's
// own environment; TERM is left to tmux.
Env inherited_env(const Env& changes = {});

class TmuxPane {
 public:
  // Nothing runs until start(); `dir` holds the socket and the pane's files.
  TmuxPane(std::filesystem::path dir, int width, int height);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Runs argv in the pane, in `dir`, with `env` as its whole environment
  // (TERM comes from tmux), then records its exit status and the terminal's
  // modes and keeps the pane open for reading.
  void start(const std::vector<std::string>& argv, const Env& env, const Streams& streams = {});

  int width() const { return m_width; }
  int height() const { return m_height; }
  const std::filesystem::path& socket() const { return m_socket; }

  // The pane's text, exactly `height` rows with trailing blanks removed.
  std::string capture() const;
  // The same with attributes as SGR sequences.
  std::string capture_attrs() const;
  std::string format(const std::string& tmux_format) const;

  void keys(const std::vector<std::string>& keys) const;
  // A button-1 press at cell (x, y), as an X10 mouse report.
  void click(int x, int y) const;
  // Resizes the window; the program sees SIGWINCH.
  void resize(int width, int height);

  // Waits until the capture satisfies `ready`; the last capture either way
  // in `last`.
  bool wait_for_screen(const std::function<bool(const std::string&)>& ready, std::string* last = nullptr,
                       std::chrono::milliseconds limit = 15s) const;
  // The program's exit status once the pane's shell has written it.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 15s) const;
  // `stty -a` as the pane's shell saw it after the program; complete once
  // wait_exit() has the status.
  std::string terminal_modes() const;

  // Ends the server: the terminal goes away under the program (it hangs up).
  void close_terminal();

 private:
  std::filesystem::path m_dir, m_socket;
  int m_width, m_height;
  bool m_started = false;
};

}  // namespace quorin::test
