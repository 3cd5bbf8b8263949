// A small program on the scripted backend, for the tests of scripted_main:
// two boxes and a window that takes a post while the first one is open.
// Exit code: the post's wParam times ten, plus the second box's answer.
#include "win32.h"

namespace {

WPARAM g_posted = 0;

LRESULT CALLBACK fixture_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_USER + 1) {
    g_posted = wparam;
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = fixture_proc;
  wc.hInstance = instance;
  wc.lpszClassName = "ScriptedFixtureWindow";
  if (!RegisterClassA(&wc)) return 100;
  HWND window = CreateWindowExA(0, wc.lpszClassName, "Scripted Fixture", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                instance, nullptr);
  if (!window) return 101;
  MessageBoxA(nullptr, "First box", "Setup", MB_OK);
  int answer = MessageBoxA(nullptr, "Second box?", "Setup", MB_YESNO);
  DestroyWindow(window);
  return (int)g_posted * 10 + answer;
}
