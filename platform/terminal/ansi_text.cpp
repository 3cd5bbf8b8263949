#include "ansi_text.h"

#include "text/windows1252.h"

#include <algorithm>

#include "screen.h"

namespace platform::terminal {

namespace {

bool is_blank(char32_t ch) { return ch == U' ' || ch == U'\t'; }

}  // namespace

char32_t decode_cp1252(unsigned char byte) { return text::windows1252_decode(byte).value_or(glyph::kReplacement); }

std::vector<GlyphLine> split_lines(std::string_view bytes) {
  std::vector<GlyphLine> lines(1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == '\r' || b == '\n') {
      if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      lines.emplace_back();
      continue;
    }
    char32_t ch = decode_cp1252(b);
    // Tabs are expanded later; every other control becomes a stand-in here,
    // so nothing from the text can act on the terminal.
    if (ch != U'\t') ch = printable(ch);
    lines.back().push_back(Glyph{ch, static_cast<int>(i)});
  }
  return lines;
}

std::vector<GlyphLine> wrap_lines(const std::vector<GlyphLine>& lines, int width) {
  width = std::max(width, 1);
  std::vector<GlyphLine> out;
  for (const GlyphLine& line : lines) {
    const size_t first = out.size();
    GlyphLine cur;
    int col = 0;
    auto break_line = [&] {
      out.push_back(std::move(cur));
      cur.clear();
      col = 0;
    };
    size_t i = 0;
    while (i < line.size()) {
      const Glyph& g = line[i];
      if (is_blank(g.ch)) {
        int span = g.ch == U'\t' ? 8 - col % 8 : 1;
        if (col + span > width) {
          // The blank where a line breaks is not carried to the next line;
          // a tab wider than the whole line fills it.
          if (col == 0)
            for (int k = 0; k < width; ++k) cur.push_back(Glyph{U' ', g.src});
          break_line();
        } else {
          for (int k = 0; k < span; ++k) cur.push_back(Glyph{U' ', g.src});
          col += span;
        }
        ++i;
        continue;
      }
      size_t end = i;
      while (end < line.size() && !is_blank(line[end].ch)) ++end;
      int len = static_cast<int>(end - i);
      if (col + len <= width) {
        cur.insert(cur.end(), line.begin() + i, line.begin() + end);
        col += len;
        i = end;
      } else if (col > 0) {
        break_line();
      } else {
        // A word longer than the line is cut at the width.
        cur.insert(cur.end(), line.begin() + i, line.begin() + i + width);
        i += width;
        break_line();
      }
    }
    // A line already flushed by a break ends there; an empty one still shows.
    if (!cur.empty() || out.size() == first) out.push_back(std::move(cur));
  }
  return out;
}

std::string strip_mnemonics(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

std::u32string to_u32(const GlyphLine& line) {
  std::u32string out;
  out.reserve(line.size());
  for (const Glyph& g : line) out += g.ch;
  return out;
}

std::u32string decode_caption(std::string_view bytes) {
  std::u32string out;
  for (unsigned char b : bytes) {
    if (b == '\r' || b == '\n' || b == '\t') {
      out += U' ';
      continue;
    }
    out += printable(decode_cp1252(b));
  }
  return out;
}

}  // namespace platform::terminal
