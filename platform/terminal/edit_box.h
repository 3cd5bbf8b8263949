// The multi-line edit box: its wrapped text, its scroll position (kept per
// view and control across redraws), its scroll bar and its drawing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "display/backend.h"
#include "ansi_text.h"
#include "screen.h"

namespace platform::terminal {

// Where the parts of an edit box fall inside its cell rectangle.
struct EditGeometry {
  Rect outer;
  bool bordered = false;
  Rect text;            // the wrapped text area
  int bar_x = -1;       // the scroll bar's column, -1 without one
  bool arrows = false;  // arrow cells at both ends of the bar
  int track_y = 0, track_h = 0;
};
EditGeometry edit_geometry(const Rect& outer, uint32_t style);

enum class ScrollCommand { LineUp, LineDown, PageUp, PageDown, Home, End, WheelUp, WheelDown };

class EditState {
 public:
  // The text wrapped at `width`, rewrapped only when text or width change.
  const std::vector<GlyphLine>& lines(const std::string& text, int width);
  int top() const { return m_top; }
  // Keeps the first shown line within the text for `visible` rows.
  void clamp(int visible);
  void apply(ScrollCommand command, int visible);
  // Thumb of a track of `track_h` cells: first cell and length; length 0
  // when everything is visible (the bar is then shown empty).
  std::pair<int, int> thumb(int track_h, int visible) const;

 private:
  int m_top = 0;
  std::string m_text;
  int m_width = -1;
  std::vector<GlyphLine> m_lines;
};

// Scroll state of every edit box of every open view.
class EditStates {
 public:
  EditState& get(uint64_t serial, int control_id) { return m_states[{serial, control_id}]; }
  void forget(uint64_t serial);
  size_t size() const { return m_states.size(); }

 private:
  std::map<std::pair<uint64_t, int>, EditState> m_states;
};

// Draws the box with its border, text, selection (reverse video) and bar.
void paint_edit(Screen& screen, const display::ControlView& control, const Rect& outer, EditState& state);

}  // namespace platform::terminal
