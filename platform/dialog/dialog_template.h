// Dialog templates as stored in RT_DIALOG resources: the classic DLGTEMPLATE
// (what a DIALOG statement compiles to) and DLGTEMPLATEEX (DIALOGEX).
//
// Layout, all little-endian, strings NUL-terminated UTF-16:
//   classic:  style u32, exstyle u32, count u16, x y cx cy i16, menu, class,
//             title, [pointsize u16, face] when DS_SETFONT;
//             each item on a DWORD boundary: style u32, exstyle u32,
//             x y cx cy i16, id u16, class, title, creation-data size u16
//             (counting itself when non-zero) and its bytes.
//   extended: 0x0001 0xFFFF, helpid u32, exstyle u32, style u32, count u16,
//             x y cx cy i16, menu, class, title, [pointsize u16, weight u16,
//             italic u8, charset u8, face] when DS_SETFONT;
//             each item on a DWORD boundary: helpid u32, exstyle u32,
//             style u32, x y cx cy i16, id u32, class, title, extra-count u16
//             (not counting itself) and its bytes.
//   menu, class, title: 0x0000 none, 0xFFFF + ordinal, or a string.
// Offsets for alignment count from the template's first byte.
//
// Safety: parsing never reads outside the bytes given; any field that would
// run past the end makes the whole template invalid.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::dialog {

// A menu, class or title field: an ordinal or a string (ANSI, Windows-1252).
struct TemplateName {
  bool is_ordinal = false;
  uint16_t ordinal = 0;
  std::string text;
  bool empty() const { return !is_ordinal && text.empty(); }
};

struct DialogItemTemplate {
  uint32_t style = 0;
  uint32_t ex_style = 0;
  uint32_t help_id = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  int id = 0;  // a classic 0xFFFF reads as -1 (IDC_STATIC)
  TemplateName window_class;
  TemplateName title;
  std::vector<uint8_t> creation_data;
};

struct DialogTemplate {
  bool extended = false;
  uint32_t style = 0;
  uint32_t ex_style = 0;
  uint32_t help_id = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  TemplateName menu;
  TemplateName window_class;
  std::string title;
  bool has_font = false;
  uint16_t point_size = 0;
  uint16_t weight = 0;
  bool italic = false;
  uint8_t charset = 0;
  std::string face;
  std::vector<DialogItemTemplate> items;
};

// On failure returns nullopt and says why in `error` (if given).
std::optional<DialogTemplate> parse_dialog_template(std::span<const uint8_t> bytes, std::string* error);

// One UTF-16 code unit sequence to Windows-1252: what cannot be represented
// becomes '?', as the ANSI conversion of Windows does by default.
std::string utf16_to_ansi(std::span<const uint16_t> units);

}  // namespace platform::dialog
