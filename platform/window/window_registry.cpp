// The window table: creation and destruction of windows and the calls that
// ask about one. A handle is the owning pid in its high 32 bits and a serial
// in its low 32 bits; serials are never handed out twice, so a stale handle
// can never reach a newer window.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "ipc/ipc.h"
#include "window_internal.h"

namespace platform::wm {
namespace {

struct WindowTable {
  std::mutex mutex;
  std::map<uint32_t, std::shared_ptr<Window>> windows;  // ordered by serial: creation order
  uint32_t next_serial = 1;
};

WindowTable& table() {
  static WindowTable* t = new WindowTable;  // outlives every static destructor
  return *t;
}

uint32_t serial_of(HWND hwnd) { return (uint32_t)((uintptr_t)hwnd & 0xFFFFFFFFu); }

HWND make_handle(uint32_t serial) { return (HWND)(((uintptr_t)(uint32_t)getpid() << 32) | serial); }

}  // namespace

bool is_local_handle(HWND hwnd) { return hwnd != nullptr && ipc::owner_pid(hwnd) == getpid() && serial_of(hwnd) != 0; }

std::shared_ptr<Window> find_window(HWND hwnd) {
  if (!is_local_handle(hwnd)) return nullptr;
  WindowTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.windows.find(serial_of(hwnd));
  return it == t.windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> find_window_or_fail(HWND hwnd) {
  auto window = find_window(hwnd);
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

std::vector<std::shared_ptr<Window>> all_windows() {
  WindowTable& t = table();
  std::lock_guard lock(t.mutex);
  std::vector<std::shared_ptr<Window>> out;
  out.reserve(t.windows.size());
  for (const auto& [serial, window] : t.windows) out.push_back(window);
  return out;
}

LRESULT call_window_proc(const std::shared_ptr<Window>& window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!window || !window->proc) return 0;
  return window->proc(window->hwnd, msg, wparam, lparam);
}

namespace {

void remove_from_table(const std::shared_ptr<Window>& window) {
  if (auto parent = find_window(window->parent)) std::erase(parent->children, window->hwnd);
  WindowTable& t = table();
  std::lock_guard lock(t.mutex);
  t.windows.erase(serial_of(window->hwnd));
}

// WM_DESTROY goes to a window before its children are destroyed, and
// WM_NCDESTROY after them: the window can still reach its controls while it
// cleans up.
void destroy_tree(const std::shared_ptr<Window>& window) {
  window->destroying = true;
  if (window->registered_remote) {
    // Gone for other processes first, so no one finds a window that is dying.
    ipc::unregister_window(window->hwnd);
    window->registered_remote = false;
  }
  HWND focus = GetFocus();
  for (auto w = find_window(focus); w; w = find_window(w->parent)) {
    if (w == window) {
      SetFocus(nullptr);
      break;
    }
  }
  call_window_proc(window, WM_DESTROY, 0, 0);
  std::vector<HWND> children = window->children;
  for (HWND child : children) {
    auto c = find_window(child);
    if (c && !c->destroying) destroy_tree(c);
  }
  call_window_proc(window, WM_NCDESTROY, 0, 0);
  remove_from_table(window);
}

}  // namespace
}  // namespace platform::wm

using namespace platform::wm;
namespace ipc = platform::ipc;

HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y, int nWidth,
                     int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  auto cls = find_class(lpClassName);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  std::shared_ptr<Window> parent;
  if (hWndParent != nullptr) {
    parent = find_window_or_fail(hWndParent);
    if (!parent) return nullptr;
  } else if (dwStyle & WS_CHILD) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // a child needs a parent
    return nullptr;
  }

  auto window = std::make_shared<Window>();
  window->cls = cls;
  window->proc = cls->proc;
  window->instance = hInstance;
  window->text = lpWindowName ? lpWindowName : "";
  window->style = dwStyle;
  window->ex_style = dwExStyle;
  window->x = X == CW_USEDEFAULT ? 0 : X;
  window->y = Y == CW_USEDEFAULT ? 0 : Y;
  window->cx = nWidth == CW_USEDEFAULT ? 0 : nWidth;
  window->cy = nHeight == CW_USEDEFAULT ? 0 : nHeight;
  if (dwStyle & WS_CHILD) {
    window->parent = hWndParent;
    window->id = (int)(intptr_t)hMenu;
  } else {
    window->owner = hWndParent;
  }
  window->queue = current_queue();
  if (cls->make_extra) window->extra = cls->make_extra();
  {
    WindowTable& t = table();
    std::lock_guard lock(t.mutex);
    if (t.next_serial == 0) {  // 2^32 windows: serials are never reused
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    window->hwnd = make_handle(t.next_serial++);
    t.windows.emplace(serial_of(window->hwnd), window);
  }
  // Only children are destroyed with their parent. A window owned by another
  // (a box over the controller) stays until it is closed itself: on Windows
  // it would vanish with its owner, but a question shown to the user should
  // not disappear unanswered.
  if (parent && (dwStyle & WS_CHILD)) parent->children.push_back(window->hwnd);

  CREATESTRUCTA cs{};
  cs.lpCreateParams = lpParam;
  cs.hInstance = hInstance;
  cs.hMenu = hMenu;
  cs.hwndParent = hWndParent;
  cs.cy = window->cy;
  cs.cx = window->cx;
  cs.y = window->y;
  cs.x = window->x;
  cs.style = (LONG)dwStyle;
  cs.lpszName = lpWindowName;
  cs.lpszClass = lpClassName;
  cs.dwExStyle = dwExStyle;

  if (!call_window_proc(window, WM_NCCREATE, 0, (LPARAM)&cs)) {
    window->destroying = true;
    call_window_proc(window, WM_NCDESTROY, 0, 0);
    remove_from_table(window);
    return nullptr;
  }
  if (call_window_proc(window, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    if (find_window(window->hwnd) && !window->destroying) destroy_tree(window);
    return nullptr;
  }
  if (!find_window(window->hwnd)) return nullptr;  // the procedure destroyed it itself
  if (window->is_top_level()) {
    ipc::register_window(window->hwnd, cls->name.c_str(), window->text.c_str());
    window->registered_remote = true;
  }
  return window->hwnd;
}

BOOL DestroyWindow(HWND hWnd) {
  auto window = find_window_or_fail(hWnd);
  if (!window) return FALSE;
  if (!window->destroying) destroy_tree(window);
  if (auto parent = find_window(window->parent)) view_changed(parent->hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hWnd) { return find_window(hWnd) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND hWnd) {
  for (auto w = find_window(hWnd); w; w = find_window(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (w->parent == nullptr) return TRUE;
  }
  return FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  auto window = find_window_or_fail(hWnd);
  if (!window) return FALSE;
  BOOL was_visible = (window->style & WS_VISIBLE) ? TRUE : FALSE;
  if (nCmdShow == SW_HIDE) {
    window->style &= ~WS_VISIBLE;
  } else {
    window->style |= WS_VISIBLE;
  }
  if (((window->style & WS_VISIBLE) != 0) != (was_visible != 0)) view_changed(hWnd);
  return was_visible;
}

BOOL UpdateWindow(HWND hWnd) { return find_window_or_fail(hWnd) ? TRUE : FALSE; }
