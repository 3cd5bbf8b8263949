// Font objects as the layer keeps them: what CreateFontA was asked for. The
// terminal keeps its own font; backends and tests may read the request.
#pragma once

#include <optional>
#include <string>

#include "win32.h"

namespace platform::gdi {

struct FontInfo {
  int height = 0;
  int width = 0;
  int escapement = 0;
  int orientation = 0;
  int weight = 0;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  DWORD charset = 0;
  DWORD out_precision = 0;
  DWORD clip_precision = 0;
  DWORD quality = 0;
  DWORD pitch_and_family = 0;
  std::string face;  // at most 31 bytes, as a LOGFONT holds
};

// The request behind a live font; nullopt for NULL, a deleted font or any
// other handle.
std::optional<FontInfo> font_info(HFONT font);

// Creates a font object from a request (what CreateFontA does).
HFONT create_font(const FontInfo& info);

}  // namespace platform::gdi
