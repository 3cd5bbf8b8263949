// The window manager as the dialog manager builds on it: window classes,
// the window table, the per-thread message queue and the waits of message
// loops. Not part of the Windows API: only the layer's families use it.
//
// Windows live in one table keyed by their serial. Code that calls a window
// procedure holds a shared_ptr to the window for the length of the call, so
// a procedure that destroys its own window leaves nothing dangling. The table
// lock is never held while a window procedure runs.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/event_wait.h"
#include "posix/unique_fd.h"
#include "win32.h"

namespace platform::wm {

// ---- classes ----------------------------------------------------------------
struct Window;

// State a system class keeps for each of its windows (a dialog's, a
// control's), and what it is told of changes the window manager makes.
struct WindowExtra {
  virtual ~WindowExtra() = default;
  // To a top-level window's: something it shows has changed (its text or
  // place, a child's, the focus among them).
  virtual void shown_changed(HWND window) {}
  // SetWindowPos gave the window a new place (`moved`) or size (`sized`).
  virtual void placed(Window& window, bool moved, bool sized) {}
};

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  bool system = false;  // registered by the layer: the dialog class, BUTTON, EDIT, STATIC
  // System classes give each new window its per-control state.
  std::unique_ptr<WindowExtra> (*make_extra)() = nullptr;
};

// Application classes first, then the system classes; `name` may be an atom.
std::shared_ptr<const WindowClass> find_class(LPCSTR name);

// Adds a class of the layer's own, which every program's CreateWindowExA
// finds. The family that implements it registers it before main() runs.
void register_system_class(const char* name, WNDPROC proc, std::unique_ptr<WindowExtra> (*make_extra)());

// ---- windows ----------------------------------------------------------------
class MessageQueue;

struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<const WindowClass> cls;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  std::string text;
  DWORD style = 0;
  DWORD ex_style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // pixels
  HWND parent = nullptr;             // WS_CHILD windows
  HWND owner = nullptr;              // top-level windows created with a parent
  int id = 0;                        // child windows: the control id
  bool destroying = false;
  bool registered_remote = false;  // top-level: known to other processes
  std::vector<HWND> children;      // creation order, which is the tab order
  std::shared_ptr<MessageQueue> queue;
  std::unique_ptr<WindowExtra> extra;

  bool is_top_level() const { return (style & WS_CHILD) == 0; }
};

// The window behind a handle of this process; null for a handle of another
// process, one never issued, or one whose window is gone.
std::shared_ptr<Window> find_window(HWND hwnd);
// Same, and sets ERROR_INVALID_WINDOW_HANDLE when there is none.
std::shared_ptr<Window> find_window_or_fail(HWND hwnd);
bool is_local_handle(HWND hwnd);
// Every live window of this process, in creation order.
std::vector<std::shared_ptr<Window>> all_windows();

template <class T>
T* extra_as(const std::shared_ptr<Window>& window) {
  return window ? dynamic_cast<T*>(window->extra.get()) : nullptr;
}

// Direct call of the window's procedure; 0 when the window is gone.
LRESULT call_window_proc(const std::shared_ptr<Window>& window, UINT msg, WPARAM wparam, LPARAM lparam);

// Tells the top-level window `hwnd` belongs to (itself, or a child's) that
// something it shows has changed: an open dialog redraws its view.
void view_changed(HWND hwnd);

// ---- the message queue ------------------------------------------------------
struct MessageFilter {
  HWND hwnd = nullptr;  // null: any; (HWND)-1: thread messages only
  UINT min = 0, max = 0;

  bool matches(const MSG& msg) const;
};

enum class QuitHandling { Deliver, Skip };

// One per thread. Posts from any thread; takes only from the owning thread.
class MessageQueue {
 public:
  MessageQueue();
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  void post(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  // A quit request takes its place among the posts; a second request while
  // one is pending only changes its exit code.
  void request_quit(int exit_code);
  // The first entry the filter matches, in posting order. Skip passes over
  // WM_QUIT entries (modal loops leave a quit request pending).
  std::optional<MSG> take(const MessageFilter& filter, bool remove, QuitHandling quit);

  // Readable while posts may be waiting; -1 if none could be made.
  int wake_fd() const { return m_wake_fd.get(); }
  void consume_wake();

 private:
  struct Entry {
    MSG msg;
    bool quit_request = false;
  };
  void wake();

  std::mutex m_mutex;
  std::deque<Entry> m_entries;
  posix::UniqueFd m_wake_fd;
};

std::shared_ptr<MessageQueue> current_queue();

// ---- waiting ----------------------------------------------------------------
// What every message loop of the thread waits on: the queue's wake
// descriptor (without one, a short timeout to look at the queue again) and
// the IPC socket, whose posts are moved into the queue before the wait
// returns. `queue` must outlive it.
class MessageEvents final : public EventSource {
 public:
  explicit MessageEvents(MessageQueue& queue) : m_queue(queue) {}
  void prepare(std::vector<pollfd>& fds, int& timeout_ms) override;
  void dispatch(const pollfd* fds, size_t count) override;

 private:
  MessageQueue& m_queue;
  bool m_wake_polled = false, m_ipc_polled = false;  // this turn
};

// The program's icon: the first icon group it loaded from a module with
// LoadIconA (a window class's icon), as module and name ("#101" for an
// integer id). False when it has loaded none.
bool application_icon(HINSTANCE* module, std::string* name);

}  // namespace platform::wm
