// What the window manager tells a top-level window of changes to what it
// shows: an open dialog redraws its view.
#include "window_internal.h"

namespace platform::wm {
namespace {

std::shared_ptr<Window> top_level_of(HWND hwnd) {
  auto window = find_window(hwnd);
  while (window && window->parent) window = find_window(window->parent);
  return window;
}

void tell(const std::shared_ptr<Window>& top) {
  // A window being torn down shows nothing any more.
  if (top && !top->destroying && top->extra) top->extra->shown_changed(top->hwnd);
}

}  // namespace

void view_changed(HWND hwnd) { tell(top_level_of(hwnd)); }

void focus_changed(HWND from, HWND to) {
  auto a = top_level_of(from);
  auto b = top_level_of(to);
  tell(a);
  if (b != a) tell(b);
}

}  // namespace platform::wm
