// Window classes: the application's own and the system's (the dialog class
// and the standard controls, which the dialog manager registers), looked up
// by name or atom.

#include "text/names.h"
#include "window_internal.h"

namespace platform::wm {
namespace {

// Atoms of registered classes come from the range Windows gives string atoms.
constexpr ATOM kFirstAtom = 0xC000;

struct ClassTable {
  std::mutex mutex;
  std::vector<std::shared_ptr<WindowClass>> app;     // registration order
  std::vector<std::shared_ptr<WindowClass>> system;  // registered before main()
  ATOM next_atom = kFirstAtom;
};

ClassTable& table() {
  // Made on first use, which may come from another file's static
  // initialiser; never destroyed: windows may still be torn down while the
  // process exits.
  static ClassTable* t = new ClassTable;
  return *t;
}

bool same_name(const std::string& a, LPCSTR b) { return text::names_equal(a, b); }

std::shared_ptr<WindowClass> find_in(const std::vector<std::shared_ptr<WindowClass>>& list, LPCSTR name) {
  for (const auto& cls : list) {
    if (IS_INTRESOURCE(name) ? cls->atom == (ATOM)(UINT_PTR)name : same_name(cls->name, name)) return cls;
  }
  return nullptr;
}

}  // namespace

void register_system_class(const char* name, WNDPROC proc, std::unique_ptr<WindowExtra> (*make_extra)()) {
  auto cls = std::make_shared<WindowClass>();
  cls->name = name;
  cls->proc = proc;
  cls->make_extra = make_extra;
  cls->system = true;
  ClassTable& t = table();
  std::lock_guard lock(t.mutex);
  cls->atom = t.next_atom++;
  t.system.push_back(cls);
}

std::shared_ptr<const WindowClass> find_class(LPCSTR name) {
  if (name == nullptr) return nullptr;
  ClassTable& t = table();
  std::lock_guard lock(t.mutex);
  if (auto cls = find_in(t.app, name)) return cls;
  return find_in(t.system, name);
}

}  // namespace platform::wm

using namespace platform::wm;

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (wc == nullptr || wc->lpfnWndProc == nullptr || wc->lpszClassName == nullptr ||
      IS_INTRESOURCE(wc->lpszClassName) || wc->lpszClassName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ClassTable& t = table();
  std::lock_guard lock(t.mutex);
  if (find_in(t.app, wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  if (t.next_atom == 0) {  // wrapped past 0xFFFF: atoms are never handed out twice
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto cls = std::make_shared<WindowClass>();
  cls->name = wc->lpszClassName;
  cls->proc = wc->lpfnWndProc;
  cls->instance = wc->hInstance;
  cls->icon = wc->hIcon;
  cls->cursor = wc->hCursor;
  cls->atom = t.next_atom++;
  t.app.push_back(cls);
  return cls->atom;
}

BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
  if (lpClassName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<WindowClass> cls;
  {
    ClassTable& t = table();
    std::lock_guard lock(t.mutex);
    cls = find_in(t.app, lpClassName);
  }
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (const auto& window : all_windows()) {
    if (window->cls == cls) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  }
  ClassTable& t = table();
  std::lock_guard lock(t.mutex);
  std::erase(t.app, cls);
  return TRUE;
}
