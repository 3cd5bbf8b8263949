// USER32: window classes, windows, the message queue, message boxes and the
// system restart.
#pragma once

#include "win32/types.h"

// ---- messages ---------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ENDSESSION 0x0016
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_USER 0x0400

#define SC_CLOSE 0xF060

// Error codes of the window manager.
#define ERROR_CLASS_DOES_NOT_EXIST 1411
#define ERROR_CLASS_HAS_WINDOWS 1412
#define ERROR_CONTROL_ID_NOT_FOUND 1421
#define ERROR_NOT_CHILD_WINDOW 1442

// ---- window styles ----------------------------------------------------------
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_EX_TOOLWINDOW 0x00000080u

#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004

#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_ERROR MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_WARNING MAKEINTRESOURCEA(32515)
#define IDI_INFORMATION MAKEINTRESOURCEA(32516)

#ifndef RT_CURSOR
#define RT_CURSOR MAKEINTRESOURCEA(1)
#endif
#ifndef RT_GROUP_CURSOR
#define RT_GROUP_CURSOR MAKEINTRESOURCEA(12)
#endif

#define MAKEINTATOM(i) ((LPSTR)((UINT_PTR)((WORD)(i))))

// ---- classes and windows ----------------------------------------------------
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;

// An in-process window manager. Class and window names compare as Windows
// compares them: ASCII letters without regard to case, other bytes exactly,
// whatever the locale (text/names.h), here and across processes.
//
// Registers an application class. A name taken by an application class fails
// with ERROR_CLASS_ALREADY_EXISTS. A system class name may be reused: the
// application's class then wins for CreateWindowExA.
ATOM RegisterClassA(const WNDCLASSA* lpWndClass);
// Removes an application class. Fails with ERROR_CLASS_HAS_WINDOWS while a
// window of the class exists and ERROR_CLASS_DOES_NOT_EXIST for an unknown
// one. The instance is not compared: the layer runs one module per process.
BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);
// Creates a window of a registered or system class. WM_NCCREATE and
// WM_CREATE reach the window procedure before this returns, each with a
// CREATESTRUCTA; a FALSE from WM_NCCREATE or a -1 from WM_CREATE destroys the
// window again and yields NULL. Top-level windows are made known to other
// processes (FindWindowA) once their creation has succeeded.
HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y, int nWidth,
                     int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
// SW_HIDE clears WS_VISIBLE, every other command sets it. Returns whether the
// window was visible before. Nothing is drawn: a dialog's backend view shows
// the change.
BOOL ShowWindow(HWND hWnd, int nCmdShow);
// Nothing is painted on this platform; TRUE for a live window.
BOOL UpdateWindow(HWND hWnd);
// Destroys a window and its children, children first. A window already
// being destroyed is left to the call that is doing it.
BOOL DestroyWindow(HWND hWnd);
// TRUE for a live window of this process. Windows of other processes are
// reached only through FindWindowA and PostMessageA, so they count as unknown.
BOOL IsWindow(HWND hWnd);
// Visible when the window and every ancestor carry WS_VISIBLE.
BOOL IsWindowVisible(HWND hWnd);
// The default handling: WM_CLOSE destroys the window (SC_CLOSE sends it),
// WM_NCCREATE lets the creation go on, WM_SETTEXT, WM_GETTEXT and
// WM_GETTEXTLENGTH keep the window's text (ANSI bytes up to the first NUL);
// everything else yields 0.
LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// A top-level window by class (name or atom) and title, both compared as
// class names are (see RegisterClassA); either may be NULL to match any.
// This process's windows are searched first, in creation order, then those
// other processes of the same user have registered (processes that are gone
// are skipped): when several match, the one whose process is the caller's
// nearest ancestor wins (a setup program finds the installer that started
// it), then the newest. An atom finds only this process's windows.
HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
// An icon group of the module (FindResourceA with RT_GROUP_ICON), or with a
// NULL instance one of the system's IDI_* icons. NULL when it is missing.
HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
// A cursor group of the module (RT_GROUP_CURSOR), or with a NULL instance one
// of the system's IDC_* cursors such as IDC_ARROW. NULL when it is missing.
HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);

// ---- the message queue ------------------------------------------------------
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// One queue per thread. Posts are delivered in posting order, also those of
// other processes (the IPC socket is drained before every local post).
// GetMessageA waits in one poll on the queue, the IPC socket, the terminal and
// a wake-up descriptor. A quit request takes its
// place among the posts: GetMessageA returns 0 once the posts queued before
// PostQuitMessage are retrieved; later posts stay queued. Modal loops
// (dialogs, boxes) dispatch every message of the thread but leave a pending
// quit request alone. A window receives from other processes only messages
// of WM_USER and above; anything below (WM_CLOSE, WM_DESTROY, WM_QUIT...)
// posted from outside is dropped on arrival, as Windows filters messages
// across privilege boundaries.
// Waits for the next message of the thread that matches the filter. Returns
// 0 for WM_QUIT, -1 (ERROR_INVALID_WINDOW_HANDLE) when the filter names a
// window that is not (or no longer) one of this process, else non-zero.
BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// The next matching message without waiting; PM_REMOVE takes it off the
// queue. Posts from other processes that have arrived are queued first.
BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// There are no keyboard messages to translate on this platform: FALSE.
BOOL TranslateMessage(const MSG* lpMsg);
// Calls the procedure of the message's window. Messages for windows that are
// gone, thread messages and WM_QUIT are dropped (0).
LRESULT DispatchMessageA(const MSG* lpMsg);
// Queues a message for a window (NULL: the calling thread). A window of
// another process is reached through its IPC socket: FALSE when that process
// is gone or unreachable (ERROR_INVALID_WINDOW_HANDLE) or its queue stays full
// for about a second (ERROR_TIMEOUT). Before every local post the socket is
// drained, so that a post another process made earlier is delivered first.
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Calls the window procedure directly and returns its result. Windows of
// other processes cannot be sent to on this platform: 0 with
// ERROR_INVALID_WINDOW_HANDLE, as for any unknown window.
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Requests the end of the calling thread's message loop (see the order of
// the queue, above).
void PostQuitMessage(int nExitCode);

// ---- message boxes ----------------------------------------------------------
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONMASK 0x000000F0u
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFMASK 0x00000F00u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_ICONERROR 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define MB_TASKMODAL 0x00002000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// Shows a modal box and returns the id of the button chosen. Its loop keeps
// dispatching the thread's messages and leaves a pending quit request alone,
// so a box shown after PostQuitMessage waits for its answer. A NULL caption
// means "Error", as on Windows. A display that cannot show boxes reports the
// box its own way (headless: "<caption>: <text>" on standard error) and
// answers for the user: OK for MB_OK, otherwise the refusing button. 0 when
// the box cannot be made.
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// ---- system restart ---------------------------------------------------------
#define EWX_LOGOFF 0x00000000u
#define EWX_SHUTDOWN 0x00000001u
#define EWX_REBOOT 0x00000002u
#define EWX_FORCE 0x00000004u

// EWX_REBOOT (EWX_FORCE and EWX_FORCEIFHUNG accepted but never honoured: the
// request is always the polite kind that inhibitor locks can refuse) with the
// shutdown privilege enabled: logind's Reboot(interactive) on the system bus.
// TRUE only when logind accepted the request. Without the enabled privilege
// ERROR_PRIVILEGE_NOT_HELD; log-off, shut-down and power-off are not
// supported; no bus or no logind gives ERROR_NOT_SUPPORTED.
BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason);
