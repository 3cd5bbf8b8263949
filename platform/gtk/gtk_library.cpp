// Loading GTK at run time. A missing or incomplete library is not an error:
// the desktop backend is then not offered and the next one is chosen.
#include "gtk/gtk_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include <mutex>

namespace platform::gtk {
namespace {

template <class F>
bool resolve(void* handle, const char* name, F& slot) {
  // dlsym on the library's handle also searches what it depends on, so
  // GDK, Pango, ATK and GLib come through the same handle.
  void* symbol = dlsym(handle, name);
  if (!symbol) return false;
  slot = reinterpret_cast<F>(symbol);
  return true;
}

const Library* load() {
  static Library gtk;
  // Local: nothing GTK brings in may take the place of the program's own
  // symbols (its C++ runtime may be linked in), nor the other way round.
  void* handle = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  bool complete = true;
#define QUORIN_GTK_RESOLVE(name) complete = complete && resolve(handle, #name, gtk.name);
  QUORIN_GTK_ENTRIES(QUORIN_GTK_RESOLVE)
#undef QUORIN_GTK_RESOLVE
  if (!complete) {
    dlclose(handle);
    return nullptr;
  }
  return &gtk;  // kept loaded: GTK cannot be unloaded once initialised
}

}  // namespace

const Library* library() {
  static std::once_flag once;
  static const Library* gtk = nullptr;
  std::call_once(once, [] { gtk = load(); });
  return gtk;
}

bool open_display() {
  static std::once_flag once;
  static bool opened = false;
  std::call_once(once, [] {
    const Library* gtk = library();
    if (!gtk) return;
    // The program's locale is its own; GTK works in UTF-8 whatever it is.
    gtk->gtk_disable_setlocale();
    // The desktop (and its accessibility tree) names the program by its file.
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      const char* slash = std::strrchr(path, '/');
      gtk->g_set_prgname(slash ? slash + 1 : path);
    }
    opened = gtk->gtk_init_check(nullptr, nullptr) && gtk->gdk_display_get_default() != nullptr;
  });
  return opened;
}

}  // namespace platform::gtk
