// Starting the setup program in the working folder and waiting for it.
#include "payload/payload.h"
#include "ui/ui.h"

// A launch that cannot be made is reported and ends in a restart request,
// which the controller handles after the sequence has cleaned up.
static void FailLaunch(HWND window, LPCSTR text) {
  MessageBoxA(window, text, "Setup", MB_OK | MB_ICONERROR | MB_TASKMODAL);
  PostMessageA(window, WM_EXTRACTOR_RESTART, 0, 0);
}

void LaunchSetupProgram(HWND window) {
  if (g_extractor.setupEntry == NULL) {
    FailLaunch(window, "An error occured in installing the application");
    return;
  }

  CHAR setupPath[MAX_PATH];
  if (!BuildEntryPath(g_extractor.setupEntry, setupPath, kEntryFinalPath)) {
    FailLaunch(window, "Unable to start installation");
    return;
  }

  SHELLEXECUTEINFOA execute;
  BYTE* bytes = (BYTE*)&execute;
  for (SIZE_T i = 0; i < sizeof(execute); ++i) bytes[i] = 0;
  execute.cbSize = sizeof(SHELLEXECUTEINFOA);
  execute.fMask = SEE_MASK_NOCLOSEPROCESS;
  execute.hwnd = window;
  execute.lpVerb = NULL;
  execute.lpFile = setupPath;
  execute.lpParameters = g_extractor.workingFolder;  // unquoted, as the setup program expects
  execute.lpDirectory = g_extractor.workingFolder;
  execute.nShow = SW_SHOW;
  if (!ShellExecuteExA(&execute)) {
    FailLaunch(window, "Failed to install application");
    return;
  }

  // Nothing to wait for when the shell handed back no process.
  if (execute.hProcess == NULL) return;
  WaitForSingleObject(execute.hProcess, INFINITE);
  CloseHandle(execute.hProcess);
}
