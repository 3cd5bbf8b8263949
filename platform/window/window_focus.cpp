// Keyboard focus and FindWindowA.
#include "ipc/ipc.h"
#include "text/names.h"
#include "window_internal.h"

using namespace platform::wm;
namespace ipc = platform::ipc;

namespace {

// One focus per thread, as each thread has its own input state on Windows.
thread_local HWND t_focus = nullptr;

bool class_matches(const std::shared_ptr<Window>& window, LPCSTR class_name) {
  if (class_name == nullptr) return true;
  if (IS_INTRESOURCE(class_name)) return window->cls->atom == (ATOM)(UINT_PTR)class_name;
  return text::names_equal(window->cls->name, class_name);
}

}  // namespace

HWND GetFocus(void) {
  if (t_focus && !find_window(t_focus)) t_focus = nullptr;
  return t_focus;
}

HWND SetFocus(HWND hWnd) {
  if (hWnd != nullptr && !find_window_or_fail(hWnd)) return nullptr;
  HWND previous = GetFocus();
  if (previous == hWnd) return previous;
  t_focus = hWnd;
  if (previous) SendMessageA(previous, WM_KILLFOCUS, (WPARAM)hWnd, 0);
  if (hWnd) SendMessageA(hWnd, WM_SETFOCUS, (WPARAM)previous, 0);
  focus_changed(previous, hWnd);
  return previous;
}

HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  for (const auto& window : all_windows()) {
    if (!window->is_top_level() || window->destroying) continue;
    if (!class_matches(window, lpClassName)) continue;
    // Titles compare as they do for other processes' windows.
    if (lpWindowName != nullptr && !text::names_equal(window->text, lpWindowName)) continue;
    return window->hwnd;
  }
  if (lpClassName != nullptr && IS_INTRESOURCE(lpClassName)) return nullptr;  // atoms are per process
  return ipc::find_remote_window(lpClassName, lpWindowName);
}
