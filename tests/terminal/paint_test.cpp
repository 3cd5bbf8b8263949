// Off-screen drawing: golden screens, the scroll bar, selection, focus and
// the default button, text that must not act on the terminal.
#include <gtest/gtest.h>

#include "golden.h"
#include "readme_view.h"
#include "terminal/view_input.h"
#include "terminal/view_painter.h"
#include "win32.h"

namespace pt = platform::terminal;
using platform::display::DialogView;
using terminal_test::readme_view;

namespace {

// A read-me with what real ones hold: CRLF, a tab, Windows-1252 quotes, the
// euro sign, Latin-1, a word longer than the box.
const std::string kReadme =
    "README for Quorin Tools 2.1\r\n"
    "\r\n"
    "Thank you for choosing Quorin Tools.\tThis release fixes the installer on \x93long\x94 path names, "
    "costs \x80"
    "20 and brings caf\xE9 support.\r\n"
    "\r\n"
    "Contact: support-department-of-quorin-tools-international-and-all-its-subsidiaries@example.com\r\n"
    "\r\n" +
    terminal_test::numbered_lines(40);

// A golden screen under tests/terminal/golden.
std::filesystem::path golden(const std::string& name) { return std::filesystem::path(GOLDEN_DIR) / name; }

// Paints the views in order, so a later one covers those before it, and returns the screen as
// text. The scroll position comes from `edits`; a new one shows the text from its start.
std::string render(const std::vector<DialogView>& views, int w, int h, pt::EditStates& edits) {
  pt::Screen s(w, h);
  pt::paint_stack(s, views, edits);
  return s.to_text();
}

// A painted screen together with the layout and edit geometry it was drawn with, so that tests
// find their cells from these and not from fixed coordinates.
struct Painted {
  pt::Screen screen;
  pt::ViewLayout layout;
  pt::EditGeometry edit;
};

// Expects the edit box at index 2, as `readme_view` places it; a message box view goes through
// `render` instead. Each call starts with a blank screen, so a test that changes the view or
// `edits` has to paint again to see the effect.
Painted paint(const DialogView& view, int w, int h, pt::EditStates& edits) {
  Painted p{pt::Screen(w, h), pt::layout_view(view, w, h), {}};
  pt::paint_view(p.screen, view, p.layout, edits);
  p.edit = pt::edit_geometry(p.layout.controls[2], view.controls[2].style);
  return p;
}

// The scroll bar's cells from top to bottom: ^ and v for the arrows, # for
// the thumb, . for the track.
std::string bar(const Painted& p) {
  std::string out;
  // The bar has one cell for each text row, arrows included, so ten visible rows give ten
  // characters with eight of track between the arrows.
  for (int y = p.edit.text.y; y < p.edit.text.bottom(); ++y) {
    char32_t ch = p.screen.at(p.edit.bar_x, y).ch;
    // A glyph that is none of the four becomes a question mark and so shows up in the failed
    // comparison.
    out += ch == pt::glyph::kArrowUp     ? '^'
           : ch == pt::glyph::kArrowDown ? 'v'
           : ch == pt::glyph::kThumb     ? '#'
           : ch == pt::glyph::kTrack     ? '.'
                                         : '?';
  }
  return out;
}

std::string first_text_row(const Painted& p) {
  std::string row = p.screen.row_text(p.edit.text.y);
  return row;
}

}  // namespace

TEST(GoldenScreen, ReadmeAt80x24) {
  pt::EditStates edits;
  quorin::test::expect_golden(golden("readme_80x24.txt"), render({readme_view(kReadme)}, 80, 24, edits));
}

TEST(GoldenScreen, ReadmeAt120x40) {
  pt::EditStates edits;
  quorin::test::expect_golden(golden("readme_120x40.txt"), render({readme_view(kReadme)}, 120, 40, edits));
}

TEST(GoldenScreen, ErrorBoxAt80x24) {
  pt::EditStates edits;
  DialogView box = terminal_test::box_view(
      "Could not find the installation files. You may have an invalid installation. Please download the "
      "software again. Thankyou",
      "Setup", MB_TASKMODAL | MB_ICONERROR, {{IDOK, "OK"}});
  quorin::test::expect_golden(golden("error_box_80x24.txt"), render({box}, 80, 24, edits));
}

