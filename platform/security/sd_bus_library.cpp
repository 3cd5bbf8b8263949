// Finding sd-bus at run time. Missing libraries are not an error: the layer
// then has no system bus, and the calls that need it fail quietly.
#include <dlfcn.h>

#include <mutex>

#include "security_internal.h"

namespace platform::security {

namespace {

template <class F>
bool resolve(void* library, const char* name, F& slot) {
  void* symbol = dlsym(library, name);
  if (!symbol) return false;
  slot = reinterpret_cast<F>(symbol);
  return true;
}

bool resolve_all(void* library, SdBusLibrary& bus) {
  return resolve(library, "sd_bus_open_system", bus.open_system) &&
         resolve(library, "sd_bus_flush_close_unref", bus.flush_close_unref) &&
         resolve(library, "sd_bus_message_new_method_call", bus.message_new_method_call) &&
         resolve(library, "sd_bus_message_append", bus.message_append) &&
         resolve(library, "sd_bus_message_read", bus.message_read) &&
         resolve(library, "sd_bus_message_unref", bus.message_unref) && resolve(library, "sd_bus_call", bus.call) &&
         resolve(library, "sd_bus_error_free", bus.error_free) &&
         resolve(library, "sd_bus_error_has_name", bus.error_has_name);
}

const SdBusLibrary* load() {
  static SdBusLibrary bus;
  for (const char* name : {"libsystemd.so.0", "libelogind.so.0"}) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) continue;
    if (resolve_all(library, bus)) return &bus;  // kept loaded for the process's life
    dlclose(library);
  }
  return nullptr;
}

}  // namespace

const SdBusLibrary* sd_bus_library() {
  static std::once_flag once;
  static const SdBusLibrary* library = nullptr;
  std::call_once(once, [] { library = load(); });
  return library;
}

}  // namespace platform::security
