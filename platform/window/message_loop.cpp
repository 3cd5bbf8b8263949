// The thread's message loop calls: posting, retrieving, dispatching, sending
// and the quit request.
//
// Order: posts are delivered in the order they were posted. A quit request
// (PostQuitMessage) takes its place among them: GetMessageA returns 0 once
// every post queued before the request has been retrieved; posts made after
// it stay queued for a later loop and never delay it. Modal loops leave a
// pending quit request in place, so a message box shown after PostQuitMessage
// stays up until it is answered and the caller's loop ends afterwards.
#include <unistd.h>

#include "ipc/ipc.h"
#include "window/window_internal.h"

using namespace platform::wm;
namespace ipc = platform::ipc;

namespace {

bool valid_filter_window(HWND hWnd) {
  return hWnd == nullptr || hWnd == (HWND)(intptr_t)-1 || find_window(hWnd) != nullptr;
}

}  // namespace

// Waits for the next message of the thread that matches the filter. Returns
// 0 for WM_QUIT, -1 (ERROR_INVALID_WINDOW_HANDLE) when the filter names a
// window that is not (or no longer) one of this process, else non-zero.
BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (lpMsg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto queue = current_queue();
  MessageFilter filter{hWnd, wMsgFilterMin, wMsgFilterMax};
  for (;;) {
    if (!valid_filter_window(hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    if (auto msg = queue->take(filter, true, QuitHandling::Deliver)) {
      *lpMsg = *msg;
      return msg->message == WM_QUIT ? 0 : 1;
    }
    wait_for_events(WaitSources{queue.get(), false, nullptr, -1});
  }
}

// The next matching message without waiting; PM_REMOVE takes it off the
// queue. Posts from other processes that have arrived are queued first.
BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (lpMsg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (ipc::socket_fd() >= 0) ipc::drain();
  auto queue = current_queue();
  MessageFilter filter{hWnd, wMsgFilterMin, wMsgFilterMax};
  auto msg = queue->take(filter, (wRemoveMsg & PM_REMOVE) != 0, QuitHandling::Deliver);
  if (!msg) return FALSE;
  *lpMsg = *msg;
  return TRUE;
}

// There are no keyboard messages to translate on this platform: FALSE.
BOOL TranslateMessage(const MSG* lpMsg) { return FALSE; }

// Calls the procedure of the message's window. Messages for windows that are
// gone, thread messages and WM_QUIT are dropped (0).
LRESULT DispatchMessageA(const MSG* lpMsg) {
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr || lpMsg->message == WM_QUIT) return 0;
  auto window = find_window(lpMsg->hwnd);
  if (!window) return 0;
  return call_window_proc(window, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

// Queues a message for a window (NULL: the calling thread). A window of
// another process is reached through its IPC socket. Before every local post
// the socket is drained, so that a post another process made earlier is
// delivered first.
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd != nullptr && ipc::owner_pid(hWnd) != getpid()) return ipc::post_remote(hWnd, Msg, wParam, lParam);
  ipc::drain();
  if (hWnd == nullptr) {
    current_queue()->post(nullptr, Msg, wParam, lParam);
    return TRUE;
  }
  auto window = find_window_or_fail(hWnd);
  if (!window) return FALSE;
  window->queue->post(hWnd, Msg, wParam, lParam);
  return TRUE;
}

// Calls the window procedure directly and returns its result. Windows of
// other processes cannot be sent to on this platform: 0 with
// ERROR_INVALID_WINDOW_HANDLE, as for any unknown window.
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto window = find_window_or_fail(hWnd);
  if (!window) return 0;
  return call_window_proc(window, Msg, wParam, lParam);
}

// Requests the end of the calling thread's message loop (see the order above).
void PostQuitMessage(int nExitCode) { current_queue()->request_quit(nExitCode); }

namespace platform::wm {

// A post from another process: queued like a local one if the window still
// exists here, dropped otherwise.
void deliver_remote_post(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto window = find_window(hwnd);
  if (!window) return;
  window->queue->post(hwnd, msg, wparam, lparam);
}

}  // namespace platform::wm
