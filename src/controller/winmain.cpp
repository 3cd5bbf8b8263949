// The program's entry: register the controller's class, create its hidden
// window and run the message loop that drives the installation.
#include "controller/controller.h"
#include "resource.h"

static const CHAR kMissingPayloadText[] =
    "Could not find the installation files. You may have an invalid installation. Please download the "
    "software again. Thankyou";

// The instance is stored before any window exists because WM_CREATE, handled inside
// CreateWindowExA, looks up the payload resources through it. Returns the class atom, or 0 on
// failure.
int RegisterExtractorClass(HINSTANCE instance) {
  g_extractor.instance = instance;

  WNDCLASSA windowClass;
  windowClass.style = 0;
  windowClass.lpfnWndProc = ExtractorWndProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_EXTRACTOR));
  windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
  windowClass.hbrBackground = NULL;
  windowClass.lpszMenuName = NULL;
  windowClass.lpszClassName = EXTRACTOR_CLASS_NAME;
  return (int)(WORD)RegisterClassA(&windowClass);
}

// The payload is loaded and validated during the CreateWindowExA call: OnCreate answers -1 when a
// step fails, and the window comes back NULL. WinMain then shows the missing-payload message.
int CreateExtractorWindow(HINSTANCE instance) {
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, EXTRACTOR_CLASS_NAME, EXTRACTOR_WINDOW_NAME, WS_POPUP | WS_THICKFRAME,
                                0, 0, 150, 150, NULL, NULL, instance, NULL);
  if (window == NULL) return 0;
  ShowWindow(window, SW_HIDE);
  UpdateWindow(window);
  return 1;
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
  if (RegisterExtractorClass(hInstance) == 0) return 0;

  if (CreateExtractorWindow(hInstance) == 0) {
    MessageBoxA(NULL, kMissingPayloadText, "Setup", MB_OK | MB_TASKMODAL | MB_ICONERROR);
    return 0;
  }

  MSG message;
  // WM_EXTRACTOR_START, posted during creation, waits in the queue until this loop dispatches it.
  // Destroying the window posts the quit message, for which GetMessageA returns 0.
  while (GetMessageA(&message, NULL, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
