#include "entry_name.h"

#include "text/windows1252.h"

#include "file_table.h"

#include <cstdio>

namespace pack {
namespace {

// Length of the valid UTF-8 sequence at `text[i]` that is not a control
// character (C1 controls are terminal commands too), or 0.
size_t utf8_sequence(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  size_t length = 0;
  uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const bool c1_control = code >= 0x80 && code <= 0x9F;
  if (overlong || surrogate || c1_control || code > 0x10FFFF) return 0;
  return length;
}

bool is_control(uint8_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string name_problem(std::string_view name) {
  if (name.empty()) return "empty name";
  if (name.size() > kMaxNameLength)
    return "name '" + printable(name) + "' is longer than " + std::to_string(kMaxNameLength) +
           " characters (the table has room for 15 and a NUL)";
  if (name == "." || name == "..") return "name '" + std::string(name) + "' is not a file name";
  for (char c : name) {
    if (c == '/' || c == '\\')
      return "name '" + printable(name) + "' contains a path separator";
    if (c == '\0') return "name '" + printable(name) + "' contains a NUL";
    if (is_control(static_cast<uint8_t>(c)))
      return "name '" + printable(name) + "' contains a control character";
  }
  return {};
}

std::string compressed_name(std::string_view name, uint8_t* replaced) {
  std::string result(name);
  *replaced = result.empty() ? 0 : static_cast<uint8_t>(result.back());
  if (!result.empty()) result.back() = '_';
  return result;
}

std::string title_problem(std::string_view title) {
  if (title.size() > kMaxTitleLength)
    return "title is " + std::to_string(title.size()) + " bytes long (at most " +
           std::to_string(kMaxTitleLength) + ")";
  for (size_t i = 0; i < title.size();) {
    const auto c = static_cast<uint8_t>(title[i]);
    if (c < 0x80) {
      if (is_control(c)) return "title contains a control character (not plain text)";
      ++i;
      continue;
    }
    const size_t length = utf8_sequence(title, i);
    if (length == 0) return "title is not plain text (invalid UTF-8 or a control character)";
    i += length;
  }
  if (!text::utf8_to_windows1252(title))
    return "title has a character the installer cannot show (it shows Windows-1252 text)";
  return {};
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    if (c >= 0x80) {
      if (const size_t length = utf8_sequence(bytes, i)) {
        out.append(bytes.substr(i, length));
        i += length;
        continue;
      }
    } else if (!is_control(c) && c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    out += escaped;
    ++i;
  }
  return out;
}

}  // namespace pack
