// Dialog units to cells: the read-me dialog fits the terminal whole, keeps
// its order and alignment, honours its position; boxes are centred.
#include <gtest/gtest.h>

#include "readme_view.h"
#include "terminal/view_layout.h"
#include "win32.h"

namespace pt = platform::terminal;
using platform::display::DialogView;
using terminal_test::readme_view;

namespace {

// `right()` and `bottom()` are one past the last cell, so a rectangle that shares an edge with the
// outer one, or equals it, still counts as inside.
bool inside(const pt::Rect& inner, const pt::Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() && inner.bottom() <= outer.bottom();
}

// Rectangles that merely touch do not overlap: columns 0 to 4 have `right()` 5, and a neighbour
// starting at 5 fails `b.x < a.right()`.
bool overlap(const pt::Rect& a, const pt::Rect& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// Formats a rectangle for failure messages as position then size, for example "0,0 80x24".
std::string describe(const pt::Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h);
}

}  // namespace

// The parameter is the screen size in cells, columns first.
class ReadmeLayout : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ReadmeLayout, WholeDialogFitsInTemplateOrderAndAlignment) {
  auto [w, h] = GetParam();
  DialogView view = readme_view(terminal_test::numbered_lines(100));
  pt::ViewLayout l = pt::layout_view(view, w, h);
  const pt::Rect screen{0, 0, w, h};
  ASSERT_TRUE(inside(l.frame, screen)) << describe(l.frame);
  // An assertion that stops the test, because the code below indexes controls 0 to 4: two statics,
  // the edit box, then the two buttons.
  ASSERT_EQ(l.controls.size(), 5u);
  for (size_t i = 0; i < l.controls.size(); ++i) {
    EXPECT_TRUE(inside(l.controls[i], l.client)) << i << ": " << describe(l.controls[i]);
    // Starting at `i + 1` compares each pair once and never a control with itself: ten pairs for
    // five controls.
    for (size_t j = i + 1; j < l.controls.size(); ++j)
      EXPECT_FALSE(overlap(l.controls[i], l.controls[j])) << i << " and " << j;
  }
  // Both statics show every line of their text.
  for (int i : {0, 1}) {
    // Wraps the text again at the width the layout gave the static. If scaling made it too narrow
    // or too low, there are more lines than rows and the end of the text would be cut off.
    int lines = static_cast<int>(pt::wrap_text(view.controls[i].text, l.controls[i].w).size());
    EXPECT_LE(lines, l.controls[i].h) << "static " << i << " at " << w << "x" << h;
  }
  const pt::Rect &s1 = l.controls[0], &s2 = l.controls[1], &edit = l.controls[2], &ok = l.controls[3],
                 &cancel = l.controls[4];
  EXPECT_LT(s1.y, s2.y);
  EXPECT_LT(s2.y, edit.y);
  EXPECT_LE(edit.bottom(), ok.y);
  EXPECT_EQ(ok.y, cancel.y);
  // The same as `ok.right() <= cancel.x`: the buttons may touch but not share a column.
  EXPECT_LT(ok.right(), cancel.x + 1);
  EXPECT_EQ(s1.x, s2.x);
  EXPECT_EQ(s1.x, edit.x);
  EXPECT_EQ(edit.right(), cancel.right());  // both end at 310 dialog units
  EXPECT_GE(edit.h, 8) << "the box keeps room to read";
}

