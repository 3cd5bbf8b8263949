// ADVAPI32: the process token and its privileges.
#pragma once

#include "win32/types.h"

#define TOKEN_ADJUST_PRIVILEGES 0x0020
#define TOKEN_QUERY 0x0008
#define SE_PRIVILEGE_ENABLED 0x00000002
#define SE_SHUTDOWN_NAME "SeShutdownPrivilege"

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
typedef LUID* PLUID;

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
typedef TOKEN_PRIVILEGES* PTOKEN_PRIVILEGES;

// Opens this process's token. Only GetCurrentProcess()'s pseudo handle has a
// token here; a child's handle cannot be opened (ERROR_ACCESS_DENIED).
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// Only the local system (NULL or "") and only "SeShutdownPrivilege" (any
// case) are known; other names fail with ERROR_NO_SUCH_PRIVILEGE.
BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);
// Enables or disables privileges of the token (TOKEN_ADJUST_PRIVILEGES
// needed). A privilege the user does not hold stays disabled and the call
// still succeeds, with the last error ERROR_NOT_ALL_ASSIGNED. On Linux the
// shutdown privilege is held when systemd-logind's CanReboot says "yes" or
// "challenge" or the process has CAP_SYS_BOOT; no other privilege exists.
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength);
