// USER32 dialogs: dialog boxes built from DLGTEMPLATE resources, their
// controls and the calls that address them.
#pragma once

#include "win32/types.h"

#define DS_3DLOOK 0x0004
#define DS_SETFONT 0x0040
#define DS_MODALFRAME 0x0080
#define DS_CENTER 0x0800

// A static control's type is its style's low five bits; the first three
// are text aligned left, centred or right.
#define SS_LEFT 0x00000000
#define SS_CENTER 0x00000001
#define SS_RIGHT 0x00000002
#define SS_TYPEMASK 0x0000001F
#define SS_NOPREFIX 0x00000080
#define ES_LEFT 0x0000
#define ES_MULTILINE 0x0004
#define ES_AUTOVSCROLL 0x0040
#define ES_AUTOHSCROLL 0x0080
#define ES_READONLY 0x0800
#define ES_WANTRETURN 0x1000
#define BS_PUSHBUTTON 0x00000000
#define BS_DEFPUSHBUTTON 0x00000001
#define BS_TYPEMASK 0x0000000F
#define DS_FIXEDSYS 0x0008
#define DS_CONTROL 0x0400
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define BM_CLICK 0x00F5

#define BN_CLICKED 0

#define IDC_STATIC (-1)

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// Builds a dialog from its RT_DIALOG template (classic or extended) and runs
// it modally; the result is what the dialog procedure gave EndDialog. -1 when
// the template is missing or malformed, a control's class is unknown, or the
// display cannot show dialogs at all (headless): nothing is shown then.
// Keyboard as on Windows: Tab order, Enter on the focused or default button,
// Esc and the close box as IDCANCEL, the first tab stop focused with its text
// selected. The modal loop dispatches the thread's other messages too.
INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
// Ends the modal loop of a dialog with this result. The loop stops as soon as
// the message being handled returns; the dialog is destroyed after it.
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
// The child of the dialog with this control id (IDC_STATIC controls have -1).
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
// WM_SETTEXT to the control; FALSE when there is no such control or it does
// not take the text.
BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
// At most cchMax - 1 bytes of the control's text and a NUL; the bytes copied.
UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
// SendMessageA to the control; 0 when there is no such control.
LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
// Sets the window's text through WM_SETTEXT: a dialog's caption, a control's
// text. A top-level window is re-registered under the new title.
BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);
// Copies at most nMaxCount - 1 bytes of the text and a NUL; returns the bytes
// copied (0 for an unknown window, with the buffer emptied).
int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
// Records the position (unless SWP_NOMOVE) and the size (unless SWP_NOSIZE),
// in pixels. Z-order has no meaning here: hWndInsertAfter is ignored. For a
// dialog the backend view shows the new place.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
// The window of this thread that has the focus, or NULL.
HWND GetFocus(void);
// Gives the focus to a window (NULL: to none) and returns the window that had
// it. WM_KILLFOCUS and WM_SETFOCUS go to the two windows, as on Windows; an
// open dialog view is redrawn with the new focus.
HWND SetFocus(HWND hWnd);
