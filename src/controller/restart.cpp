// Restarting the system. Windows NT needs the shutdown privilege enabled in
// the process's token first; nothing here is reported when a step fails.
#include "controller/controller.h"

BOOL IsWindowsNT() {
  OSVERSIONINFOA version;
  version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  if (!GetVersionExA(&version)) return FALSE;
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// FALSE when the privilege could not be asked for; TRUE also when it was
// asked for but is not held: the restart request then fails on its own.
static BOOL EnableShutdownPrivilege() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return FALSE;

  TOKEN_PRIVILEGES privileges;
  // Without the privilege's identifier there is nothing meaningful to enable.
  if (!LookupPrivilegeValueA(NULL, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
    CloseHandle(token);
    return FALSE;
  }
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;

  BOOL adjusted = AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL);
  CloseHandle(token);
  return adjusted;
}

void RestartWindows() {
  if (IsWindowsNT() && !EnableShutdownPrivilege()) return;
  ExitWindowsEx(EWX_REBOOT, 0);
}
