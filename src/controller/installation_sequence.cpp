// The installation sequence and the restart request, the two private
// messages of the controller window.
#include "controller/controller.h"
#include "payload/payload.h"
#include "ui/ui.h"

LRESULT OnExtractorStart(HWND window) {
  // The sequence runs once. The window can be found by other processes, and a
  // second start request would extract over a folder already in use.
  static BOOL started = FALSE;
  if (started) return 0;
  started = TRUE;

  if (!ExtractAllFiles()) {
    DeleteExtractedFiles();
    MessageBoxA(window, "Failed to install temporary files. Installation will stop", "Setup", MB_OK | MB_ICONERROR);
    if (IsWindow(window)) PostMessageA(window, WM_CLOSE, 0, 0);
    return 0;
  }

  // A window destroyed while the dialog was open has taken the extracted
  // files and the payload with it; there is nothing left to start or delete.
  BOOL proceed = ShowReadmeDialog();
  if (!IsWindow(window)) return 0;
  if (proceed) LaunchSetupProgram(window);
  if (!IsWindow(window)) return 0;

  DeleteExtractedFiles();
  PostMessageA(window, WM_CLOSE, 0, 0);
  return 0;
}

LRESULT OnExtractorRestart(HWND window) {
  DeleteExtractedFiles();
  RestartWindows();
  return 0;
}