TEST(GoldenScreen, BoxOverTheDialogAt80x24) {
  pt::EditStates edits;
  DialogView dialog = readme_view(kReadme);
  // The message box on top has the focus, so the read-me box beneath is drawn with its normal
  // border and not the bold one of a focused box.
  dialog.controls[2].focused = false;
  DialogView box = terminal_test::box_view("Install the optional components too?", "Setup", MB_ICONQUESTION | MB_YESNO,
                                           {{IDYES, "Yes"}, {IDNO, "No"}});
  quorin::test::expect_golden(golden("box_over_dialog_80x24.txt"), render({dialog, box}, 80, 24, edits));
}

TEST(ScrollBar, ThumbFollowsTheTextFromTopToEnd) {
  pt::EditStates edits;
  // 10 of 201 lines on 8 track cells would be less than half a cell, so this also checks that the
  // thumb does not shrink to nothing.
  DialogView view = readme_view(terminal_test::numbered_lines(200));  // 201 lines with the empty last one
  Painted p = paint(view, 80, 24, edits);
  int visible = p.edit.text.h;
  ASSERT_EQ(visible, 10);
  // 8 track cells for 201 lines, 10 of them visible: a one-cell thumb.
  EXPECT_EQ(bar(p), "^#.......v");
  EXPECT_NE(first_text_row(p).find("Line 1 "), std::string::npos);

  pt::apply_key(view, pt::KeyCommand::End, edits, pt::layout_view(view, 80, 24));
  p = paint(view, 80, 24, edits);
  EXPECT_EQ(bar(p), "^.......#v");
  EXPECT_NE(p.screen.row_text(p.edit.text.bottom() - 2).find("Line 200"), std::string::npos);

  pt::apply_key(view, pt::KeyCommand::Home, edits, pt::layout_view(view, 80, 24));
  pt::apply_key(view, pt::KeyCommand::PageDown, edits, pt::layout_view(view, 80, 24));
  p = paint(view, 80, 24, edits);
  // A page keeps one line of the last one in view.
  EXPECT_NE(first_text_row(p).find("Line 10 "), std::string::npos) << first_text_row(p);
}

TEST(ScrollBar, ThumbLengthShowsTheVisibleShare) {
  pt::EditStates edits;
  // 20 lines (with the empty last one), 10 visible on a track of 8: half.
  Painted p = paint(readme_view(terminal_test::numbered_lines(19)), 80, 24, edits);
  // 10 of 20 lines is half, and half of 8 track cells is a thumb of 4.
  EXPECT_EQ(bar(p), "^####....v");
}

TEST(ScrollBar, TextThatFitsHasNoThumb) {
  pt::EditStates edits;
  // Nine numbered lines and the empty last one fill the ten rows exactly, the longest text that
  // needs no thumb. One more line would have to scroll.
  for (const std::string& text : {std::string(), std::string("short"), terminal_test::numbered_lines(9)}) {
    Painted p = paint(readme_view(text), 80, 24, edits);
    EXPECT_EQ(bar(p), "^........v") << text;
  }
}

// Start and end are offsets into the text, with the end not included: 6 to 9 selects bytes 6, 7
// and 8, "Wor". An end of -1 stands for the end of the text, while a start of -1 means no
// selection.
TEST(Selection, SelectedBytesAreReversedAndNothingElse) {
  struct Case {
    int start, end;
    std::string reversed;  // which of "Hello World" show reversed
  };
  const Case cases[] = {
      {0, 11, "Hello World"},
      {0, -1, "Hello World"},  // to the end
      {6, 9, "Wor"},
      {9, 6, "Wor"},  // either order
      {4, 4, ""},     // equal ends: no selection
      {-1, 0, ""},    // removed
  };
  for (const Case& c : cases) {
    pt::EditStates edits;
    DialogView view = readme_view("Hello World");
    view.controls[2].sel_start = c.start;
    view.controls[2].sel_end = c.end;
    Painted p = paint(view, 80, 24, edits);
    std::string reversed;
    // Goes over the full width of the row, not just the text. If the blank cells after "World"
    // were reversed too, they would add spaces and the comparison would fail.
    for (int x = p.edit.text.x; x < p.edit.text.right(); ++x) {
      const pt::Cell& cell = p.screen.at(x, p.edit.text.y);
      if (cell.attr & pt::kAttrReverse) reversed += static_cast<char>(cell.ch);
    }
    EXPECT_EQ(reversed, c.reversed) << c.start << ".." << c.end;
  }
}

