// The standard controls on their own, and GDI font objects.
#include <cstring>

#include "child.h"
#include "window/gdi_font.h"
#include "window_test_support.h"

namespace window_test {
namespace {

// Each test gets a control through make_control, which creates a new recorder parent and keeps it
// in m_parent. TearDown destroys only the parent held there at the end, and destroying it takes
// the control along. A test that calls make_control twice must therefore destroy the first parent
// and reset m_parent itself.
class ControlsTest : public WindowTest {
 protected:
  HWND make_control(const char* cls, const char* text, DWORD style = 0) {
    m_parent = make_recorder("parent");
    // For a child window the menu argument carries the control id, so 77 is what GetDlgItem-style
    // calls look up and what WM_COMMAND reports.
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, m_parent, (HMENU)77, nullptr,
                           nullptr);
  }
  void TearDown() override {
    if (m_parent) DestroyWindow(m_parent);
    WindowTest::TearDown();
  }
  HWND m_parent = nullptr;
};

// Reads the selection through both channels of EM_GETSEL and checks that they agree. The starting
// values are nonzero, so a call that writes nothing cannot pass for an empty selection at 0.
std::pair<DWORD, DWORD> selection(HWND edit) {
  DWORD start = 0xDEAD, end = 0xBEEF;
  LRESULT packed = SendMessageA(edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
  if (start <= 0xFFFF && end <= 0xFFFF) {
    // The start goes in the low word and the end in the high word: a selection of 2 to 4 packs to
    // 0x00040002.
    EXPECT_EQ(packed, (LRESULT)MAKELPARAM(start, end));
  } else {
    EXPECT_EQ(packed, -1);  // an end that does not fit 16 bits
  }
  return {start, end};
}

// A start of -1 collapses the selection to the caret and ignores the other argument. Otherwise
// positions are cut to the text length and then put in order, with the caret at the end given: 5,
// 1 selects 1 to 5 with the caret at 1, so the deselect after it gives 1, 1 although it passes 3.
TEST_F(ControlsTest, EditSelectionFollowsWindowsRules) {
  HWND edit = make_control("EDIT", "abcdef", ES_MULTILINE | ES_READONLY);
  ASSERT_NE(edit, nullptr);
  struct Case {
    const char* name;
    WPARAM start;
    LPARAM end;
    DWORD sel_start, sel_end;
  };
  // Each case starts from the state the one before it left.
  const Case cases[] = {
      {"select all", 0, -1, 0, 6},
      {"deselect leaves the caret at the end", (WPARAM)-1, 0, 6, 6},
      {"a range", 2, 4, 2, 4},
      {"reversed range", 5, 1, 1, 5},
      {"deselect after reversed: the caret is at the end given", (WPARAM)-1, 3, 1, 1},
      {"end past the text", 3, 100, 3, 6},
      {"both past the text", 50, 60, 6, 6},
      {"start past the end given", 100, 1, 1, 6},
      {"empty at the start", 0, 0, 0, 0},
      {"32-bit -1 as the installer passes it", (WPARAM)0xFFFFFFFFu, 0, 0, 0},
  };
  // The order of the table matters, because a deselect depends on the caret left by the case
  // before. In the last case, 0xFFFFFFFF taken as a large position would be cut to 6 and select 0
  // to 6; the expected 0, 0 shows that it counts as -1.
  for (const Case& c : cases) {
    SendMessageA(edit, EM_SETSEL, c.start, c.end);
    auto [start, end] = selection(edit);
    EXPECT_EQ(start, c.sel_start) << c.name;
    EXPECT_EQ(end, c.sel_end) << c.name;
  }
  SendMessageA(edit, EM_SETSEL, 0, -1);
  SetWindowTextA(edit, "new");  // new text: caret at the start, nothing selected
  EXPECT_EQ(selection(edit), (std::pair<DWORD, DWORD>{0, 0}));
  // The packed result has no room for large positions; the pointers do.
  std::string big(70000, 'x');
  SetWindowTextA(edit, big.c_str());
  SendMessageA(edit, EM_SETSEL, 0, -1);
  // 70000 is above 0xFFFF, so selection() also checks here that the packed result is -1.
  EXPECT_EQ(selection(edit).second, 70000u);
  EXPECT_EQ(SendMessageA(edit, EM_GETSEL, 0, 0), -1);
  SendMessageA(edit, EM_SETSEL, 0, 0xFFFF);  // the largest end that still fits
  EXPECT_EQ(SendMessageA(edit, EM_GETSEL, 0, 0), (LRESULT)MAKELPARAM(0, 0xFFFF));
}

TEST_F(ControlsTest, EditHoldsTheBytesExactlyAsGiven) {
  HWND edit = make_control("Edit", "", ES_MULTILINE);
  std::string bytes;
  for (int c = 1; c < 256; ++c) bytes.push_back((char)c);  // everything but NUL, CR LF included
  ASSERT_TRUE(SetDlgItemTextA(m_parent, 77, bytes.c_str()));
  EXPECT_EQ(SendMessageA(edit, WM_GETTEXTLENGTH, 0, 0), 255);
  // The filler is not zero, so the comparison below works only if the control writes the
  // terminator itself. The 300 bytes leave room for the 255 characters and their NUL.
  std::vector<char> back(300, '\x7f');
  EXPECT_EQ(SendMessageA(edit, WM_GETTEXT, back.size(), (LPARAM)back.data()), 255);
  EXPECT_EQ(std::string(back.data()), bytes);
  // Text ends at the first NUL, as a C string does.
  const char with_nul[] = "before\0after";
  SetWindowTextA(edit, with_nul);
  char text[32];
  EXPECT_EQ(GetDlgItemTextA(m_parent, 77, text, sizeof text), 6u);
  EXPECT_STREQ(text, "before");
  // A zero-sized buffer gets nothing and nothing is written.
  EXPECT_EQ(SendMessageA(edit, WM_GETTEXT, 0, (LPARAM)text), 0);
}

TEST_F(ControlsTest, ControlsKeepTheFontTheyAreGiven) {
  HFONT font = CreateFontA(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "");
  ASSERT_NE(font, nullptr);
  // One font serves three controls in turn. Before WM_SETFONT a control reports 0, meaning that no
  // font was set.
  for (const char* cls : {"EDIT", "STATIC", "BUTTON"}) {
    HWND control = make_control(cls, "x");
    EXPECT_EQ(SendMessageA(control, WM_GETFONT, 0, 0), 0) << cls;
    SendMessageA(control, WM_SETFONT, (WPARAM)font, 1);
    EXPECT_EQ((HFONT)SendMessageA(control, WM_GETFONT, 0, 0), font) << cls;
    DestroyWindow(m_parent);
    // Cleared so that TearDown does not destroy the same window again after the last round.
    m_parent = nullptr;
  }
  // The font belongs to the test, not to the controls: it must still exist to be deleted after all
  // of them are gone.
  EXPECT_TRUE(DeleteObject(font));
}

TEST_F(ControlsTest, ButtonClickNotifiesTheParentUnlessDisabled) {
  HWND button = make_control("Button", "Press", BS_PUSHBUTTON);
  SendMessageA(button, BM_CLICK, 0, 0);
  auto got = received(m_parent, WM_COMMAND);
  ASSERT_EQ(got.size(), 1u);
  // The low word is the control id and the high word the notification code; lparam names the
  // button itself.
  EXPECT_EQ(got[0].wparam, MAKEWPARAM(77, BN_CLICKED));
  EXPECT_EQ((HWND)got[0].lparam, button);

  HWND disabled =
      CreateWindowExA(0, "Button", "No", WS_CHILD | WS_DISABLED, 0, 0, 1, 1, m_parent, (HMENU)78, nullptr, nullptr);
  SendMessageA(disabled, BM_CLICK, 0, 0);
  // The log still holds the first button's command, so a count that stays at 1 means the disabled
  // one sent nothing.
  EXPECT_EQ(received(m_parent, WM_COMMAND).size(), 1u);
}

// SetFocus returns the window that had the focus before, and WM_KILLFOCUS names in wparam the
// window that gets it next.
TEST_F(ControlsTest, FocusMovesWithKillAndSetFocusMessages) {
  HWND a = make_recorder("a");
  HWND b = make_recorder("b");
  EXPECT_EQ(SetFocus(a), nullptr);
  EXPECT_EQ(GetFocus(), a);
  EXPECT_EQ(SetFocus(b), a);
  ASSERT_EQ(received(a, WM_KILLFOCUS).size(), 1u);
  EXPECT_EQ((HWND)received(a, WM_KILLFOCUS)[0].wparam, b);
  EXPECT_EQ(received(b, WM_SETFOCUS).size(), 1u);
  DestroyWindow(b);  // destroying the focus leaves none
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(SetFocus(b), nullptr);
  // A null result alone would be ambiguous, since the first SetFocus above also returned null on
  // success; the error code tells the two apart.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(a);
}

TEST_F(ControlsTest, FontsAreDistinctObjectsThatRecordTheirRequest) {
  HFONT a = CreateFontA(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                        DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "");
  HFONT b = CreateFontA(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                        DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  auto info = platform::gdi::font_info(a);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->height, 16);
  EXPECT_EQ(info->weight, 400);
  EXPECT_EQ(info->out_precision, 4u);
  // FIXED_PITCH is 0x01 and FF_MODERN 0x30, kept together in one byte.
  EXPECT_EQ(info->pitch_and_family, 0x31u);
  EXPECT_EQ(info->face, "");

  HFONT long_face = CreateFontA(0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, std::string(40, 'F').c_str());
  // A face name holds 32 characters with its terminator, so 40 letters are cut to 31.
  EXPECT_EQ(platform::gdi::font_info(long_face)->face, std::string(31, 'F'));
  EXPECT_TRUE(platform::gdi::font_info(long_face)->italic);
  HFONT null_face = CreateFontA(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  EXPECT_EQ(platform::gdi::font_info(null_face)->face, "");

  for (HFONT f : {a, b, long_face, null_face}) EXPECT_TRUE(DeleteObject(f));
  // Deleting again, or NULL, or something that is no font: FALSE, nothing changes.
  EXPECT_FALSE(DeleteObject(a));
  EXPECT_FALSE(DeleteObject(nullptr));
  HWND w = make_recorder();
  // The window must survive this: a handle of another kind is refused, not destroyed.
  EXPECT_FALSE(DeleteObject((HGDIOBJ)w));
  EXPECT_TRUE(IsWindow(w));
  DestroyWindow(w);
  EXPECT_FALSE(platform::gdi::font_info(a).has_value());
  // A new font never takes a deleted one's handle.
  HFONT c = CreateFontA(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "x");
  for (HFONT old : {a, b, long_face, null_face}) EXPECT_NE(c, old);
  DeleteObject(c);
}

// The standard classes come with the layer, not with the first dialog: a
// program that never calls the dialog manager still finds them.
TEST(StandardClasses, AreThereInAProgramThatShowsNoDialog) {
  // The probe exits with the number of classes it could not create, or with 100 or 101 when its
  // own class or parent window fails, so 0 means that all four were found.
  const quorin::test::ChildResult child = quorin::test::run_child({QUORIN_CONTROLS_PROBE}, {});
  EXPECT_EQ(child.exit_code(), 0) << child.err;
}

}  // namespace
}  // namespace window_test
