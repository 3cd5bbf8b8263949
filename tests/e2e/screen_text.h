// Reading a captured pane as a user reads it: frames drawn with box lines,
// their captions, the text inside them. Cells are counted in characters
// (every character the installer draws takes one cell).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct Frame {
  int left = 0, top = 0, right = 0, bottom = 0;  // the corner cells
  bool contains(const Frame& other) const {
    return left < other.left && top < other.top && right > other.right && bottom > other.bottom;
  }
};

struct Cell {
  int x = 0, y = 0;
};

class ScreenText {
 public:
  explicit ScreenText(const std::string& capture);

  int height() const { return static_cast<int>(m_rows.size()); }
  // Cells [x0, x1) of row y as UTF-8, blanks kept.
  std::string cells(int y, int x0, int x1) const;
  std::string row(int y) const { return cells(y, 0, 1 << 20); }
  std::optional<Cell> find(const std::string& utf8) const;

  // Every closed frame (┌ ┐ └ ┘ joined by lines), in reading order of their
  // top-left corners.
  std::vector<Frame> frames() const;
  // "┌─ Caption ────[x]┐" gives "Caption".
  std::string caption(const Frame& frame) const;

 private:
  char32_t at(int x, int y) const;
  std::vector<std::u32string> m_rows;
};

// The dialog: the outermost frame that holds another one.
std::optional<Frame> dialog_frame(const ScreenText& screen);

// The read-me box of the dialog: its rows without the scroll bar's column,
// trailing blanks removed. Nullopt when no dialog with a box is shown.
std::optional<std::vector<std::string>> readme_box_lines(const ScreenText& screen);

// The message box captioned `caption`: everything inside its frame with runs
// of blanks and line breaks read as one space, e.g. "(X) Text < OK >".
std::optional<std::string> message_box_text(const ScreenText& screen, const std::string& caption = "Setup");

// The text without its blanks: a box wraps a long path wherever it must, so
// texts holding paths compare this way.
std::string without_blanks(const std::string& text);

// How many cells strictly inside `frame` are drawn in reverse video, read
// from a capture with attributes (capture-pane -e).
int reverse_cells_inside(const std::string& attrs_capture, const Frame& frame);

// Where a button's label is drawn, to click it.
std::optional<Cell> button_cell(const ScreenText& screen, const std::string& label);

}  // namespace e2e
