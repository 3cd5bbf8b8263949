// KERNEL32: errors, start-up, module resources, heap and strings, temporary
// names and time, files and folders, version, waiting on objects.
#pragma once

#include "win32/types.h"

// ---- last error -------------------------------------------------------------
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_WRITE_PROTECT 19
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_HANDLE_EOF 38
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_DISK_FULL 112
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_BUSY 170
#define ERROR_ALREADY_EXISTS 183
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_OPERATION_ABORTED 995
#define ERROR_NO_TOKEN 1008
#define ERROR_NOT_ALL_ASSIGNED 1300
#define ERROR_NO_SUCH_PRIVILEGE 1313
#define ERROR_PRIVILEGE_NOT_HELD 1314
#define ERROR_CANNOT_FIND_WND_CLASS 1407
#define ERROR_CLASS_ALREADY_EXISTS 1410
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_TIMEOUT 1460
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814
#define ERROR_CANT_RESOLVE_FILENAME 1921
#define ERROR_SHUTDOWN_IN_PROGRESS 1115
#define ERROR_NOT_READY 21

// Per thread. The layer converts errno to these codes in one place
// (platform/kernel/last_error.cpp); codes not listed here are not produced.
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

// ---- start-up ---------------------------------------------------------------
// The program's entry, called by the layer's main with the running module.
// lpCmdLine is argv[1..] quoted so that the Windows splitting rules give the
// same arguments back; the result is the exit status. SIGINT, SIGTERM and
// SIGHUP are caught, not fatal: open dialogs and boxes close as by their close
// box, and calls that would create files fail with ERROR_OPERATION_ABORTED.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

// ---- module resources -------------------------------------------------------
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)

// NULL: the running module; there is no other.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// Reads the .RES image appended to the executable (/proc/self/exe, mapped
// read-only once; trailer and checksum in lib/res/FORMAT.md). Ids are ordinals
// (MAKEINTRESOURCEA, "#n") or names compared without regard to ASCII case;
// language 2057 first, then neutral, then any. A missing, cut or corrupted
// image means no resources: every lookup fails.
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
// LoadResource/LockResource: a pointer into that mapping, no copy, valid for
// the life of the process; FreeResource releases nothing.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
BOOL FreeResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

// ---- heap and strings -------------------------------------------------------
#define GMEM_FIXED 0x0000
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// The C heap: every block is fixed (the handle is its address);
// GMEM_ZEROINIT zero-fills. The string calls give NULL or 0 for NULL arguments.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
HGLOBAL GlobalFree(HGLOBAL hMem);
LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
LPSTR lstrcatA(LPSTR lpString1, LPCSTR lpString2);
int lstrlenA(LPCSTR lpString);

// ---- temporary names and time -----------------------------------------------
#define MAX_PATH 260

// Every file call maps '\' in a path to '/'.
// $TMPDIR, else /tmp, else /var/tmp, made absolute, with one trailing '/'. A
// candidate that is not a folder, is mounted noexec or holds a '\' is skipped.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// <dir><prefix><HEX>.TMP, HEX the upper-case hex of the number's low 16 bits
// ("0" for zero). A non-zero number only composes the name; zero tries numbers
// from the tick count on until it creates a new empty file (mode 0600). A
// name longer than MAX_PATH fails.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);
// Milliseconds of CLOCK_MONOTONIC, 32 bits, wrapping as on Windows.
DWORD GetTickCount(void);

// ---- files and folders ------------------------------------------------------
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define HFILE_ERROR ((HFILE)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_NORMAL 0x00000080

// OpenFile/_lopen/LZOpenFile modes.
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_COMPAT 0x0000
#define OF_SHARE_EXCLUSIVE 0x0010
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_READ 0x0030
#define OF_SHARE_DENY_NONE 0x0040
#define OF_CREATE 0x1000
#define OF_EXIST 0x4000

// Mode exactly 0700 whatever the umask; fails when anything exists under the
// name, a link included (never followed). The attributes are ignored.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Only an empty folder (ERROR_DIR_NOT_EMPTY); a link is not followed.
BOOL RemoveDirectoryA(LPCSTR lpPathName);
// Removes a file or a link itself, never its target; a folder is refused
// (ERROR_ACCESS_DENIED).
BOOL DeleteFileA(LPCSTR lpFileName);

// The HFILE is the file's descriptor. _lcreat makes mode 0644 (0444 with
// FILE_ATTRIBUTE_READONLY) less the umask. OF_SHARE_* modes become advisory
// flock(2) locks (exclusive to deny reads, or for a writer denying writes;
// shared for a reader denying writes); a conflict is ERROR_SHARING_VIOLATION.
HFILE _lcreat(LPCSTR lpPathName, int iAttribute);
HFILE _lopen(LPCSTR lpPathName, int iReadWrite);
UINT _lread(HFILE hFile, LPVOID lpBuffer, UINT uBytes);
UINT _lwrite(HFILE hFile, LPCCH lpBuffer, UINT uBytes);
HFILE _lclose(HFILE hFile);

// open/read/write/fstat/close. The five dispositions are honoured; sharing
// modes become flock(2) locks as for _lopen. No overlapped I/O. A short write
// fails with ERROR_DISK_FULL.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Files, processes (never kills the child) and tokens; GetCurrentProcess()
// is accepted and does nothing.
BOOL CloseHandle(HANDLE hObject);

// ---- version ----------------------------------------------------------------
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");

// Windows NT 10.0, platform id VER_PLATFORM_WIN32_NT.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

// ---- processes and waiting --------------------------------------------------
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259

// (HANDLE)-1, a pseudo handle as on Windows.
HANDLE GetCurrentProcess(void);
// Process handles only: a pidfd is polled (waitpid in 5 ms steps without
// pidfds); signals never cut the wait short. The exit code is the exit status,
// or 128 plus the signal that ended the process; STILL_ACTIVE while it runs.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// At least the time asked; signals do not cut it short.
void Sleep(DWORD dwMilliseconds);
