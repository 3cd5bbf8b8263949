// Dialog boxes: built from their template, run modally, addressed by control id.
#include <atomic>

#include "dialog_internal.h"
#include "kernel/run_outcome.h"
#include "window/gdi_font.h"

namespace platform::dialog {
namespace {

std::atomic<uint64_t> g_next_view_serial{1};

// Base units of the dialog font, in pixels per 4 horizontal and 8 vertical
// dialog units. The height comes from the point size at 96 dpi plus the
// leading; the width from the average character of a proportional face (six
// pixels for every thirteen of height: 6x13 for the common 8-point face).
// Nothing here is drawn in pixels, so the approximation only shapes the
// figures SetWindowPos and the backend see.
void base_units_for(int point_size, int* base_x, int* base_y) {
  int pixels = (point_size * 96 + 71) / 72;
  *base_y = pixels + 2;
  *base_x = std::max(1, (*base_y * 6 + 6) / 13);
}

std::shared_ptr<const WindowClass> control_class(const TemplateName& name) {
  if (name.is_ordinal) {
    switch (name.ordinal) {
      case 0x0080: return find_class("Button");
      case 0x0081: return find_class("Edit");
      case 0x0082: return find_class("Static");
      default: return nullptr;  // list boxes, scroll bars and combo boxes are not offered
    }
  }
  return name.text.empty() ? nullptr : find_class(name.text.c_str());
}

}  // namespace

HWND find_control(HWND dialog, int id) {
  auto window = find_window(dialog);
  if (!window) return nullptr;
  for (HWND child : window->children) {
    auto c = find_window(child);
    if (c && c->id == id) return child;
  }
  return nullptr;
}

DialogState* dialog_state(HWND hwnd) { return extra_as<DialogState>(find_window(hwnd)); }

HWND create_dialog(const DialogTemplate& tmpl, HINSTANCE instance, HWND owner, DLGPROC dlgproc, display::ViewKind kind,
                   uint32_t box_type) {
  int base_x = 8, base_y = 16;  // the system font's, when the template names none
  HFONT font = nullptr;
  if (tmpl.has_font) {
    // 0x7FFF asks for the message-box font, which is 8 points here.
    int points = tmpl.point_size == 0x7FFF ? 8 : tmpl.point_size;
    base_units_for(points, &base_x, &base_y);
    gdi::FontInfo info;
    info.height = -((points * 96 + 36) / 72);
    info.weight = tmpl.weight ? tmpl.weight : FW_NORMAL;
    info.italic = tmpl.italic;
    info.charset = tmpl.charset;
    info.face = tmpl.face;
    font = gdi::create_font(info);
  }
  // A modal dialog is always a top-level window; it is shown when its loop starts.
  DWORD style = tmpl.style & ~(WS_CHILD | WS_VISIBLE);
  HWND dialog = CreateWindowExA(tmpl.ex_style, kDialogClassName, tmpl.title.c_str(), style, dlu_to_px_x(tmpl.x, base_x),
                                dlu_to_px_y(tmpl.y, base_y), dlu_to_px_x(tmpl.cx, base_x), dlu_to_px_y(tmpl.cy, base_y),
                                owner, nullptr, instance, nullptr);
  DialogState* state = dialog_state(dialog);
  if (!state) {
    if (font) DeleteObject(font);
    return nullptr;
  }
  state->kind = kind;
  state->dlgproc = dlgproc;
  state->box_type = box_type;
  state->dlu_cx = tmpl.cx;
  state->dlu_cy = tmpl.cy;
  state->base_x = base_x;
  state->base_y = base_y;
  state->font = font;  // deleted with the dialog (WM_NCDESTROY)
  state->centred = (tmpl.style & DS_CENTER) || kind == display::ViewKind::MessageBox;
  state->serial = g_next_view_serial++;

  for (const DialogItemTemplate& item : tmpl.items) {
    auto cls = control_class(item.window_class);
    HWND control = nullptr;
    if (cls) {
      const char* text = item.title.is_ordinal ? "" : item.title.text.c_str();
      control = CreateWindowExA(item.ex_style, cls->name.c_str(), text, item.style | WS_CHILD,
                                dlu_to_px_x(item.x, base_x), dlu_to_px_y(item.y, base_y), dlu_to_px_x(item.cx, base_x),
                                dlu_to_px_y(item.cy, base_y), dialog, (HMENU)(intptr_t)item.id, instance,
                                item.creation_data.empty() ? nullptr : (LPVOID)item.creation_data.data());
    }
    if (!control) {
      DestroyWindow(dialog);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (ControlState* cs = control_state(control)) {
      cs->dlu_x = item.x;
      cs->dlu_y = item.y;
      cs->dlu_cx = item.cx;
      cs->dlu_cy = item.cy;
    }
  }
  if (font) {
    auto window = find_window(dialog);
    for (HWND child : window->children) SendMessageA(child, WM_SETFONT, (WPARAM)font, FALSE);
  }
  return dialog;
}

// The dialog class's procedure: the dialog procedure first; what it leaves
// (returns FALSE for) gets the default dialog handling. WM_COMMAND has no
// default: only the dialog procedure ends a dialog, through EndDialog.
LRESULT CALLBACK dialog_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  DialogState* state = dialog_state(hwnd);
  if (state && state->dlgproc) {
    INT_PTR handled = state->dlgproc(hwnd, msg, wparam, lparam);
    if (handled) return handled;
    state = dialog_state(hwnd);  // the procedure may have destroyed the dialog
  }
  switch (msg) {
    case WM_INITDIALOG:
    case WM_COMMAND: return 0;
    case WM_CLOSE: {
      // The close box means Cancel.
      HWND cancel = find_control(hwnd, IDCANCEL);
      SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
      return 0;
    }
    case WM_GETFONT: return state ? (LRESULT)state->font : 0;
    case WM_NCDESTROY:
      if (state && state->font) {
        DeleteObject(state->font);
        state->font = nullptr;
      }
      return 0;
    default: return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

}  // namespace platform::dialog

using namespace platform::dialog;

INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  if (!platform::display::current_backend().can_show_dialogs()) {
    platform::display::current_backend().report_no_dialog();
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  HRSRC info = FindResourceA(hInstance, lpTemplateName, RT_DIALOG);
  if (!info) return -1;
  HGLOBAL data = LoadResource(hInstance, info);
  const void* bytes = data ? LockResource(data) : nullptr;
  DWORD size = SizeofResource(hInstance, info);
  if (!bytes || size == 0) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return -1;
  }
  auto tmpl = parse_dialog_template(std::span<const uint8_t>((const uint8_t*)bytes, size), nullptr);
  if (!tmpl) {
    SetLastError(ERROR_INVALID_DATA);
    return -1;
  }
  HWND dialog = create_dialog(*tmpl, hInstance, hWndParent, lpDialogFunc, platform::display::ViewKind::Dialog, 0);
  if (!dialog) return -1;
  const INT_PTR result = run_modal_dialog(dialog, dwInitParam);
  platform::outcome::note_dialog((long)result);
  return result;
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  DialogState* state = dialog_state(hDlg);
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  state->ended = true;
  state->result = nResult;
  return TRUE;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  if (!find_window_or_fail(hDlg)) return nullptr;
  HWND control = find_control(hDlg, nIDDlgItem);
  if (!control) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return control;
}

BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
  HWND control = GetDlgItem(hDlg, nIDDlgItem);
  return control ? SetWindowTextA(control, lpString) : FALSE;
}

UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  if (lpString && cchMax > 0) lpString[0] = '\0';
  HWND control = GetDlgItem(hDlg, nIDDlgItem);
  return control ? (UINT)GetWindowTextA(control, lpString, cchMax) : 0;
}

LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(hDlg, nIDDlgItem);
  return control ? SendMessageA(control, Msg, wParam, lParam) : 0;
}
