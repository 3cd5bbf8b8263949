/*
 * Reads a captured terminal screen back into the things drawn on it. A capture is decoded into
 * rows of code points, so that an index in a row serves as a column; frames() finds the boxes by
 * their line-drawing characters, and the free functions pick out the dialog, its text, message
 * boxes and buttons from those frames. reverse_cells_inside works on a capture that still has its
 * escape sequences and does its own column count.
 */
#include "screen_text.h"

#include <sstream>

#include "text/utf8.h"

namespace e2e {
namespace {

constexpr char32_t kTopLeft = U'┌', kTopRight = U'┐', kBottomLeft = U'└', kBottomRight = U'┘';
constexpr char32_t kHorizontal = U'─', kVertical = U'│';

// Malformed bytes become U+FFFD, so a row never loses its column count.
std::u32string decode(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The leading bits of the first byte give the length; 0 marks a byte that cannot start a
    // character.
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is also replaced, one U+FFFD for each byte left.
    if (length == 0 || i + length > text.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the first byte. For E2 94 80 the length is 3 and the mask
    // 0x0F, so the value runs 0x2, 0x94, 0x2500, which is '─'.
    char32_t value = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += value;
    i += length;
  }
  return out;
}

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

ScreenText::ScreenText(const std::string& capture) {
  std::istringstream in(capture);
  for (std::string line; std::getline(in, line);) m_rows.push_back(decode(line));
}

// Anything outside the capture reads as a blank, so callers can probe past short rows and the last
// row without checks of their own.
char32_t ScreenText::at(int x, int y) const {
  if (y < 0 || y >= height() || x < 0 || x >= static_cast<int>(m_rows[y].size())) return U' ';
  return m_rows[y][x];
}

// Takes columns x0 up to but not including x1. A short row gives a shorter string, not one padded
// with blanks.
std::string ScreenText::cells(int y, int x0, int x1) const {
  std::u32string out;
  for (int x = x0; x < x1 && y >= 0 && y < height() && x < static_cast<int>(m_rows[y].size()); ++x) out += at(x, y);
  return text::utf8_encode(out);
}

// The topmost row wins, then the leftmost match in it; text that runs over two rows is not found.
std::optional<Cell> ScreenText::find(const std::string& utf8) const {
  const std::u32string needle = decode(utf8);
  for (int y = 0; y < height(); ++y) {
    size_t x = m_rows[y].find(needle);
    if (x != std::u32string::npos) return Cell{static_cast<int>(x), y};
  }
  return std::nullopt;
}

// Tries each top left corner, takes the nearest top right corner in its row, follows the left edge
// down, then checks the other edges. Frames come out ordered by their top left corner, row by row,
// nested ones included.
std::vector<Frame> ScreenText::frames() const {
  std::vector<Frame> found;
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < static_cast<int>(m_rows[y].size()); ++x) {
      if (at(x, y) != kTopLeft) continue;
      Frame f{x, y, -1, -1};
      for (int r = x + 1; r < static_cast<int>(m_rows[y].size()); ++r) {
        if (at(r, y) == kTopRight) {
          f.right = r;
          break;
        }
      }
      // The top edge is not checked for line characters, because it may carry a caption.
      if (f.right < 0) continue;
      int b = y + 1;
      while (b < height() && at(x, b) == kVertical) ++b;
      // If the left edge runs to the last row, `b` is past the screen, where at() gives a blank,
      // and the frame is refused.
      if (at(x, b) != kBottomLeft || at(f.right, b) != kBottomRight) continue;
      bool closed = true;
      for (int c = x + 1; c < f.right && closed; ++c) closed = at(c, b) == kHorizontal;
      for (int r = y + 1; r < b && closed; ++r) closed = at(f.right, r) == kVertical;
      if (!closed) continue;
      f.bottom = b;
      found.push_back(f);
    }
  }
  return found;
}

// Peels the border off from both ends: \"─ Setup ─[x]\" loses \"[x]\", then the closing line and
// one blank, then the opening line and one blank, leaving \"Setup\". Lines inside the caption are
// kept.
std::string ScreenText::caption(const Frame& frame) const {
  std::u32string top = decode(cells(frame.top, frame.left + 1, frame.right));
  if (top.size() >= 3 && top.substr(top.size() - 3) == U"[x]") top.resize(top.size() - 3);
  while (!top.empty() && top.back() == kHorizontal) top.pop_back();
  if (!top.empty() && top.back() == U' ') top.pop_back();
  size_t start = 0;
  while (start < top.size() && top[start] == kHorizontal) ++start;
  if (start < top.size() && top[start] == U' ') ++start;
  return text::utf8_encode(top.substr(start));
}

