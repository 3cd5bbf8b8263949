// Loading GTK at run time. A missing or incomplete library is not an error:
// the desktop backend is then not offered and the next one is chosen.
#include "gtk_library.h"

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

void* g_handle = nullptr;  // libgtk-3.so.0, once loaded

// An entry that only some builds of GDK have (a backend's own calls).
template <class F>
F optional_entry(const char* name) {
  return g_handle ? reinterpret_cast<F>(dlsym(g_handle, name)) : nullptr;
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
  g_handle = handle;
  return &gtk;  // kept loaded: GTK cannot be unloaded once initialised
}

}  // namespace

const Library* library() {
  static std::once_flag once;
  static const Library* gtk = nullptr;
  std::call_once(once, [] { gtk = load(); });
  return gtk;
}

namespace {

// The default display as its backend's own connection, an Xlib Display or a
// wl_display, when it is of that backend (`type` and `native` name GDK's
// calls); null otherwise. The types are written out here: which headers a
// build of GDK installs depends on the backends it was built with.
void* native_display(const Library& gtk, const char* type, const char* native) {
  using TypeOf = GType (*)();
  using IsA = gboolean (*)(GTypeInstance*, GType);
  using NativeOf = void* (*)(GdkDisplay*);
  GdkDisplay* display = gtk.gdk_display_get_default();
  auto is_a = optional_entry<IsA>("g_type_check_instance_is_a");
  auto type_of = optional_entry<TypeOf>(type);
  auto native_of = optional_entry<NativeOf>(native);
  if (!display || !is_a || !type_of || !native_of) return nullptr;
  return is_a(reinterpret_cast<GTypeInstance*>(display), type_of()) ? native_of(display) : nullptr;
}

void* x11_display(const Library& gtk) {
  return native_display(gtk, "gdk_x11_display_get_type", "gdk_x11_display_get_xdisplay");
}

void* wayland_display(const Library& gtk) {
  return native_display(gtk, "gdk_wayland_display_get_type", "gdk_wayland_display_get_wl_display");
}

}  // namespace

int display_connection_fd(const Library& gtk) {
  using FdOf = int (*)(void*);
  if (void* x11 = x11_display(gtk)) {
    auto fd_of = optional_entry<FdOf>("XConnectionNumber");
    return fd_of ? fd_of(x11) : -1;
  }
  if (void* wayland = wayland_display(gtk)) {
    auto fd_of = optional_entry<FdOf>("wl_display_get_fd");
    return fd_of ? fd_of(wayland) : -1;
  }
  return -1;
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
