// Keys and mouse to dialog commands: the one key table, what Left/Right and
// the scroll keys do, clicks on buttons, the close box and the scroll bar.
#include <curses.h>
#include <gtest/gtest.h>

#include <set>

#include "readme_view.h"
#include "terminal/view_input.h"
#include "terminal/view_layout.h"
#include "win32.h"

namespace pt = platform::terminal;
using platform::display::DialogView;
using platform::display::InputKind;
using terminal_test::readme_view;

namespace {

// Sends one curses key code through `command_for_key` and `apply_key` on an 80x24 layout and hands
// back just the dialog input. Scrolling shows up as a change in `edits`, not in the result, and
// the redraw flag is dropped, so a test that needs it must call `apply_key` itself.
std::optional<platform::display::Input> key(const DialogView& view, int k, pt::EditStates& edits) {
  return pt::apply_key(view, pt::command_for_key(k), edits, pt::layout_view(view, 80, 24)).input;
}

// The box's first visible line, counted from 0. The scroll position lives in `edits` under the
// view's serial and the control, not in the view, so pass the same `edits` that the keys or clicks
// went to.
int top(pt::EditStates& edits, const DialogView& view) {
  return edits.get(view.serial, terminal_test::kReadmeBox).top();
}

}  // namespace

// The scroll keys are in this list because they move the box without producing an input for the
// dialog. `edits` is shared by the whole loop, so the box does move between keys, but that has no
// effect on what is checked here.
TEST(KeyTable, OtherKeysGiveNothing) {
  DialogView view = readme_view(terminal_test::numbered_lines(100));
  pt::EditStates edits;
  for (int k : std::initializer_list<int>{'a', 'q', 'y', 0x1A /* Ctrl-Z */, KEY_F(1), KEY_UP, KEY_DOWN, KEY_NPAGE,
                                          KEY_PPAGE, KEY_HOME, KEY_END, KEY_RESIZE, 12 /* Ctrl-L */})
    EXPECT_FALSE(key(view, k, edits).has_value()) << k;
}

// `insert` reports false in `second` when the key is already in the set, so a key listed twice in
// the table fails and is printed.
TEST(KeyTable, EachKeyHasOneBinding) {
  std::set<int> keys;
  for (const pt::KeyBinding& b : pt::key_bindings()) EXPECT_TRUE(keys.insert(b.key).second) << b.key;
}

TEST(KeyTable, LeftAndRightMoveOnlyBetweenButtons) {
  pt::EditStates edits;
  DialogView view = readme_view("text");  // focus in the box
  EXPECT_FALSE(key(view, KEY_RIGHT, edits).has_value());
  EXPECT_FALSE(key(view, KEY_LEFT, edits).has_value());
  // The view is plain data, so focus is moved by hand: clear the old flag as well as setting the
  // new one, or two controls would claim it.
  view.controls[2].focused = false;
  view.controls[3].focused = true;
  EXPECT_EQ(key(view, KEY_RIGHT, edits)->kind, InputKind::NextControl);
  EXPECT_EQ(key(view, KEY_LEFT, edits)->kind, InputKind::PrevControl);
}

TEST(ScrollKeys, MoveTheBoxWithFocusOnTheBoxOrOnAButton) {
  struct Case {
    std::vector<int> keys;
    int top;
  };
  // 101 lines, 10 visible: the last page starts at 91; a page is 9 lines.
  const Case cases[] = {
      {{KEY_DOWN}, 1},
      {{KEY_DOWN, KEY_DOWN, KEY_UP}, 1},
      {{KEY_UP}, 0},  // never above the start
      {{KEY_NPAGE}, 9},
      {{KEY_NPAGE, KEY_NPAGE, KEY_PPAGE}, 9},
      {{KEY_END}, 91},
      {{KEY_END, KEY_DOWN, KEY_NPAGE}, 91},  // never past the end
      {{KEY_END, KEY_HOME}, 0},
  };
  // Each sequence must end on the same line whether the box or the Cancel button has the focus,
  // because a lone box is the scroll target even without focus.
  for (bool on_button : {false, true}) {
    for (const Case& c : cases) {
      pt::EditStates edits;
      DialogView view = readme_view(terminal_test::numbered_lines(100));
      if (on_button) {
        view.controls[2].focused = false;
        view.controls[4].focused = true;
      }
      for (int k : c.keys) EXPECT_FALSE(key(view, k, edits).has_value());
      EXPECT_EQ(top(edits, view), c.top) << "keys " << c.keys.size() << (on_button ? " on a button" : " in the box");
    }
  }
}

TEST(ScrollKeys, RedrawOnlyWhenTheBoxMoved) {
  pt::EditStates edits;
  DialogView view = readme_view(terminal_test::numbered_lines(100));
  EXPECT_FALSE(pt::apply_key(view, pt::KeyCommand::LineUp, edits, pt::layout_view(view, 80, 24)).redraw);
  EXPECT_TRUE(pt::apply_key(view, pt::KeyCommand::LineDown, edits, pt::layout_view(view, 80, 24)).redraw);
}

// `scroll_target` answers with an index into `controls`, or -1 when the choice is ambiguous. The
// view has five controls, so the box added to the copy gets index 5.
TEST(ScrollKeys, TargetIsTheFocusedBoxElseTheOnlyOne) {
  DialogView view = readme_view("x");
  EXPECT_EQ(pt::scroll_target(view), 2);
  view.controls[2].focused = false;
  EXPECT_EQ(pt::scroll_target(view), 2);
  // Copied after the focus was cleared, so neither of the two boxes starts out focused.
  DialogView two = view;
  two.controls.push_back(view.controls[2]);
  two.controls.back().id = 1002;
  EXPECT_EQ(pt::scroll_target(two), -1) << "two boxes and neither focused";
  two.controls.back().focused = true;
  EXPECT_EQ(pt::scroll_target(two), 5);
}