// The dialog is told from other boxes by holding another frame, so a lone message box does not
// count as one.
std::optional<Frame> dialog_frame(const ScreenText& screen) {
  const std::vector<Frame> frames = screen.frames();
  for (const Frame& outer : frames)
    for (const Frame& inner : frames)
      if (outer.contains(inner)) return outer;
  return std::nullopt;
}

// Uses the first frame inside the dialog. Blank rows stay as empty strings, so the line numbers
// match the rows of the box.
std::optional<std::vector<std::string>> readme_box_lines(const ScreenText& screen) {
  std::optional<Frame> dialog = dialog_frame(screen);
  if (!dialog) return std::nullopt;
  for (const Frame& box : screen.frames()) {
    if (!dialog->contains(box)) continue;
    std::vector<std::string> lines;
    // The column left of the right border is the scroll bar.
    for (int y = box.top + 1; y < box.bottom; ++y)
      lines.push_back(trim_right(screen.cells(y, box.left + 1, box.right - 1)));
    return lines;
  }
  return std::nullopt;
}

std::optional<std::string> message_box_text(const ScreenText& screen, const std::string& caption) {
  for (const Frame& box : screen.frames()) {
    if (screen.caption(box) != caption) continue;
    std::string joined;
    // The added blanks keep the last word of one row apart from the first word of the next; the
    // loop below squeezes each run of blanks to one.
    for (int y = box.top + 1; y < box.bottom; ++y) joined += " " + screen.cells(y, box.left + 1, box.right) + " ";
    std::string text;
    for (char c : joined) {
      if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
      text += c;
    }
    return trim_right(text);
  }
  return std::nullopt;
}

std::string without_blanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// Escape sequences take no column: `x` moves on for printed characters alone, so it lines up with
// the frame found in the plain capture. The border itself is not counted.
int reverse_cells_inside(const std::string& attrs_capture, const Frame& frame) {
  int count = 0;
  bool reverse = false;  // SGR state runs on across lines, as on a terminal
  std::istringstream in(attrs_capture);
  std::string line;
  for (int y = 0; std::getline(in, line); ++y) {
    const std::u32string cells = decode(line);
    int x = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (cells[i] == U'\x1b' && i + 1 < cells.size() && cells[i + 1] == U'[') {
        size_t end = i + 2;
        while (end < cells.size() && !(cells[end] >= 0x40 && cells[end] <= 0x7E)) ++end;
        if (end < cells.size() && cells[end] == U'm') {
          std::vector<std::string> params;
          std::istringstream fields(text::utf8_encode(cells.substr(i + 2, end - i - 2)));
          for (std::string p; std::getline(fields, p, ';');) params.push_back(p);
          // A sequence with no parameters is a reset, the same as 0.
          if (params.empty()) reverse = false;
          // Fields apply from left to right, so \"0;7\" ends reversed and \"7;0\" does not.
          for (size_t k = 0; k < params.size(); ++k) {
            const std::string& p = params[k];
            if (p == "38" || p == "48" || p == "58") {
              // An extended colour: its own fields follow and are not attributes.
              k += k + 1 < params.size() && params[k + 1] == "2" ? 4 : 2;
              continue;
            }
            if (p.empty() || p == "0" || p == "27") reverse = false;
            if (p == "7") reverse = true;
          }
        }
        i = end;
        continue;
      }
      if (reverse && x > frame.left && x < frame.right && y > frame.top && y < frame.bottom) ++count;
      ++x;
    }
  }
  return count;
}

// Gives the cell of the label's first character, not of the bracket: \"< Continue\" found at
// column 10 yields 12. The forms are ASCII, so their byte length is also their width.
std::optional<Cell> button_cell(const ScreenText& screen, const std::string& label) {
  for (const char* form : {"< ", "[ ", "<  ", "[  "}) {
    std::optional<Cell> at = screen.find(form + label);
    if (at) return Cell{at->x + static_cast<int>(std::string(form).size()), at->y};
  }
  return std::nullopt;
}

}  // namespace e2e