// The unscaled frame is 81x27. The list therefore covers a screen just too small for it, one that
// fits it exactly, and larger ones.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadmeLayout,
                         ::testing::Values(std::pair{80, 24}, std::pair{81, 27}, std::pair{100, 30}, std::pair{120, 40},
                                           std::pair{200, 60}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// 200x60 leaves ample room for the frame, so this shows the plain conversion. Rounding is to the
// nearest cell with halves going up: 10 / 4 is 2.5 and becomes 3, while 50 / 8 is 6.25 and becomes
// 6.
TEST(ReadmeLayoutScale, FourByEightUnitsPerCellWhenTheScreenIsLargeEnough) {
  pt::ViewLayout l = pt::layout_view(readme_view(""), 200, 60);
  EXPECT_EQ(l.client.w, 79);                   // 317 / 4, rounded
  EXPECT_EQ(l.client.h, 25);                   // 197 / 8, rounded
  EXPECT_EQ(l.controls[2].x - l.client.x, 3);  // 10 / 4, rounded
  EXPECT_EQ(l.controls[2].y - l.client.y, 6);  // 50 / 8, rounded
  EXPECT_EQ(l.controls[2].w, 75);              // 300 / 4
  EXPECT_EQ(l.controls[3].h, 1);               // buttons are one row
}

// The unscaled 81x27 frame is too large in both directions here, so the dialog is shrunk until the
// frame, border included, takes exactly the whole screen.
TEST(ReadmeLayoutScale, ScaledDownToTheScreenWithItsFrame) {
  pt::ViewLayout l = pt::layout_view(readme_view(""), 80, 24);
  EXPECT_EQ(l.frame.w, 80);
  EXPECT_EQ(l.frame.h, 24);
}

// A pixel position is divided by 8 and 16, then limited so that the 81x27 frame stays on the
// screen. On 120x40 the furthest origin is 120 - 81 = 39 and 40 - 27 = 13. On 100x30, x 400 gives
// column 50, limited to 19, and y 64 gives row 4, limited to 3. Centring on 120x40 halves the
// spare cells: 39 / 2 is 19 and 13 / 2 is 6.
TEST(Position, PixelsMapToCellsAndTheFrameStaysOnScreen) {
  struct Case {
    int screen_w, screen_h, x, y;
    bool centred;
    uint32_t extra_style;
    int fx, fy;
  };
  // The frame is 81x27 at 4x8 units per cell.
  const Case cases[] = {
      {120, 40, 50, 50, false, 0, 6, 3},  // 8 px a column, 16 a row
      {120, 40, 0, 0, false, 0, 0, 0},
      {80, 24, 50, 50, false, 0, 0, 0},         // no room to move: the whole dialog shows
      {120, 40, 5000, 5000, false, 0, 39, 13},  // clamped to the right and bottom edges
      {120, 40, -100, -40, false, 0, 0, 0},
      {100, 30, 400, 64, false, 0, 19, 3},
      {120, 40, 50, 50, true, 0, 19, 6},  // centred wins over a position
      {120, 40, 50, 50, false, DS_CENTER, 19, 6},
  };
  for (const Case& c : cases) {
    DialogView view = readme_view("");
    view.x = c.x;
    view.y = c.y;
    view.centred = c.centred;
    // Added to the style rather than replacing it, so `DS_CENTER` is tested together with the
    // view's usual bits. It must centre the dialog even though the `centred` flag is off.
    view.style |= c.extra_style;
    pt::ViewLayout l = pt::layout_view(view, c.screen_w, c.screen_h);
    // A second layout with its frame at 0,0, where a control's coordinates are also its offsets
    // from the frame. Comparing against it shows that moving the dialog shifts the controls as a
    // block and does not scale or round them differently.
    DialogView at_origin = readme_view("");
    at_origin.x = at_origin.y = 0;
    pt::ViewLayout reference = pt::layout_view(at_origin, c.screen_w, c.screen_h);
    EXPECT_EQ(l.frame.x, c.fx) << c.x << "," << c.y << " on " << c.screen_w << "x" << c.screen_h;
    EXPECT_EQ(l.frame.y, c.fy) << c.x << "," << c.y << " on " << c.screen_w << "x" << c.screen_h;
    // The frame's border takes one column on the left.
    EXPECT_EQ(l.client.x, l.frame.x + 1);
    for (size_t i = 0; i < l.controls.size(); ++i) {
      EXPECT_EQ(l.controls[i].x - l.frame.x, reference.controls[i].x) << "controls move with the frame";
      EXPECT_EQ(l.controls[i].y - l.frame.y, reference.controls[i].y);
    }
  }
}

TEST(Position, TinyScreenNeverPlacesAnythingOutside) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{10, 4}, std::pair{30, 8}}) {
    DialogView view = readme_view(terminal_test::numbered_lines(5));
    pt::ViewLayout l = pt::layout_view(view, w, h);
    EXPECT_GE(l.frame.x, 0);
    EXPECT_GE(l.frame.y, 0);
    for (const pt::Rect& r : l.controls) {
      EXPECT_GE(r.w, 1);
      EXPECT_GE(r.h, 1);
      // On the smallest screens the frame can leave no client area at all. Controls are still at
      // least one cell in size, and such a cell cannot lie inside an empty client, so the check is
      // waived there.
      EXPECT_TRUE(inside(r, l.client) || l.client.w == 0 || l.client.h == 0) << w << "x" << h << " " << describe(r);
    }
  }
}