// Runs each mouse test on several screen sizes; the parameter is columns, then rows. `press` and
// `layout` both read it, so coordinates taken from `layout` match the layout the click is judged
// against. `m_edits` carries the scroll position from one press to the next within a test.
class Mouse : public ::testing::TestWithParam<std::pair<int, int>> {
 protected:
  std::optional<platform::display::Input> press(const DialogView& view, int x, int y) {
    auto [w, h] = GetParam();
    return pt::apply_mouse(view, pt::MouseAction::Press, x, y, m_edits, pt::layout_view(view, w, h)).input;
  }
  pt::ViewLayout layout(const DialogView& view) {
    auto [w, h] = GetParam();
    return pt::layout_view(view, w, h);
  }
  pt::EditStates m_edits;
};

TEST_P(Mouse, ClickOnAButtonGivesItsIdAndTheCloseBoxCancels) {
  DialogView view = readme_view("text");
  pt::ViewLayout l = layout(view);
  for (int i : {3, 4}) {
    const pt::Rect& r = l.controls[i];
    // The left end, the middle and a cell near the right end: the whole button must react, not
    // just its label. `right()` is one past the last column, so `right() - 2` is still inside.
    for (int x : {r.x, r.x + r.w / 2, r.right() - 2}) {
      auto input = press(view, x, r.y);
      ASSERT_TRUE(input.has_value());
      EXPECT_EQ(input->kind, InputKind::Click);
      EXPECT_EQ(input->control_id, view.controls[i].id);
    }
  }
  // The close box is three cells wide and sits on the frame's top row, and each of its cells must
  // cancel.
  for (int dx = 0; dx < 3; ++dx) {
    auto input = press(view, l.close_box.x + dx, l.frame.y);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->kind, InputKind::Cancel);
  }
  // The caption, the statics, the box's text, outside the dialog: nothing.
  for (auto [x, y] : {std::pair{l.frame.x + 3, l.frame.y}, std::pair{l.controls[0].x, l.controls[0].y},
                      std::pair{l.controls[2].x + 2, l.controls[2].y + 2}, std::pair{l.frame.right(), l.frame.y}})
    EXPECT_FALSE(press(view, x, y).has_value()) << x << "," << y;
}

TEST_P(Mouse, WheelOverTheBoxScrollsItAndNowhereElse) {
  auto [w, h] = GetParam();
  DialogView view = readme_view(terminal_test::numbered_lines(100));
  pt::ViewLayout l = layout(view);
  const pt::Rect& box = l.controls[2];
  // One wheel step moves three lines, so the top goes from 0 to 3. The same step over a static
  // leaves it at 3, and one step up over the box brings it back to 0.
  pt::apply_mouse(view, pt::MouseAction::WheelDown, box.x + 5, box.y + 3, m_edits, pt::layout_view(view, w, h));
  EXPECT_EQ(top(m_edits, view), 3);
  pt::apply_mouse(view, pt::MouseAction::WheelDown, l.controls[0].x, l.controls[0].y, m_edits,
                  pt::layout_view(view, w, h));
  EXPECT_EQ(top(m_edits, view), 3);
  pt::apply_mouse(view, pt::MouseAction::WheelUp, box.x + 5, box.y + 3, m_edits, pt::layout_view(view, w, h));
  EXPECT_EQ(top(m_edits, view), 0);
}

TEST_P(Mouse, ScrollBarArrowsMoveALineAndTheTrackAPage) {
  DialogView view = readme_view(terminal_test::numbered_lines(100));
  pt::ViewLayout l = layout(view);
  pt::EditGeometry g = pt::edit_geometry(l.controls[2], view.controls[2].style);
  // A page is one line less than the visible rows: 9 when 10 rows show, 12 when 13 do.
  int page = g.text.h - 1;
  EXPECT_FALSE(press(view, g.bar_x, g.text.bottom() - 1).has_value());  // down arrow
  EXPECT_EQ(top(m_edits, view), 1);
  press(view, g.bar_x, g.text.y);  // up arrow
  EXPECT_EQ(top(m_edits, view), 0);
  press(view, g.bar_x, g.track_y + g.track_h - 1);  // the track below the thumb
  EXPECT_EQ(top(m_edits, view), page);
  press(view, g.bar_x, g.track_y);  // above it
  EXPECT_EQ(top(m_edits, view), 0);
}

// GoogleTest allows only letters, digits and underscores in these names, hence "80x24" rather than
// a form with a comma. Without the lambda the tests would be numbered.
INSTANTIATE_TEST_SUITE_P(Sizes, Mouse, ::testing::Values(std::pair{80, 24}, std::pair{120, 40}), [](const auto& info) {
  return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
});

TEST(MouseOnBox, EachButtonGivesItsOwnAnswer) {
  pt::EditStates edits;
  DialogView box =
      terminal_test::box_view("Restart now?", "Setup", MB_ICONQUESTION | MB_YESNO, {{IDYES, "&Yes"}, {IDNO, "&No"}});
  pt::ViewLayout l = pt::layout_view(box, 80, 24);
  // In a message box view the buttons start at index 1, and the message has its own rectangle,
  // `l.text`, where a click gives nothing.
  for (int i : {1, 2}) {
    auto input = pt::apply_mouse(box, pt::MouseAction::Press, l.controls[i].x + 1, l.controls[i].y, edits, l).input;
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->control_id, box.controls[i].id);
  }
  EXPECT_FALSE(pt::apply_mouse(box, pt::MouseAction::Press, l.text.x, l.text.y, edits, l).input.has_value());
}
