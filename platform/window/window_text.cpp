// The default window procedure, window text and position.
#include <algorithm>
#include <cstring>

#include "ipc/ipc.h"
#include "window_internal.h"

using namespace platform::wm;
namespace ipc = platform::ipc;

// SetWindowTextA and GetWindowTextA reach the text through messages, so a window's own procedure
// can answer before this default does. An unknown handle gets 0.
LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto window = find_window(hWnd);
  if (!window) return 0;
  switch (Msg) {
    // CreateWindowExA abandons the window when this answer is zero. WM_CREATE can fall to the
    // default 0, since only -1 fails there.
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    // The low four bits of wParam are masked off before the compare, so 0xF063 still counts as
    // SC_CLOSE (0xF060).
    case WM_SYSCOMMAND:
      // The close box of the caption asks the window to close.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(hWnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_SETTEXT: {
      const char* text = (const char*)lParam;
      window->text = text ? text : "";
      if (window->registered_remote) {
        // A renamed top-level window is found under its new title.
        ipc::register_window(hWnd, window->cls->name.c_str(), window->text.c_str());
      }
      view_changed(hWnd);
      return TRUE;
    }
    case WM_GETTEXT: {
      char* buffer = (char*)lParam;
      size_t capacity = (size_t)wParam;
      if (buffer == nullptr || capacity == 0) return 0;
      // One byte is kept for the terminator: a 10-character text with a capacity of 4 copies 3
      // characters and returns 3.
      size_t count = std::min(window->text.size(), capacity - 1);
      std::memcpy(buffer, window->text.data(), count);
      buffer[count] = '\0';
      return (LRESULT)count;
    }
    case WM_GETTEXTLENGTH: return (LRESULT)window->text.size();
    default: return 0;
  }
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  if (!find_window_or_fail(hWnd)) return FALSE;
  return SendMessageA(hWnd, WM_SETTEXT, 0, (LPARAM)lpString) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  if (lpString == nullptr || nMaxCount <= 0) return 0;
  // Emptied before the lookup, so a bad handle leaves an empty string and not the caller's old
  // bytes.
  lpString[0] = '\0';
  if (!find_window_or_fail(hWnd)) return 0;
  return (int)SendMessageA(hWnd, WM_GETTEXT, (WPARAM)nMaxCount, (LPARAM)lpString);
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  auto window = find_window_or_fail(hWnd);
  if (!window) return FALSE;
  const bool moved = !(uFlags & SWP_NOMOVE), sized = !(uFlags & SWP_NOSIZE);
  if (moved) {
    window->x = X;
    window->y = Y;
  }
  if (sized) {
    window->cx = cx < 0 ? 0 : cx;
    window->cy = cy < 0 ? 0 : cy;
  }
  if (!moved && !sized) return TRUE;
  if (window->extra) window->extra->placed(*window, moved, sized);
  view_changed(hWnd);
  return TRUE;
}
