// Parsing of DLGTEMPLATE and DLGTEMPLATEEX resources (layout in the header).
#include "dialog_template.h"

#include <algorithm>

#include "win32.h"

namespace platform::dialog {
namespace {

// Windows-1252 bytes 0x80-0x9F and the characters they stand for; 0 marks the
// five bytes the code page leaves undefined.
constexpr uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char ansi_from_code_point(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return (char)cp;
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] != 0 && kCp1252High[i] == cp) return (char)(0x80 + i);
  }
  return '?';
}

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

  bool failed() const { return m_failed; }
  size_t offset() const { return m_pos; }

  uint16_t u16() {
    if (!need(2)) return 0;
    uint16_t v = (uint16_t)(m_bytes[m_pos] | (m_bytes[m_pos + 1] << 8));
    m_pos += 2;
    return v;
  }
  uint32_t u32() {
    uint32_t lo = u16();
    uint32_t hi = u16();
    return lo | (hi << 16);
  }
  int16_t i16() { return (int16_t)u16(); }
  uint8_t u8() {
    if (!need(1)) return 0;
    return m_bytes[m_pos++];
  }

  // Items start on a DWORD boundary, counted from the template's start.
  void align4() {
    size_t aligned = (m_pos + 3) & ~(size_t)3;
    // Padding may be missing after the last field of the template only when
    // nothing follows; callers check `failed()` when they read on.
    m_pos = aligned <= m_bytes.size() ? aligned : m_bytes.size() + 1;
    if (m_pos > m_bytes.size()) m_failed = true;
  }

  std::string string() {
    std::vector<uint16_t> units;
    for (;;) {
      uint16_t unit = u16();
      if (m_failed) return {};
      if (unit == 0) break;
      units.push_back(unit);
    }
    return utf16_to_ansi(units);
  }

  TemplateName name() {
    TemplateName result;
    if (!need(2)) return result;
    uint16_t first = (uint16_t)(m_bytes[m_pos] | (m_bytes[m_pos + 1] << 8));
    if (first == 0x0000) {
      m_pos += 2;
    } else if (first == 0xFFFF) {
      m_pos += 2;
      result.is_ordinal = true;
      result.ordinal = u16();
    } else {
      result.text = string();
    }
    return result;
  }

  std::vector<uint8_t> bytes(size_t count) {
    if (!need(count)) return {};
    std::vector<uint8_t> out(m_bytes.begin() + m_pos, m_bytes.begin() + m_pos + count);
    m_pos += count;
    return out;
  }

 private:
  bool need(size_t count) {
    if (m_failed || count > m_bytes.size() - m_pos) {
      m_failed = true;
      return false;
    }
    return true;
  }

  std::span<const uint8_t> m_bytes;
  size_t m_pos = 0;
  bool m_failed = false;
};

void set_error(std::string* error, const char* what) {
  if (error) *error = what;
}

}  // namespace

std::string utf16_to_ansi(std::span<const uint16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;  // a pair stands for one character, and none of those is in the code page
      cp = 0x10000;
    }
    out.push_back(ansi_from_code_point(cp));
  }
  return out;
}

std::optional<DialogTemplate> parse_dialog_template(std::span<const uint8_t> bytes, std::string* error) {
  Reader in(bytes);
  DialogTemplate t;
  uint16_t count = 0;

  uint16_t first = in.u16();
  uint16_t second = in.u16();
  t.extended = first == 1 && second == 0xFFFF;
  if (t.extended) {
    t.help_id = in.u32();
    t.ex_style = in.u32();
    t.style = in.u32();
  } else {
    t.style = (uint32_t)first | ((uint32_t)second << 16);
    t.ex_style = in.u32();
  }
  count = in.u16();
  t.x = in.i16();
  t.y = in.i16();
  t.cx = in.i16();
  t.cy = in.i16();
  t.menu = in.name();
  t.window_class = in.name();
  t.title = in.string();
  if (t.style & DS_SETFONT) {
    t.has_font = true;
    t.point_size = in.u16();
    if (t.extended) {
      t.weight = in.u16();
      t.italic = in.u8() != 0;
      t.charset = in.u8();
    }
    t.face = in.string();
  }
  if (in.failed()) {
    set_error(error, "the dialog header runs past the end of the template");
    return std::nullopt;
  }

  // The count is the template's word: room is made only for as many items as
  // the bytes left could hold (24 bytes at the least), so a short template
  // claiming 65535 controls costs nothing before it is refused.
  constexpr size_t kSmallestItem = 24;
  t.items.reserve(std::min<size_t>(count, (bytes.size() - in.offset()) / kSmallestItem));
  for (uint16_t i = 0; i < count; ++i) {
    DialogItemTemplate item;
    in.align4();
    if (t.extended) {
      item.help_id = in.u32();
      item.ex_style = in.u32();
      item.style = in.u32();
    } else {
      item.style = in.u32();
      item.ex_style = in.u32();
    }
    item.x = in.i16();
    item.y = in.i16();
    item.cx = in.i16();
    item.cy = in.i16();
    if (t.extended) {
      item.id = (int)in.u32();
    } else {
      uint16_t id = in.u16();
      item.id = id == 0xFFFF ? -1 : id;
    }
    item.window_class = in.name();
    item.title = in.name();
    uint16_t extra = in.u16();
    if (!t.extended && extra != 0) {
      // The classic size word counts itself; less than that is malformed.
      if (extra < 2) {
        set_error(error, "a control's creation data size is smaller than its own field");
        return std::nullopt;
      }
      extra -= 2;
    }
    item.creation_data = in.bytes(extra);
    if (in.failed()) {
      set_error(error, "a control runs past the end of the template");
      return std::nullopt;
    }
    t.items.push_back(std::move(item));
  }
  return t;
}

}  // namespace platform::dialog