// The last case adds bits that have nothing to do with alignment. They must not hide it, so
// comparing the whole style with `SS_RIGHT` would not be enough.
TEST(Statics, TextIsAlignedAsItsStyleSays) {
  const struct {
    uint32_t style;
    const char* where;
  } cases[] = {
      {SS_LEFT, "left"},
      {SS_CENTER, "centre"},
      {SS_RIGHT, "right"},
      {SS_RIGHT | SS_NOPREFIX | WS_GROUP, "right"},
  };
  for (const auto& c : cases) {
    pt::EditStates edits;
    DialogView view = readme_view("");
    view.controls[0].text = "Ab";
    // Replaces the style outright, since adding to it could leave alignment bits from the read-me
    // view in place.
    view.controls[0].style = WS_CHILD | WS_VISIBLE | c.style;
    Painted p = paint(view, 80, 24, edits);
    const pt::Rect& r = p.layout.controls[0];
    std::string row;
    for (int x = r.x; x < r.right(); ++x) row += static_cast<char>(p.screen.at(x, r.y).ch);
    const size_t at = row.find("Ab");
    ASSERT_NE(at, std::string::npos) << c.where << ": " << row;
    // Blank columns to the right of the text; the 2 is the length of "Ab".
    const size_t after = r.w - at - 2;
    if (std::string(c.where) == "left") EXPECT_EQ(at, 0u) << row;
    if (std::string(c.where) == "right") EXPECT_EQ(after, 0u) << row;
    // An odd number of spare columns cannot be split evenly, 7 becoming 3 and 4, so a difference
    // of one is accepted. The values are unsigned, and taking the smaller from the larger keeps
    // the subtraction from wrapping round.
    if (std::string(c.where) == "centre") EXPECT_LE(std::max(at, after) - std::min(at, after), 1u) << row;
  }
}

// The two marks are independent: the default button has angle brackets and bold, the focused one
// is reversed. Putting the focus on the button that is not the default shows that neither mark
// brings the other with it.
TEST(Buttons, DefaultIsMarkedAndFocusIsReversed) {
  pt::EditStates edits;
  DialogView view = readme_view("");
  view.controls[2].focused = false;
  view.controls[4].focused = true;  // Cancel has the focus, Continue stays default
  Painted p = paint(view, 80, 24, edits);
  const pt::Rect& ok = p.layout.controls[3];
  const pt::Rect& cancel = p.layout.controls[4];
  EXPECT_EQ(p.screen.at(ok.x, ok.y).ch, U'<');
  EXPECT_TRUE(p.screen.at(ok.x, ok.y).attr & pt::kAttrBold);
  EXPECT_FALSE(p.screen.at(ok.x, ok.y).attr & pt::kAttrReverse);
  EXPECT_EQ(p.screen.at(cancel.x, cancel.y).ch, U'[');
  // The reversal covers the button's whole width, brackets and padding included.
  for (int x = cancel.x; x < cancel.right(); ++x)
    EXPECT_TRUE(p.screen.at(x, cancel.y).attr & pt::kAttrReverse) << x - cancel.x;
  EXPECT_FALSE(p.screen.at(cancel.x, cancel.y).attr & pt::kAttrBold);
}

// Paints the same view with and without focus, so the bold corner can only come from the focus
// flag.
TEST(Buttons, FocusedEditBoxHasABoldBorder) {
  pt::EditStates edits;
  DialogView view = readme_view("");
  Painted p = paint(view, 80, 24, edits);
  EXPECT_TRUE(p.screen.at(p.edit.outer.x, p.edit.outer.y).attr & pt::kAttrBold);
  view.controls[2].focused = false;
  p = paint(view, 80, 24, edits);
  EXPECT_FALSE(p.screen.at(p.edit.outer.x, p.edit.outer.y).attr & pt::kAttrBold);
}

