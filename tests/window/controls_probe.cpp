// A program on the layer that makes the standard controls with
// CreateWindowExA and calls no dialog function, so nothing of the dialog
// manager is linked in for its own sake: its classes must be there anyway.
// Exit code: the number of classes CreateWindowExA could not find.
#include <initializer_list>

#include "win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = instance;
  wc.lpszClassName = "ControlsProbe";
  if (!RegisterClassA(&wc)) return 100;
  HWND parent = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
  if (!parent) return 101;
  int missing = 0;
  for (const char* cls : {"BUTTON", "EDIT", "STATIC", "#32770"}) {
    DWORD style = cls[0] == '#' ? WS_POPUP : WS_CHILD;
    if (!CreateWindowExA(0, cls, "", style, 0, 0, 1, 1, parent, nullptr, instance, nullptr)) ++missing;
  }
  return missing;
}
