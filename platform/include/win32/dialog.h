// USER32 dialogs: dialog boxes built from DLGTEMPLATE resources, their
// controls and the calls that address them.
#pragma once

#include "win32/types.h"

#define DS_3DLOOK 0x0004
#define DS_SETFONT 0x0040
#define DS_MODALFRAME 0x0080
#define DS_CENTER 0x0800

#define SS_LEFT 0x00000000
#define SS_CENTER 0x00000001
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

// Modal; -1 when the template is missing or malformed, a control's class is
// unknown, or the display cannot show dialogs (headless).
// Keyboard as on Windows: Tab order, Enter on the focused or default button,
// Esc and the close box as IDCANCEL, the first tab stop focused with its text
// selected. The modal loop dispatches the thread's other messages too.
INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);
int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
HWND GetFocus(void);
HWND SetFocus(HWND hWnd);