TEST(HostileText, EscapeBytesInEveryTextAreShownAsSigns) {
  // The literal is split after `\x9b` because a hex escape takes in every hex digit that follows,
  // and the "1" would become part of it.
  const std::string hostile =
      "\x1b]0;owned\x07\x1b[2J\x1b[31mred\x9b"
      "1m\x1bP+q\x1b\\\x90zz\x7f";
  // The string goes into each kind of text the painter draws: caption, static, edit box, button,
  // and the message of a box on top.
  DialogView view = readme_view(hostile);
  view.caption = hostile;
  view.controls[0].text = hostile;
  view.controls[3].text = hostile;
  DialogView box = terminal_test::box_view(hostile, hostile, MB_ICONERROR, {{IDOK, hostile.c_str()}});
  for (int w : {80, 120}) {
    pt::EditStates edits;
    pt::Screen s(w, 30);
    pt::paint_stack(s, {view, box}, edits);
    for (int y = 0; y < s.height(); ++y)
      for (int x = 0; x < s.width(); ++x) {
        char32_t ch = s.at(x, y).ch;
        // The ranges a terminal may act on: the control codes below 0x20, and DEL with the 8-bit
        // controls from 0x7F to 0x9F. Every cell is checked, since a single one reaching the
        // terminal would be enough.
        ASSERT_FALSE(ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) << x << "," << y;
      }
    std::string text = s.to_text();
    // Control bytes are replaced by visible symbols, not dropped: U+241B for escape and U+2407 for
    // the bell. The rest of the text stays readable between them.
    EXPECT_NE(text.find("\u241B]0;owned\u2407"), std::string::npos) << text;
  }
}

TEST(ScrollState, KeptAcrossUpdatesAndPerView) {
  pt::EditStates edits;
  DialogView view = readme_view(terminal_test::numbered_lines(100));
  for (int i = 0; i < 5; ++i) pt::apply_key(view, pt::KeyCommand::LineDown, edits, pt::layout_view(view, 80, 24));
  // An update: the focus moved to Continue; the box stays where it was.
  view.controls[2].focused = false;
  view.controls[3].focused = true;
  Painted p = paint(view, 80, 24, edits);
  EXPECT_NE(first_text_row(p).find("Line 6 "), std::string::npos) << first_text_row(p);

  // The same text under another serial starts at its own first line, because positions are kept by
  // serial and not by content.
  DialogView other = readme_view(terminal_test::numbered_lines(100), /*serial=*/7);
  EXPECT_NE(first_text_row(paint(other, 80, 24, edits)).find("Line 1 "), std::string::npos);

  // Dropping the stored state sends the first view back to the top the next time it is painted.
  edits.forget(view.serial);
  EXPECT_NE(first_text_row(paint(view, 80, 24, edits)).find("Line 1 "), std::string::npos);
}

TEST(ScrollState, ResizeKeepsTheFirstLineAndNoRoomPastTheEnd) {
  DialogView view = readme_view(terminal_test::numbered_lines(30));  // 31 lines
  {
    pt::EditStates edits;
    pt::apply_key(view, pt::KeyCommand::End, edits, pt::layout_view(view, 120, 40));  // 13 visible: from Line 19
    Painted p = paint(view, 80, 24, edits);                    // 10 visible
    EXPECT_NE(first_text_row(p).find("Line 19 "), std::string::npos) << first_text_row(p);
  }
  {
    pt::EditStates edits;
    pt::apply_key(view, pt::KeyCommand::End, edits, pt::layout_view(view, 80, 24));  // 10 visible: from Line 22
    // No key is pressed between the two sizes, so painting itself has to bring the stored position
    // back into range.
    Painted p = paint(view, 120, 40, edits);                  // 13: the top moves up, the end stays last
    EXPECT_NE(first_text_row(p).find("Line 19 "), std::string::npos) << first_text_row(p);
    EXPECT_NE(p.screen.row_text(p.edit.text.bottom() - 2).find("Line 30"), std::string::npos);
  }
}
