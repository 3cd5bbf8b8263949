// What only the window manager's own files share.
#pragma once

#include "window/window_manager.h"

namespace platform::wm {

// The focus moved from `from` to `to` (either may be null): the top-level
// windows of both are told.
void focus_changed(HWND from, HWND to);

// Queues the posts that other processes made to this process's windows and
// that have arrived on the IPC socket; posts to windows gone are dropped.
void drain_remote_posts();

}  // namespace platform::wm
