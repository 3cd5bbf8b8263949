// The read-me dialog: shows the read-me entry's text and asks Continue or Cancel.
#include "payload/payload.h"
#include "ui/ui.h"

#include "resource.h"

// The read is bounded: at most this much of the read-me is shown.
static const DWORD kReadmeLimit = 64000;

BOOL ShowReadmeDialog() {
  INT_PTR result = DialogBoxParamA(g_extractor.instance, MAKEINTRESOURCEA(IDD_README), NULL, ReadmeDlgProc, 0);
  return result == IDOK;
}

// Reads the read-me file into the box with one read into one block.
static void LoadReadmeText(HWND dialog, HANDLE file) {
  DWORD size = GetFileSize(file, NULL);
  if (size == INVALID_FILE_SIZE) return;
  DWORD toRead = size > kReadmeLimit ? kReadmeLimit : size;

  // One byte more than is read, zero-filled: the text always ends inside the block.
  LPSTR buffer = (LPSTR)GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, toRead + 1);
  if (buffer == NULL) return;
  DWORD bytesRead;
  if (!ReadFile(file, buffer, toRead, &bytesRead, NULL) || !SetDlgItemTextA(dialog, IDC_README_TEXT, buffer))
    SetDlgItemTextA(dialog, IDC_README_TEXT, "No read me file exists");
  GlobalFree(buffer);
}

static BOOL OnInitDialog(HWND dialog) {
  g_extractor.readmeFont = CreateFontA(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS,
                                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "");
  SendDlgItemMessageA(dialog, IDC_README_TEXT, WM_SETFONT, (WPARAM)g_extractor.readmeFont, 1);
  SetWindowPos(dialog, NULL, 50, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  if (g_extractor.titleText != NULL) SetWindowTextA(dialog, g_extractor.titleText);

  if (g_extractor.readmeEntry == NULL) return TRUE;

  CHAR path[MAX_PATH];
  if (BuildEntryPath(g_extractor.readmeEntry, path, kEntryFinalPath)) {
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      LoadReadmeText(dialog, file);
      CloseHandle(file);
    }
  }

  // Focusing the box selects its whole text; this removes the selection once
  // the dialog runs its loop, after the focus has been given.
  PostMessageA(dialog, WM_README_DESELECT, 0, 0);
  return TRUE;
}

INT_PTR CALLBACK ReadmeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: return OnInitDialog(dialog);
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_CONTINUE: EndDialog(dialog, IDOK); return TRUE;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    case WM_README_DESELECT: SendDlgItemMessageA(dialog, IDC_README_TEXT, EM_SETSEL, (WPARAM)-1, 0); return TRUE;
    case WM_DESTROY: DeleteObject(g_extractor.readmeFont); return FALSE;
    default: return FALSE;
  }
}
