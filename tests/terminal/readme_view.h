// Views the tests draw: the read-me dialog as the dialog manager shows it
// (its template in dialog units) and message boxes.
#pragma once

#include <string>

#include "display/backend.h"

namespace terminal_test {

inline constexpr int kReadmeBox = 1000;
inline constexpr int kContinue = 1001;

inline platform::display::DialogView readme_view(const std::string& text, uint64_t serial = 1) {
  using namespace platform::display;
  DialogView v;
  v.kind = ViewKind::Dialog;
  v.serial = serial;
  v.caption = "Quorin Setup";
  v.style = 0x80C800C4;
  v.x = 50;
  v.y = 50;
  v.cx = 317;
  v.cy = 197;
  auto add = [&](int id, ControlKind kind, uint32_t style, int x, int y, int cx, int cy, std::string t) {
    ControlView c;
    c.id = id;
    c.kind = kind;
    c.style = style;
    c.x = x;
    c.y = y;
    c.cx = cx;
    c.cy = cy;
    c.text = std::move(t);
    v.controls.push_back(c);
    return &v.controls.back();
  };
  add(-1, ControlKind::Static, 0x50020000, 10, 10, 300, 10,
      "This program will copy the installation files to your hard disk, then start the installation.");
  add(-1, ControlKind::Static, 0x50020000, 10, 25, 300, 20,
      "You may want to read the README file in the box below before installing. Click Continue to start the "
      "installation, or Cancel to quit without installing.");
  add(kReadmeBox, ControlKind::Edit, 0x50A10804, 10, 50, 300, 115, text);
  add(kContinue, ControlKind::Button, 0x50010001, 205, 175, 50, 14, "Continue");
  add(2, ControlKind::Button, 0x50010000, 260, 175, 50, 14, "Cancel");
  // As the user first sees it: the focus in the box, nothing selected.
  v.controls[2].focused = true;
  v.controls[3].is_default = true;
  return v;
}

// A message box as the dialog manager builds it: a static with the text and
// one button per answer (the first one the default).
inline platform::display::DialogView box_view(const std::string& text, const std::string& caption, uint32_t type,
                                              std::initializer_list<std::pair<int, const char*>> buttons,
                                              uint64_t serial = 2) {
  using namespace platform::display;
  DialogView v;
  v.kind = ViewKind::MessageBox;
  v.serial = serial;
  v.caption = caption;
  v.centred = true;
  v.box_type = type;
  ControlView s;
  s.id = -1;
  s.kind = ControlKind::Static;
  s.text = text;
  v.controls.push_back(s);
  bool first = true;
  for (auto [id, label] : buttons) {
    ControlView b;
    b.id = id;
    b.kind = ControlKind::Button;
    b.text = label;
    b.is_default = first;
    b.focused = first;
    first = false;
    v.controls.push_back(b);
  }
  return v;
}

// A read-me of `n` numbered lines, CRLF-ended.
inline std::string numbered_lines(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "Line " + std::to_string(i) + "\r\n";
  return text;
}

}  // namespace terminal_test
