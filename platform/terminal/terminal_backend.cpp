// The terminal display backend: dialogs and message boxes on the controlling
// terminal, under curses, even when standard input and output are redirected.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "display/backend.h"
#include "curses_session.h"
#include "edit_box.h"
#include "key_table.h"
#include "view_input.h"
#include "view_painter.h"

namespace platform::display {

namespace {

using terminal::CursesSession;
using terminal::KeyCommand;

class TerminalBackend final : public Backend {
 public:
  TerminalBackend(int tty_fd, std::string type) : m_session(tty_fd, std::move(type)) {}

  bool usable() const { return m_session.usable(); }
  bool can_show_dialogs() const override { return true; }

  // Curses starts with the first view, so a run without dialogs leaves the
  // terminal untouched.
  void open(const DialogView& view) override {
    if (m_views.empty() && !m_session.start()) m_failed = true;
    m_views.push_back(view);
    forget_layouts();
    redraw();
  }

  void update(const DialogView& view) override {
    for (DialogView& open_view : m_views) {
      if (open_view.serial == view.serial) {
        open_view = view;
        forget_layouts();
        redraw();
        return;
      }
    }
  }

  void close(uint64_t serial) override {
    std::erase_if(m_views, [serial](const DialogView& v) { return v.serial == serial; });
    forget_layouts();
    m_edits.forget(serial);
    if (m_views.empty()) {
      m_session.stop();
      m_failed = false;
    } else {
      // What lay under the closed view shows again.
      m_session.invalidate();
      redraw();
    }
  }

  int input_fd() const override { return m_session.wait_fd(); }

  std::optional<Input> read_input() override {
    if (m_views.empty()) return std::nullopt;
    // A view that cannot be shown, or a terminal that has gone, must not
    // leave the dialog waiting for keys that never come: it is cancelled.
    if (m_failed || m_session.hung_up()) return Input{InputKind::Cancel, 0};
    if (!m_session.active() || m_session.suspended()) return std::nullopt;
    for (;;) {
      terminal::TerminalEvent event = m_session.next_event();
      if (event.key < 0) return std::nullopt;
      std::optional<Input> input = event.mouse ? mouse_input(event) : key_input(event.key);
      if (input) {
        // Curses may hold more keys in its own buffer than the descriptor
        // shows: make the loop come back for them.
        m_session.poke();
        return input;
      }
    }
  }

  void suspend() override { m_session.suspend(); }
  void resume() override {
    if (!m_session.suspended()) return;
    m_session.resume();
    redraw();
  }

 private:
  std::optional<Input> key_input(int key) {
    KeyCommand command = terminal::command_for_key(key);
    if (command == KeyCommand::Resize || command == KeyCommand::Redraw) {
      m_session.invalidate();
      redraw();
      return std::nullopt;
    }
    terminal::ViewInput result = terminal::apply_key(m_views.back(), command, m_edits, layouts().back());
    if (result.redraw) redraw();
    return result.input;
  }

  std::optional<Input> mouse_input(const terminal::TerminalEvent& event) {
    terminal::ViewInput result =
        terminal::apply_mouse(m_views.back(), event.action, event.x, event.y, m_edits, layouts().back());
    if (result.redraw) redraw();
    return result.input;
  }

  // The views laid out for the terminal's size: made again only when a view
  // opens, changes or closes, or the size changes, not for every key.
  const std::vector<terminal::ViewLayout>& layouts() {
    const int w = m_session.width(), h = m_session.height();
    if (m_layouts.size() != m_views.size() || w != m_layout_w || h != m_layout_h) {
      std::vector<terminal::ViewLayout> fresh(m_views.size());
      for (size_t i = 0; i < m_views.size(); ++i) fresh[i] = terminal::layout_view(m_views[i], w, h);
      m_layouts.swap(fresh);
      m_layout_w = w;
      m_layout_h = h;
    }
    return m_layouts;
  }
  void forget_layouts() { m_layouts.clear(); }

  void redraw() {
    if (!m_session.active() || m_session.suspended()) return;
    terminal::Screen grid(m_session.width(), m_session.height());
    terminal::paint_stack(grid, m_views, layouts(), m_edits);
    m_session.show(grid);
  }

  CursesSession m_session;
  std::vector<DialogView> m_views;  // bottom first; input goes to the last
  std::vector<terminal::ViewLayout> m_layouts;  // parallel to m_views once made
  int m_layout_w = -1, m_layout_h = -1;
  terminal::EditStates m_edits;
  bool m_failed = false;
};

}  // namespace

// The controlling terminal (/dev/tty), whatever standard input and output are;
// nullptr when there is none or no terminal type able to show dialogs (an
// unknown TERM falls back to a common one first).
std::unique_ptr<Backend> make_terminal_backend() {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  std::string type = terminal::usable_terminal_type(fd);
  if (type.empty()) {
    ::close(fd);
    return nullptr;
  }
  auto backend = std::make_unique<TerminalBackend>(fd, std::move(type));
  if (!backend->usable()) return nullptr;
  return backend;
}

}  // namespace platform::display
