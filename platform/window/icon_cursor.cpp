// Icons and cursors as tokens: nothing is drawn from them on this platform,
// but a class keeps what it was given and a missing resource is reported.
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "window_internal.h"

namespace {

// Tokens are never pointers and never collide with other handle kinds.
constexpr uintptr_t kIconTokenBase = (uintptr_t)0x1C0 << 48;

// Predefined icons (IDI_*) and cursors (IDC_*) are integer ids in this range.
constexpr UINT_PTR kFirstSystemId = 32512;
constexpr UINT_PTR kLastSystemId = 32651;

struct TokenTable {
  std::mutex mutex;
  // (kind, module, name): one token per distinct resource, as LoadIcon gives
  // the same shared icon every time.
  std::map<std::tuple<int, uintptr_t, std::string>, uintptr_t> tokens;
  uintptr_t next = 1;
  // The first icon group a program loaded from a module: its windows' icon.
  bool have_application_icon = false;
  HINSTANCE application_module = nullptr;
  std::string application_name;
};

TokenTable& tokens() {
  static TokenTable* t = new TokenTable;
  return *t;
}

std::string key_of(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string((UINT_PTR)name);
  std::string key = name;
  for (char& c : key) c = (char)toupper((unsigned char)c);  // resource names ignore case
  return key;
}

HICON token_for(int kind, HINSTANCE module, LPCSTR name) {
  TokenTable& t = tokens();
  std::lock_guard lock(t.mutex);
  auto key = std::make_tuple(kind, (uintptr_t)module, key_of(name));
  auto it = t.tokens.find(key);
  if (it == t.tokens.end()) it = t.tokens.emplace(key, kIconTokenBase | t.next++).first;
  return (HICON)it->second;
}

HICON load(int kind, HINSTANCE module, LPCSTR name, LPCSTR group_type) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (module == nullptr) {
    // The system's own icons and cursors.
    if (IS_INTRESOURCE(name) && (UINT_PTR)name >= kFirstSystemId && (UINT_PTR)name <= kLastSystemId) {
      return token_for(kind, nullptr, name);
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (FindResourceA(module, name, group_type) == nullptr) return nullptr;  // last error set there
  if (kind == 0) {
    TokenTable& t = tokens();
    std::lock_guard lock(t.mutex);
    if (!t.have_application_icon) {
      t.have_application_icon = true;
      t.application_module = module;
      t.application_name = IS_INTRESOURCE(name) ? key_of(name) : std::string(name);
    }
  }
  return token_for(kind, module, name);
}

}  // namespace

namespace platform::wm {

bool application_icon(HINSTANCE* module, std::string* name) {
  TokenTable& t = tokens();
  std::lock_guard lock(t.mutex);
  if (!t.have_application_icon) return false;
  *module = t.application_module;
  *name = t.application_name;
  return true;
}

}  // namespace platform::wm

HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) { return load(0, hInstance, lpIconName, RT_GROUP_ICON); }

HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  return load(1, hInstance, lpCursorName, RT_GROUP_CURSOR);
}
