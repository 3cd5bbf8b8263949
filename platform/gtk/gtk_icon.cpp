// The program's icon for its windows: the icon group it loaded, put back
// together as an .ico file (the group's directory with each image's offset
// instead of its id) and read by GdkPixbuf's ico loader.
#include <cstring>
#include <string>
#include <vector>

#include "gtk_views.h"

namespace platform::gtk {
namespace {

uint16_t u16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
void put16(std::vector<uint8_t>& out, uint16_t v) { out.insert(out.end(), {(uint8_t)v, (uint8_t)(v >> 8)}); }
void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)});
}

bool resource_bytes(HINSTANCE module, LPCSTR name, LPCSTR type, const uint8_t** data, DWORD* size) {
  HRSRC info = FindResourceA(module, name, type);
  HGLOBAL handle = info ? LoadResource(module, info) : nullptr;
  *data = handle ? static_cast<const uint8_t*>(LockResource(handle)) : nullptr;
  *size = info ? SizeofResource(module, info) : 0;
  return *data != nullptr;
}

// The .ico file of an icon group; empty when the group or an image is
// missing or malformed.
std::vector<uint8_t> ico_file(HINSTANCE module, const std::string& name) {
  LPCSTR key = name.c_str();
  if (!name.empty() && name[0] == '#') key = MAKEINTRESOURCEA(std::stoul(name.substr(1)));
  const uint8_t* group = nullptr;
  DWORD group_size = 0;
  // NEWHEADER (6 bytes) and 14-byte entries.
  if (!resource_bytes(module, key, RT_GROUP_ICON, &group, &group_size) || group_size < 6) return {};
  uint16_t count = u16(group + 4);
  if (count == 0 || group_size < 6u + 14u * count) return {};

  std::vector<std::pair<const uint8_t*, DWORD>> images;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* entry = group + 6 + 14 * i;
    const uint8_t* image = nullptr;
    DWORD size = 0;
    if (!resource_bytes(module, MAKEINTRESOURCEA(u16(entry + 12)), RT_ICON, &image, &size) || size == 0) return {};
    images.emplace_back(image, size);
  }
  std::vector<uint8_t> out;
  put16(out, 0);
  put16(out, 1);
  put16(out, count);
  uint32_t offset = 6 + 16u * count;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* entry = group + 6 + 14 * i;
    out.insert(out.end(), entry, entry + 8);  // width, height, colours, reserved, planes, bit count
    put32(out, images[i].second);             // the image's real size, whatever the group claims
    put32(out, offset);
    offset += images[i].second;
  }
  for (auto& [image, size] : images) out.insert(out.end(), image, image + size);
  return out;
}

}  // namespace

GdkPixbuf* load_icon(const Library& gtk, HINSTANCE module, const std::string& name) {
  if (!module || name.empty()) return nullptr;
  std::vector<uint8_t> ico = ico_file(module, name);
  if (ico.empty()) return nullptr;
  GdkPixbufLoader* loader = gtk.gdk_pixbuf_loader_new_with_type("ico", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  bool written = gtk.gdk_pixbuf_loader_write(loader, ico.data(), ico.size(), nullptr);
  if (gtk.gdk_pixbuf_loader_close(loader, nullptr) && written) {
    pixbuf = gtk.gdk_pixbuf_loader_get_pixbuf(loader);
  }
  // The pixbuf is kept for the process's life: the loader is too.
  if (!pixbuf) gtk.g_object_unref(loader);
  return pixbuf;
}

}  // namespace platform::gtk
