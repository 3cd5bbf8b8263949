// GDI font objects: distinct handles that record their request.
#include "window/gdi_font.h"

#include <map>
#include <mutex>

namespace platform::gdi {
namespace {

// Handles are tokens, not pointers: a stale one held by a control never
// reaches freed memory, and a deleted value is not handed out again.
constexpr uintptr_t kFontTokenBase = (uintptr_t)0x1F0 << 48;
constexpr size_t kFaceNameMax = 31;  // LF_FACESIZE less its NUL

struct FontTable {
  std::mutex mutex;
  std::map<uintptr_t, FontInfo> fonts;
  uintptr_t next = 1;
};

FontTable& table() {
  static FontTable* t = new FontTable;
  return *t;
}

}  // namespace

std::optional<FontInfo> font_info(HFONT font) {
  FontTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.fonts.find((uintptr_t)font);
  if (it == t.fonts.end()) return std::nullopt;
  return it->second;
}

HFONT create_font(const FontInfo& info) {
  FontInfo stored = info;
  if (stored.face.size() > kFaceNameMax) stored.face.resize(kFaceNameMax);
  FontTable& t = table();
  std::lock_guard lock(t.mutex);
  uintptr_t token = kFontTokenBase | t.next++;
  t.fonts.emplace(token, std::move(stored));
  return (HFONT)token;
}

}  // namespace platform::gdi

HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName) {
  platform::gdi::FontInfo info;
  info.height = cHeight;
  info.width = cWidth;
  info.escapement = cEscapement;
  info.orientation = cOrientation;
  info.weight = cWeight;
  info.italic = bItalic != 0;
  info.underline = bUnderline != 0;
  info.strike_out = bStrikeOut != 0;
  info.charset = iCharSet;
  info.out_precision = iOutPrecision;
  info.clip_precision = iClipPrecision;
  info.quality = iQuality;
  info.pitch_and_family = iPitchAndFamily;
  info.face = pszFaceName ? pszFaceName : "";
  return platform::gdi::create_font(info);
}

BOOL DeleteObject(HGDIOBJ ho) {
  auto& t = platform::gdi::table();
  std::lock_guard lock(t.mutex);
  if (ho == nullptr || t.fonts.erase((uintptr_t)ho) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
