/*
 * Converts names and texts given to the packer into the single-byte form the installer stores. The
 * text conversions walk the UTF-8 one character at a time, so that a problem can be reported with
 * the character and its place. They share the decoder but not the rules: utf8_to_ansi() accepts
 * line breaks and any length, convert_title() refuses control characters and limits the converted
 * length.
 */
#include "entry_name.h"

#include "text/utf8.h"

#include "text/windows1252.h"

#include <cstdio>

namespace pack {
namespace {

using Decoded = text::Utf8Decoded;
using text::decode_utf8;

// Pads to four hex digits, as in U+00E9; a longer code such as U+1F600 still fits the buffer.
std::string describe(char32_t code, std::string_view utf8) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
  return std::string(hex) + " '" + printable(utf8) + "'";
}

// Covers C0, DEL and C1, so a tab or line feed counts as a control character too.
bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

std::string compressed_name(std::string_view name, uint8_t* replaced) {
  std::string result(name);
  *replaced = result.empty() ? 0 : static_cast<uint8_t>(result.back());
  if (!result.empty()) result.back() = '_';
  return result;
}

AnsiText utf8_to_ansi(std::string_view text) {
  AnsiText out;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string ansi;
  ansi.reserve(text.size());
  std::string problem;
  size_t line = 1, column = 1;
  // Goes on after the first character without a byte, since invalid UTF-8 further along must still
  // give utf8 = false.
  for (size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    if (d.length == 0) return out;  // not UTF-8
    const auto byte = text::windows1252_encode(d.code);
    if (!byte && problem.empty())
      problem = describe(d.code, text.substr(i, d.length)) + " at line " + std::to_string(line) + ", column " +
                std::to_string(column);
    if (byte) ansi.push_back(static_cast<char>(*byte));
    // Columns count characters, not bytes: a two-byte é moves the column by one.
    if (d.code == '\n') {
      ++line, column = 1;
    } else {
      ++column;
    }
    i += d.length;
  }
  out.utf8 = true;
  out.problem = std::move(problem);
  if (out.problem.empty()) out.ansi = std::move(ansi);
  return out;
}

Title convert_title(std::string_view title) {
  for (size_t i = 0, n = 1; i < title.size(); ++n) {
    const Decoded d = decode_utf8(title, i);
    if (d.length == 0) {
      char where[64];
      std::snprintf(where, sizeof where, "byte 0x%02x at character %zu", static_cast<uint8_t>(title[i]), n);
      return {{}, std::string("title is not valid UTF-8 (") + where + ")"};
    }
    if (is_control(d.code))
      return {{},
              "title contains a control character (" + describe(d.code, title.substr(i, d.length)) + " at character " +
                  std::to_string(n) + "), not plain text"};
    if (!text::windows1252_encode(d.code))
      return {{},
              "title has a character that Windows-1252, the installer's code page, lacks: " +
                  describe(d.code, title.substr(i, d.length)) + " at character " + std::to_string(n)};
    i += d.length;
  }
  std::string ansi = text::utf8_to_windows1252(title).value_or(std::string());
  // Measured after conversion, so é counts once although it takes two bytes in UTF-8.
  if (ansi.size() > kMaxTitleLength)
    return {{},
            "title is " + std::to_string(ansi.size()) + " characters long (at most " + std::to_string(kMaxTitleLength) +
                ")"};
  return {std::move(ansi), {}};
}

}  // namespace pack
