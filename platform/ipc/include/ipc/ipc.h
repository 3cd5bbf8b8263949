// Messages between processes of one user. Each process with top-level windows
// owns one socket in a private per-user directory and registers its windows
// there by class and title; FindWindowA looks other processes' windows up and
// PostMessageA to a window of another process goes over that socket.
//
// Window handles are unique across processes: the high 32 bits of an HWND are
// the owning process's pid, the low 32 bits its serial within that process.
#pragma once

#include <sys/types.h>

#include <vector>

#include "win32.h"

namespace platform::ipc {

inline pid_t owner_pid(HWND hwnd) { return (pid_t)(((uintptr_t)hwnd) >> 32); }

// Called by the window manager when a top-level window appears or goes, or is renamed.
void register_window(HWND hwnd, const char* class_name, const char* title);
void unregister_window(HWND hwnd);

// A window of another live process of this user with this class and title
// (either may be null: matches any; both compare without regard to ASCII
// case, as FindWindow does); NULL when none. Stale entries of dead processes
// are skipped and removed. When the per-user directory is not a private
// directory of this user, nothing is found and the last error is
// ERROR_ACCESS_DENIED. The newest matching window wins.
HWND find_remote_window(const char* class_name, const char* title);

// Sends a posted message to a window of another process. FALSE when that
// process is gone or unreachable (ERROR_INVALID_WINDOW_HANDLE), when the
// directory is refused (ERROR_ACCESS_DENIED), or when the receiver's queue
// stays full for about a second (ERROR_TIMEOUT). TRUE does not prove the
// window still exists: the receiver drops posts to windows it no longer has.
BOOL post_remote(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// The socket to poll for posts from other processes; -1 when this process has
// no registered windows.
int socket_fd();

// A post another process made to one of this process's windows.
struct ReceivedPost {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// Takes every datagram that has arrived off the socket, checking each
// sender's uid (garbage is dropped), and returns the posts in arrival order.
// The window manager queues them: IPC knows nothing of windows or queues.
std::vector<ReceivedPost> drain();

}  // namespace platform::ipc
