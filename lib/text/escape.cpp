/*
 * Copies text through in one pass, except that bytes and code points a terminal could act on
 * become visible escapes, the backslash as \x5c so an escape already in the input cannot pass for
 * one made here.
 */
#include "text/escape.h"

#include <cstdint>
#include <cstdio>

#include "text/utf8.h"

namespace text {

std::string escape_for_terminal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char escaped[16];
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const Utf8Decoded d = c >= 0x80 ? decode_utf8(bytes, i) : Utf8Decoded{};
    if (d.length == 0 || (d.code >= 0x80 && d.code <= 0x9F)) {
      // A C1 control shows as the code it stands for, a stray byte as itself.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", d.length ? static_cast<unsigned>(d.code) : c);
      out += escaped;
      // A C1 control uses up its whole sequence, so C2 9B gives one \x9b; an invalid byte advances
      // by one.
      i += d.length ? d.length : 1;
    } else if (is_bidi_control(d.code)) {
      std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(d.code));
      out += escaped;
      i += d.length;
    } else {
      out.append(bytes.substr(i, d.length));
      i += d.length;
    }
  }
  return out;
}

}  // namespace text
