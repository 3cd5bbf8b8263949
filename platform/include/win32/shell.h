// SHELL32: starting a program.
#pragma once

#include "win32/types.h"

#define SEE_MASK_NOCLOSEPROCESS 0x00000040u
#define SEE_MASK_FLAG_NO_UI 0x00000400u

// hInstApp after ShellExecuteExA: above 32 on success, else one of these.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

// The verb has no meaning for the file (only the default verb, "open", has).
#define ERROR_NO_ASSOCIATION 1155

struct SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};
typedef SHELLEXECUTEINFOA* LPSHELLEXECUTEINFOA;

// cbSize is sizeof(SHELLEXECUTEINFOA) or 60, the 32-bit size. Only the default
// verb (NULL, "" or "open"; else ERROR_NO_ASSOCIATION). lpFile must be an ELF,
// started from the very file checked (its owner's execute bit added if
// missing), or a #! script with an absolute interpreter; anything else is
// ERROR_BAD_EXE_FORMAT. No shell: lpParameters splits by the Windows
// command-line rules; lpDirectory is the working directory. An exec that fails
// is FALSE, not a process that dies. The child gets the caller's standard
// descriptors and environment, nothing else open, default signal handling.
// In a folder CreateDirectoryA made, lpFile must be a file the layer wrote
// there and the folder must still be where its path leads (else
// ERROR_ACCESS_DENIED); the program is started from the file inspected, never
// reopened by name (a script's interpreter is given /dev/fd/N), and such an
// lpDirectory is entered by its descriptor.
// With SEE_MASK_NOCLOSEPROCESS the terminal is the child's until its end is
// seen or hProcess is closed; without it the child runs detached.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* pExecInfo);