TEST(MessageBoxLayout, CentredWithTextWrappedAtSixtyColumns) {
  std::string text;
  // Thirty words make 200 characters, more than three full lines of 60, so the text has to wrap.
  for (int i = 0; i < 30; ++i) text += "word" + std::to_string(i) + " ";
  for (auto [w, h] : {std::pair{80, 24}, std::pair{120, 40}}) {
    DialogView box = terminal_test::box_view(text, "Setup", MB_ICONERROR, {{IDOK, "OK"}});
    pt::ViewLayout l = pt::layout_view(box, w, h);
    // Integer division gives an odd spare cell to the right or bottom: of 15 spare columns, 7 go
    // to the left.
    EXPECT_EQ(l.frame.x, (w - l.frame.w) / 2);
    EXPECT_EQ(l.frame.y, (h - l.frame.h) / 2);
    EXPECT_GT(l.text_lines.size(), 1u);
    for (const auto& line : l.text_lines) EXPECT_LE(line.size(), 60u);
    EXPECT_TRUE(inside(l.text, l.client));
    EXPECT_TRUE(inside(l.controls[1], l.client));
    // `y > bottom - 1` means `y >= bottom`, so the button may follow directly under the last text
    // row.
    EXPECT_GT(l.controls[1].y, l.text.bottom() - 1) << "the button is below the text";
  }
}

TEST(MessageBoxLayout, NarrowOrShortScreenKeepsTheButtons) {
  // Sixty lines are more than either screen has rows, so the message cannot be shown whole. The
  // layout has to cut the text and not push the buttons out of the frame.
  std::string many = terminal_test::numbered_lines(60);
  DialogView box = terminal_test::box_view(many, "Setup", MB_ICONERROR, {{IDOK, "OK"}, {IDCANCEL, "Cancel"}});
  for (auto [w, h] : {std::pair{80, 24}, std::pair{40, 12}}) {
    pt::ViewLayout l = pt::layout_view(box, w, h);
    EXPECT_TRUE(inside(l.frame, pt::Rect{0, 0, w, h})) << describe(l.frame);
    EXPECT_TRUE(inside(l.controls[1], l.client)) << describe(l.controls[1]);
    EXPECT_TRUE(inside(l.controls[2], l.client)) << describe(l.controls[2]);
    EXPECT_LT(l.controls[1].right(), l.controls[2].x + 1) << "OK, then Cancel";
  }
}

// The sign depends on the icon field alone; button sets and modality in the same value must not
// change it. That field is a number, not separate flags: `MB_ICONWARNING` has the bits of both the
// error and the question icon, so testing single bits would give the wrong sign.
TEST(MessageBoxLayout, SignForEachIcon) {
  const std::pair<uint32_t, std::u32string> cases[] = {
      {MB_OK, U""},
      {MB_ICONERROR, U"(X)"},
      {MB_ICONQUESTION | MB_YESNO, U"(?)"},
      {MB_ICONWARNING, U"(!)"},
      {MB_ICONINFORMATION | MB_OKCANCEL, U"(i)"},
      {MB_TASKMODAL | MB_ICONERROR, U"(X)"},
  };
  for (const auto& [type, sign] : cases) EXPECT_EQ(pt::box_icon(type), sign) << std::hex << type;
}

// Six letters, two brackets and two spaces on each side fill 12 columns. A 13th goes after the
// closing bracket, which keeps the padding even. At 7 the brackets stay and five letters are left,
// and at 2 there is no room for brackets, so the label is just cut. The default button differs in
// its brackets, here with one space on each side.
TEST(ButtonLabel, DefaultMarkedAndFittedToTheButton) {
  EXPECT_EQ(pt::button_label(U"Cancel", false, 12), U"[  Cancel  ]");
  EXPECT_EQ(pt::button_label(U"Cancel", false, 13), U"[  Cancel  ] ");
  EXPECT_EQ(pt::button_label(U"Cancel", false, 7), U"[Cance]");
  EXPECT_EQ(pt::button_label(U"Cancel", false, 2), U"Ca");
  EXPECT_EQ(pt::button_label(U"Cancel", true, 10), U"< Cancel >");
}
