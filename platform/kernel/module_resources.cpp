// The running module's resources: the .RES image appended to the executable,
// found through the installer trailer and read in place from a read-only
// mapping of /proc/self/exe.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel_internal.h"
#include "kernel_seams.h"
#include "module_mapping.h"
#include "res/res_image.h"
#include "signature/block.h"

namespace platform {

std::mutex g_module_mutex;
const ModuleImage* g_module_image_replacement = nullptr;
std::atomic<void (*)()> g_free_resource_hook{nullptr};

namespace {

// The classic image base of a Win32 executable: fixed and non-null.
HINSTANCE const kMainModule = reinterpret_cast<HINSTANCE>(uintptr_t{0x400000});

// Mapped once and never unmapped: resource pointers handed out stay valid for
// the life of the process.
ModuleImage* executable_image() {
  static ModuleImage* image = [] {
    auto* m = new ModuleImage;
    const ModuleMapping& mapping = module_mapping();
    if (!mapping.base) {
      m->error = mapping.error;
      return m;
    }
    // A signed installer's block follows its trailer; the start-up has
    // checked it before anything asks for a resource.
    std::span<const uint8_t> file = signature::signed_part({mapping.base, mapping.size});
    std::string why;
    // The image is read once here, front to back, and its pages given back
    // as the checksum goes: checking a large payload does not make it resident.
    madvise(const_cast<uint8_t*>(mapping.base), mapping.size, MADV_SEQUENTIAL);
    std::optional<res::Located> located = res::locate_image(file, &why, checksum_and_release);
    madvise(const_cast<uint8_t*>(mapping.base), mapping.size, MADV_NORMAL);
    if (!located) {
      m->error = why;
      return m;
    }
    m->image = std::move(located->parsed);
    return m;
  }();
  return image;
}

const ModuleImage& current_image() {
  return g_module_image_replacement ? *g_module_image_replacement : *executable_image();
}

bool is_main_module(HMODULE module) { return module == nullptr || module == kMainModule; }

// A resource id as the caller passes it: MAKEINTRESOURCEA(n), "#n", or a name.
res::Id id_from_argument(LPCSTR arg) {
  if (IS_INTRESOURCE(arg)) return res::Id::from_ordinal(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(arg)));
  if (arg[0] == '#' && arg[1] != '\0') {
    uint32_t value = 0;
    const char* p = arg + 1;
    while (*p >= '0' && *p <= '9' && value <= 0xFFFF) value = value * 10 + static_cast<uint32_t>(*p++ - '0');
    if (*p == '\0' && value <= 0xFFFF) return res::Id::from_ordinal(static_cast<uint16_t>(value));
  }
  return res::Id::from_name(arg);
}

// An HRSRC is the address of an entry of the current image; anything else
// (a stale handle from a replaced test image included) is refused.
const res::Entry* entry_from_handle(const ModuleImage& m, HRSRC handle) {
  if (!m.image || !handle) return nullptr;
  const auto& entries = m.image->entries();
  for (const res::Entry& entry : entries) {
    if (reinterpret_cast<HRSRC>(const_cast<res::Entry*>(&entry)) == handle) return &entry;
  }
  return nullptr;
}

}  // namespace

HINSTANCE main_module() { return kMainModule; }

std::string module_image_error() {
  std::lock_guard lock(g_module_mutex);
  return current_image().error;
}

}  // namespace platform

using platform::ModuleImage;

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (lpModuleName == nullptr) return platform::main_module();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  if (!platform::is_main_module(hModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  res::Id name = platform::id_from_argument(lpName);
  res::Id type = platform::id_from_argument(lpType);
  std::lock_guard lock(platform::g_module_mutex);
  const ModuleImage& m = platform::current_image();
  if (!m.image) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  if (const res::Entry* entry = m.image->find(type, name, res::kLanguageEnglishUK)) {
    return reinterpret_cast<HRSRC>(const_cast<res::Entry*>(entry));
  }
  bool type_present = false;
  for (const res::Entry& entry : m.image->entries()) type_present = type_present || entry.type.matches(type);
  SetLastError(type_present ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
  static const uint8_t empty_resource = 0;
  std::lock_guard lock(platform::g_module_mutex);
  const res::Entry* entry =
      platform::is_main_module(hModule) ? platform::entry_from_handle(platform::current_image(), hResInfo) : nullptr;
  if (!entry) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::span<const uint8_t> bytes = entry->bytes();
  // An empty resource still loads: it gets an address that is not NULL.
  const uint8_t* data = bytes.empty() ? &empty_resource : bytes.data();
  return const_cast<uint8_t*>(data);
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

BOOL FreeResource(HGLOBAL hResData) {
  if (auto hook = platform::g_free_resource_hook.load()) hook();
  return FALSE;
}

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  std::lock_guard lock(platform::g_module_mutex);
  const res::Entry* entry =
      platform::is_main_module(hModule) ? platform::entry_from_handle(platform::current_image(), hResInfo) : nullptr;
  if (!entry) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(entry->bytes().size());
}
