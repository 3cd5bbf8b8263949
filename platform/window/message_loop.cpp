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
#include "kernel/event_wait.h"
#include "window_internal.h"

using namespace platform::wm;
namespace ipc = platform::ipc;

namespace {

bool valid_filter_window(HWND hWnd) {
  return hWnd == nullptr || hWnd == (HWND)(intptr_t)-1 || find_window(hWnd) != nullptr;
}

}  // namespace

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (lpMsg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto queue = current_queue();
  MessageFilter filter{hWnd, wMsgFilterMin, wMsgFilterMax};
  MessageEvents messages(*queue);
  platform::EventWait wait;
  wait.add(messages);
  for (;;) {
    if (!valid_filter_window(hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    if (auto msg = queue->take(filter, true, QuitHandling::Deliver)) {
      *lpMsg = *msg;
      return msg->message == WM_QUIT ? 0 : 1;
    }
    wait.wait();
  }
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (lpMsg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (ipc::socket_fd() >= 0) drain_remote_posts();
  auto queue = current_queue();
  MessageFilter filter{hWnd, wMsgFilterMin, wMsgFilterMax};
  auto msg = queue->take(filter, (wRemoveMsg & PM_REMOVE) != 0, QuitHandling::Deliver);
  if (!msg) return FALSE;
  *lpMsg = *msg;
  return TRUE;
}

BOOL TranslateMessage(const MSG* lpMsg) { return FALSE; }

LRESULT DispatchMessageA(const MSG* lpMsg) {
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr || lpMsg->message == WM_QUIT) return 0;
  auto window = find_window(lpMsg->hwnd);
  if (!window) return 0;
  return call_window_proc(window, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd != nullptr && ipc::owner_pid(hWnd) != getpid()) return ipc::post_remote(hWnd, Msg, wParam, lParam);
  drain_remote_posts();
  if (hWnd == nullptr) {
    current_queue()->post(nullptr, Msg, wParam, lParam);
    return TRUE;
  }
  auto window = find_window_or_fail(hWnd);
  if (!window) return FALSE;
  window->queue->post(hWnd, Msg, wParam, lParam);
  return TRUE;
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto window = find_window_or_fail(hWnd);
  if (!window) return 0;
  return call_window_proc(window, Msg, wParam, lParam);
}

void PostQuitMessage(int nExitCode) { current_queue()->request_quit(nExitCode); }

namespace platform::wm {

void drain_remote_posts() {
  for (const ipc::ReceivedPost& post : ipc::drain()) {
    auto window = find_window(post.hwnd);
    if (!window) continue;
    window->queue->post(post.hwnd, post.message, post.wparam, post.lparam);
  }
}

}  // namespace platform::wm
