// The desktop display backend: dialogs and message boxes as native GTK 3
// windows on X11 or Wayland, for a program started without a terminal.
// GLib's main context runs inside the modal loop's one poll: prepare and
// query before it, check and dispatch after it, on the loop's own thread.
//
// When the display goes (the server ends, the session is logged out), GDK
// ends the process at its next call on the connection, leaving the extracted
// files behind. The backend asks the connection for its hang-up before each
// turn of GDK's and before each call it makes, and once it is gone calls GTK
// no more: every open view is cancelled, as its close button would, and what
// follows is told on standard error, as without a display. (A server that
// ends while GDK is in the middle of drawing still ends the process.)
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "display/backend.h"
#include "gtk_library.h"
#include "gtk_views.h"

namespace platform::display {
namespace {

using gtk::NativeView;

class GtkBackend final : public Backend, public gtk::Sink {
 public:
  explicit GtkBackend(const gtk::Library& gtk)
      : m_gtk(gtk), m_context(gtk.g_main_context_default()), m_display_fd(gtk::display_connection_fd(gtk)) {
    // The loop's thread owns the context from now on; it is never released.
    m_gtk.g_main_context_acquire(m_context);
  }

  bool can_show_dialogs() const override { return !m_lost; }

  int report_box(const std::string& text, const std::string& caption, uint32_t type) override {
    return m_without_display->report_box(text, caption, type);
  }
  void report_no_dialog() override { m_without_display->report_no_dialog(); }

  void open(const DialogView& view) override {
    if (display_gone()) {
      m_cancelled.push_back(view.serial);
      return;
    }
    if (!m_icon_loaded) {
      m_icon_loaded = true;
      m_icon = gtk::load_icon(m_gtk, view.icon_module, view.icon_name);
    }
    GtkWindow* below = m_views.empty() ? nullptr : m_views.back()->window();
    m_views.push_back(std::make_unique<NativeView>(m_gtk, *this, view, below, m_icon));
  }

  void update(const DialogView& view) override {
    if (display_gone()) return;
    for (auto& native : m_views) {
      if (native->serial() == view.serial) native->update(view);
    }
  }

  void close(uint64_t serial) override {
    std::erase(m_cancelled, serial);
    if (display_gone()) return;
    std::erase_if(m_views, [serial](const std::unique_ptr<NativeView>& v) { return v->serial() == serial; });
    std::erase_if(m_inputs, [serial](const Pending& p) { return p.serial == serial; });
    // The window must go from the screen now, not at the next turn of a
    // loop: the program may next wait for a child for a long time.
    m_gtk.gdk_display_flush(m_gtk.gdk_display_get_default());
  }

  int input_fd() const override { return -1; }

  std::optional<Input> read_input() override {
    // Each view left open when the display went is cancelled in turn.
    if (m_lost) return m_cancelled.empty() ? std::nullopt : std::optional<Input>(Input{InputKind::Cancel, 0});
    // Only the top view takes input; what was meant for a view under it
    // (a click that raced the box opening over it) is dropped.
    while (!m_inputs.empty()) {
      Pending pending = m_inputs.front();
      m_inputs.pop_front();
      if (!m_views.empty() && m_views.back()->serial() == pending.serial) return pending.input;
    }
    return std::nullopt;
  }

  void prepare_poll(std::vector<pollfd>& fds, int& timeout_ms) override {
    if (display_gone()) {
      // The cancels are waiting in read_input.
      if (!m_cancelled.empty()) timeout_ms = 0;
      return;
    }
    m_gtk.g_main_context_prepare(m_context, &m_priority);
    int timeout = -1;
    int count;
    while ((count = m_gtk.g_main_context_query(m_context, m_priority, &timeout, m_fds.data(), (gint)m_fds.size())) >
           (int)m_fds.size()) {
      m_fds.resize((size_t)count);
    }
    m_count = count;
    // GPollFD and pollfd differ in the types of their fields, so each is copied.
    for (int i = 0; i < count; ++i) fds.push_back(pollfd{m_fds[i].fd, (short)m_fds[i].events, 0});
    if (timeout >= 0 && (timeout_ms < 0 || timeout < timeout_ms)) timeout_ms = timeout;
    m_prepared = true;
  }

  // While the program waits for its child, GLib's context goes on turning
  // (on the thread that owns it), so that the accessibility bus, whose
  // requests it serves, never finds the program hung.
  void prepare_idle_poll(std::vector<pollfd>& fds, int& timeout_ms) override {
    if (std::this_thread::get_id() == m_owner) prepare_poll(fds, timeout_ms);
  }
  void after_idle_poll(const pollfd* fds, size_t count) override {
    if (std::this_thread::get_id() == m_owner) after_poll(fds, count);
  }

  void after_poll(const pollfd* fds, size_t count) override {
    if (!m_prepared) return;
    m_prepared = false;
    for (int i = 0; i < m_count; ++i) m_fds[i].revents = (size_t)i < count ? (gushort)fds[i].revents : 0;
    // Asked again now rather than read from the poll's answer: GDK reads the
    // connection in check, and a hang-up found there ends the process.
    if (display_gone()) return;
    // check must see the very array query filled.
    if (m_gtk.g_main_context_check(m_context, m_priority, m_fds.data(), m_count)) {
      m_gtk.g_main_context_dispatch(m_context);
    }
  }

 private:
  // Whether the display's connection is gone, asked of the descriptor
  // before GTK is: a hang-up shows there before anything reads it.
  bool display_gone() {
    if (m_lost || m_display_fd < 0) return m_lost;
    pollfd link{m_display_fd, 0, 0};
    if (poll(&link, 1, 0) > 0 && (link.revents & (POLLHUP | POLLERR | POLLNVAL))) lose_display();
    return m_lost;
  }

  void lose_display() {
    if (m_lost) return;
    m_lost = true;
    // Their widgets stay as they are, for the process's life: destroying
    // them would be a call on the dead connection.
    static auto* abandoned = new std::vector<std::unique_ptr<NativeView>>;
    for (auto& view : m_views) {
      m_cancelled.push_back(view->serial());
      abandoned->push_back(std::move(view));
    }
    m_views.clear();
    m_inputs.clear();
  }

  struct Pending {
    uint64_t serial;
    Input input;
  };

  void report(uint64_t serial, Input input) override { m_inputs.push_back(Pending{serial, input}); }

  const gtk::Library& m_gtk;
  GMainContext* m_context;
  std::vector<std::unique_ptr<NativeView>> m_views;  // bottom first; input goes to the last
  std::deque<Pending> m_inputs;
  std::vector<GPollFD> m_fds = std::vector<GPollFD>(16);
  int m_count = 0;
  gint m_priority = 0;
  bool m_prepared = false;
  bool m_icon_loaded = false;
  GdkPixbuf* m_icon = nullptr;
  int m_display_fd;
  std::thread::id m_owner = std::this_thread::get_id();  // the thread that acquired the context
  bool m_lost = false;
  std::vector<uint64_t> m_cancelled;  // views open when the display went, until they close
  std::unique_ptr<Backend> m_without_display = make_headless_backend();
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  if ((!wayland || !*wayland) && (!x11 || !*x11)) return nullptr;
  const gtk::Library* gtk = gtk::library();
  if (!gtk || !gtk::open_display()) return nullptr;
  return std::make_unique<GtkBackend>(*gtk);
}

}  // namespace platform::display
