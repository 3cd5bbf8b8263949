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

// The calling thread's last error code; each thread has its own.
DWORD GetLastError(void);
// Sets the calling thread's last error code.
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

// The running module for NULL; there is no other module to name.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// The module's resources are the .RES image appended to /proc/self/exe,
// mapped read-only once and checked against its trailer (lib/res/FORMAT.md).
// Finds a resource by name and type, each an ordinal (MAKEINTRESOURCEA or
// "#n") or a case-insensitive string. Language 2057 is preferred, then
// neutral, then any. Without an intact image every lookup fails.
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
// The resource's data, in place in the module's mapping: no copy is made.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
// Resources live as long as the module: locking is the identity.
LPVOID LockResource(HGLOBAL hResData);
// Nothing to release; the call is counted so that release paths can be checked.
BOOL FreeResource(HGLOBAL hResData);
// The resource's size in bytes; 0 for a handle that is not a resource.
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

// ---- heap and strings -------------------------------------------------------
#define GMEM_FIXED 0x0000
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// A block of dwBytes from the heap; GMEM_ZEROINIT zero-fills it. Every block
// is fixed, so the handle is the block's address (GMEM_MOVEABLE is treated
// as fixed as well). A zero-byte request still yields a distinct block.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Frees a block from GlobalAlloc; NULL on success (NULL is accepted too).
HGLOBAL GlobalFree(HGLOBAL hMem);
// Copies lpString2 to lpString1 and returns lpString1; NULL when either is NULL.
LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
// Appends lpString2 to lpString1 and returns lpString1; NULL when either is NULL.
LPSTR lstrcatA(LPSTR lpString1, LPCSTR lpString2);
// The length in bytes without the NUL; 0 for NULL.
int lstrlenA(LPCSTR lpString);

// ---- temporary names and time -----------------------------------------------
#define MAX_PATH 260

// Every file call maps '\' in a path to '/'.
// The temporary directory with a trailing '/': $TMPDIR if it is a directory,
// else /tmp, else /var/tmp; a directory mounted noexec is passed over, and so
// is one owned by another user than us or root, or writable by group or
// others without the sticky bit. When the buffer is too small, nothing is written and the length needed
// (including the NUL) is returned. 0 with ERROR_PATH_NOT_FOUND when no
// candidate qualifies.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// With a non-zero uUnique, only composes <dir><pfx><HEX>.TMP (upper-case hex
// of uUnique's low 16 bits, "0" when they are zero), creates nothing and
// returns uUnique. With 0, tries numbers from the tick count upwards until it
// creates a new empty file (mode 0600) and returns that number. A name that
// would not fit MAX_PATH gives 0 with ERROR_FILENAME_EXCED_RANGE.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);
// Milliseconds from CLOCK_MONOTONIC (time since boot on Linux), truncated to
// 32 bits so it wraps after about 49.7 days as on Windows.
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

// Creates a folder private to the user: mode exactly 0700 whatever the umask.
// Fails with ERROR_ALREADY_EXISTS when anything exists under the name, a
// symbolic link included, even one that points nowhere (mkdir never follows
// a final link). lpSecurityAttributes is ignored. After a termination signal
// it fails with ERROR_OPERATION_ABORTED. The folder stays open, and later
// calls for names inside it go through that descriptor: they are refused
// (ERROR_ACCESS_DENIED) once the path no longer leads to the folder made.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Removes an empty folder (ERROR_DIR_NOT_EMPTY otherwise); a link to a folder
// is not followed. A folder this process made is removed even when it has
// been renamed away inside its directory.
BOOL RemoveDirectoryA(LPCSTR lpPathName);
// Deletes a file (a link itself, not its target). A folder is refused with
// ERROR_ACCESS_DENIED, as on Windows.
BOOL DeleteFileA(LPCSTR lpFileName);

// The HFILE of the _l* calls is the file's descriptor.
// Creates a file, or empties an existing one, open for reading and writing.
// iAttribute 1 (read-only) gives mode 0444, anything else 0644 (less the
// umask); hidden and system have no Linux meaning. After a termination signal
// it fails with ERROR_OPERATION_ABORTED, so an extraction stops at its next
// entry.
HFILE _lcreat(LPCSTR lpPathName, int iAttribute);
// Opens an existing file from its start: OF_READ, OF_WRITE or OF_READWRITE,
// with a sharing mode kept through flock(2): OF_SHARE_EXCLUSIVE and
// OF_SHARE_DENY_READ take an exclusive lock, OF_SHARE_DENY_WRITE a shared one
// (an exclusive one when opening for writing), OF_SHARE_DENY_NONE and
// compatibility mode none. A conflicting lock gives ERROR_SHARING_VIOLATION.
HFILE _lopen(LPCSTR lpPathName, int iReadWrite);
// Reads up to uBytes, stopping early only at the end of the file; the count
// read, or HFILE_ERROR.
UINT _lread(HFILE hFile, LPVOID lpBuffer, UINT uBytes);
// Writes uBytes, going on after short writes. When the disk fills part way,
// the bytes written are returned (fewer than asked) with the last error set;
// HFILE_ERROR when nothing could be written.
UINT _lwrite(HFILE hFile, LPCCH lpBuffer, UINT uBytes);
// Closes the file; 0, or HFILE_ERROR for a value that is not an open file.
HFILE _lclose(HFILE hFile);

// Opens or creates a file. dwCreationDisposition: CREATE_NEW, CREATE_ALWAYS,
// OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING. Sharing is kept through
// flock(2) (see _lopen): denying reads or, for a writer, writes takes an
// exclusive lock; a reader that denies writes a shared one. Opening an
// existing file with CREATE_ALWAYS or OPEN_ALWAYS succeeds with last error
// ERROR_ALREADY_EXISTS. Attributes, security and the template are ignored.
// After a termination signal, dispositions that may create fail with
// ERROR_OPERATION_ABORTED.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
// Reads until nNumberOfBytesToRead bytes or the end of the file; the count is
// reported also when an error stops the read. Overlapped I/O is not offered.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
// Writes all nNumberOfBytesToWrite bytes; FALSE (ERROR_DISK_FULL and the like)
// when fewer could be written, with the count written reported.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// The file's size: the low 32 bits returned, the high 32 bits through
// lpFileSizeHigh when given. INVALID_FILE_SIZE with the last error on failure;
// a genuine size whose low word is 0xFFFFFFFF leaves ERROR_SUCCESS.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Closes any kernel object handle (file, process, token). The current-process
// pseudo handle is accepted and left alone, as on Windows. Closing a process
// handle never kills the child; one still running is reaped later.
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

// Reports Windows NT 10.0 (platform id 2). dwOSVersionInfoSize must hold at
// least the 148 bytes of OSVERSIONINFOA; only those are written.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

// ---- processes and waiting --------------------------------------------------
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259

// The pseudo handle (HANDLE)-1 that stands for the calling process.
HANDLE GetCurrentProcess(void);
// Waits for a process handle to be signalled, that is for the process to
// end. On Linux the wait handles no window message and is not ended by
// SIGINT/SIGTERM/SIGHUP. Only process handles can be waited for.
// A pidfd is polled (waitpid in 5 ms steps without pidfds); the desktop
// backend's toolkit goes on serving its own requests (accessibility) in the
// same poll, showing and reporting nothing.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// STILL_ACTIVE while the process runs; then its exit status, or 128 plus the
// signal number that ended it. The current-process pseudo handle is running.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Suspends the thread for at least dwMilliseconds; a signal does not cut it
// short. INFINITE sleeps for good.
void Sleep(DWORD dwMilliseconds);
