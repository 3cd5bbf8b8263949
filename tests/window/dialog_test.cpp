// Dialogs built from windres-compiled templates: the opening sequence, what
// the backend is shown, fonts, failures, EndDialog, nesting.
#include "dialog_fixture.h"
#include "res/res_image.h"
#include "window/gdi_font.h"
#include "window/window_internal.h"

namespace window_test {
namespace {

using platform::testing::ScriptedBackend;

// Runs modal dialogs from compiled test templates and from templates made in the tests, then
// checks what the scripted backend was shown and which messages the dialog received. A typical
// test loads a script of input steps, installs a hook that sees the dialog's messages, and calls
// run_test_dialog, which returns the dialog's result once it has ended. The hook answers with a
// value, or with nullopt to leave the message to the recorder. Script and hook must be in place
// before the run, and the loops over several cases reset the recorder so that its log belongs to
// one case.
class DialogTest : public DialogFixture {};

// WM_USER is 1024, so this is message 1413, the decimal number that a script's post step has to
// spell out.
constexpr UINT kDeselect = WM_USER + 389;  // what the installer's read-me dialog posts itself

// The read-me dialog's own WM_INITDIALOG: text, position, caption, and a
// deselect request posted to itself that it handles once its loop runs.
std::optional<INT_PTR> readme_like(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_INITDIALOG) {
    SetDlgItemTextA(dialog, IDC_TEST_TEXT, "Read me\r\nfirst");
    // SWP_NOSIZE makes the two zero sizes ignored, so the dialog moves to 50,50 and keeps the size
    // from its template.
    SetWindowPos(dialog, nullptr, 50, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetWindowTextA(dialog, "Product Title");
    // Posted, not sent: it waits in the queue until the dialog's loop runs, so the opening view
    // still shows the selected text. A direct send would clear the selection before anything was
    // drawn.
    PostMessageA(dialog, kDeselect, 0, 0);
    // TRUE from WM_INITDIALOG asks the dialog manager to set the focus itself, and that focus is
    // what selects the edit's whole text.
    return TRUE;
  }
  if (msg == kDeselect) {
    // A start of -1 tells an edit control to drop its selection. Here the caret is left at the end
    // of the text.
    SendDlgItemMessageA(dialog, IDC_TEST_TEXT, EM_SETSEL, (WPARAM)-1, 0);
    return TRUE;
  }
  // Declined messages go on to the recorder. This hook has no EndDialog call, yet a run with it
  // returns IDOK after Enter, so the ending comes from there.
  return std::nullopt;
}

TEST_F(DialogTest, OpensWithFocusOnTheFirstTabStopAllSelectedAndThePostedDeselectClearsIt) {
  ScriptedBackend* backend = use_script("dialog enter\n");
  static bool wparam_is_the_edit = false;
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_INITDIALOG) wparam_is_the_edit = (HWND)wparam == GetDlgItem(dialog, IDC_TEST_TEXT);
    return readme_like(dialog, msg, wparam, lparam);
  };
  EXPECT_EQ(run_test_dialog(IDD_TEST_README, 1234), IDOK);

  // WM_INITDIALOG came first, with the first tab stop and the init value.
  ASSERT_FALSE(DialogRecorder::log().empty());
  // The reference into the log is used again at the end of the test, so no other dialog may run
  // and no reset may happen in between.
  const DialogMessage& init = DialogRecorder::log().front();
  EXPECT_EQ(init.msg, (UINT)WM_INITDIALOG);
  EXPECT_EQ(init.lparam, 1234);
  EXPECT_TRUE(wparam_is_the_edit);

  auto opens = lines(backend, "open dialog");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].fields["caption"], "Product Title");
  EXPECT_EQ(opens[0].fields["x"], "50");
  EXPECT_EQ(opens[0].fields["y"], "50");
  // cx and cy are the template's dialog units, which the move in the hook leaves alone. The pixel
  // size is reported apart, as width and height.
  EXPECT_EQ(opens[0].fields["cx"], "317");
  EXPECT_EQ(opens[0].fields["cy"], "197");

  // At the opening the whole text is selected; the next redraw of the edit
  // (the deselect, handled in the loop before any input) shows none.
  int open_at = index_of(backend, "open dialog");
  int input_at = index_of(backend, "input dialog enter");
  // index_of gives -1 for a line that is not there. These two checks keep the loop below inside
  // the transcript and give it at least one line to look at.
  ASSERT_GE(open_at, 0);
  ASSERT_GT(input_at, open_at);
  std::vector<std::string> edit_states;
  for (int i = open_at; i < input_at; ++i) {
    auto line = platform::testing::parse_transcript_line(backend->transcript()[i]);
    ASSERT_TRUE(line);
    if (line->words == std::vector<std::string>{"control"} && line->fields["id"] == "1000") {
      EXPECT_EQ(line->fields["focused"], "1");
      EXPECT_EQ(line->fields["text"], "Read me\r\nfirst");
      edit_states.push_back(line->fields["sel"]);
    }
  }
  // One state comes from the opening and one from the redraw. With fewer than two, front and back
  // would be the same line and the change would go unproved.
  ASSERT_GE(edit_states.size(), 2u);
  // The text is 7 characters, then CR and LF, then 5 more: 14 in all. So 0,14 covers the whole
  // text, and 14,14 is an empty selection at its end.
  EXPECT_EQ(edit_states.front(), "0,14");
  EXPECT_EQ(edit_states.back(), "14,14");
  EXPECT_EQ(DialogRecorder::count(kDeselect), 1);

  // Enter in the edit pressed the default button; then WM_DESTROY, then close.
  EXPECT_EQ(DialogRecorder::commands(), std::vector<int>{IDC_TEST_CONTINUE});
  EXPECT_EQ(DialogRecorder::log().back().msg, (UINT)WM_NCDESTROY);
  EXPECT_EQ(DialogRecorder::count(WM_DESTROY), 1);
  auto closes = lines(backend, "close dialog");
  ASSERT_EQ(closes.size(), 1u);
  // The result is IDOK, which is 1, and not the id of the Continue button that was pressed.
  EXPECT_EQ(closes[0].fields["result"], "1");
  EXPECT_FALSE(IsWindow(init.dialog));
}

TEST_F(DialogTest, ControlsAreBuiltInTemplateOrderWithTheirStylesAndTheDialogFont) {
  ScriptedBackend* backend = use_script("dialog cancel\n");
  static HFONT font_at_init = nullptr;
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM, LPARAM) -> std::optional<INT_PTR> {
    // The handle is read while the dialog is alive and kept past its end, so that the last check
    // can ask whether the font still exists.
    if (msg == WM_INITDIALOG) font_at_init = (HFONT)SendDlgItemMessageA(dialog, IDC_TEST_CONTINUE, WM_GETFONT, 0, 0);
    return std::nullopt;
  };
  EXPECT_EQ(run_test_dialog(IDD_TEST_README), IDCANCEL);

  // This collects the control lines of the whole run, redraws included, hence a minimum count. The
  // first five belong to the opening view and follow the template's order.
  auto controls = lines(backend, "control");
  ASSERT_GE(controls.size(), 5u);
  // The members are strings because transcript fields are compared as text: a style must match
  // digit for digit, with its 0x prefix and lower-case letters.
  struct Expected {
    const char* id;
    const char* kind;
    const char* style;
    const char* is_default;
    const char* text;
  };
  const Expected expected[] = {
      {"-1", "static", "0x50020000", "0", "First line of the explanation."},
      {"-1", "static", "0x50020000", "0", "Second, longer explanation."},
      {"1000", "edit", "0x50a10804", "0", ""},
      {"1001", "button", "0x50010001", "1", "Continue"},
      {"2", "button", "0x50010000", "0", "Cancel"},
  };
  for (size_t i = 0; i < 5; ++i) {
    auto& c = controls[i].fields;
    EXPECT_EQ(c["id"], expected[i].id) << i;
    EXPECT_EQ(c["kind"], expected[i].kind) << i;
    EXPECT_EQ(c["style"], expected[i].style) << i;
    EXPECT_EQ(c["default"], expected[i].is_default) << i;
    EXPECT_EQ(c["text"], expected[i].text) << i;
    // Every control got the template's font before WM_INITDIALOG.
    EXPECT_EQ(c["font"], "\"MS Sans Serif\",-11,400,0x00") << i;
  }
  // If the hook had not run, the handle would still be null and the next check would say nothing
  // about a real font.
  ASSERT_NE(font_at_init, nullptr);
  // The dialog owned its font and deleted it with itself.
  EXPECT_FALSE(platform::gdi::font_info(font_at_init).has_value());
}

TEST_F(DialogTest, ExtendedTemplatesAreBuiltToo) {
  ScriptedBackend* backend = use_script("dialog enter\n");
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM wparam, LPARAM) -> std::optional<INT_PTR> {
    if (msg == WM_COMMAND && LOWORD(wparam) == IDOK) {
      // 42 is neither IDOK nor IDCANCEL, so a run that returns it must have taken its result from
      // this call.
      EndDialog(dialog, 42);
      return TRUE;
    }
    return std::nullopt;
  };
  EXPECT_EQ(run_test_dialog(IDD_TEST_EXTENDED), 42);
  auto open = lines(backend, "open dialog");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].fields["caption"], "Extended");
  EXPECT_EQ(open[0].fields["cx"], "200");
  auto controls = lines(backend, "control");
  ASSERT_GE(controls.size(), 4u);
  EXPECT_EQ(controls[0].fields["id"], "1003");
  EXPECT_EQ(controls[0].fields["kind"], "static");  // class given by name
  EXPECT_EQ(controls[0].fields["text"], "Named static");
  // The negative height asks for character height rather than cell height, and 700 is bold. Weight
  // is part of the extended template's font data, while a classic template has no place for it.
  EXPECT_EQ(controls[0].fields["font"], "\"Tahoma\",-12,700,0x00");
  EXPECT_EQ(controls[1].fields["kind"], "edit");
  // The third control is the default button, the one the script's Enter presses. Its IDOK command
  // is what the hook waits for.
  EXPECT_EQ(controls[2].fields["default"], "1");
}

TEST_F(DialogTest, MinusOneWhenTheDialogCannotBeMade) {
  // A template whose bytes stop in the middle of its controls.
  res::Image image;
  {
    std::vector<uint8_t> bytes = test_dialog_bytes();
    auto parsed = res::Image::parse(bytes, nullptr);
    ASSERT_TRUE(parsed);
    // The other templates are copied over as well, because the cases below need the real ones next
    // to the damaged one.
    for (const res::Entry& e : parsed->entries()) image.put(res::Entry::make(e.type, e.name, e.language, e.bytes()));
    // Type 5 is the dialog resource type, and the second id names the template within it.
    const res::Entry* readme = parsed->find(res::Id::from_ordinal(5), res::Id::from_ordinal(IDD_TEST_README));
    ASSERT_NE(readme, nullptr);
    std::vector<uint8_t> cut(readme->bytes().begin(), readme->bytes().begin() + readme->bytes().size() / 2);
    // The cut copy gets an id of its own, 300, so the intact read-me template stays available for
    // the headless case.
    image.put(res::Entry::make(res::Id::from_ordinal(5), res::Id::from_ordinal(300), res::kLanguageEnglishUK, cut));
  }
  use_resource_image(image.serialize());

  struct Case {
    const char* name;
    int template_id;
    bool headless;
  };
  const Case cases[] = {
      {"missing template", 999, false},
      {"truncated template", 300, false},
      {"control of an unknown class", IDD_TEST_UNKNOWN_CLASS, false},
      {"list box, not offered", IDD_TEST_LISTBOX, false},
      {"headless display", IDD_TEST_README, true},
  };
  for (const Case& c : cases) {
    DialogRecorder::reset();
    // Stays null in the headless case, which has no transcript, and the check on the open lines is
    // skipped for it.
    ScriptedBackend* backend = nullptr;
    if (c.headless) {
      use_headless();
    } else {
      backend = use_script("dialog enter\n");
    }
    EXPECT_EQ(run_test_dialog(c.template_id), -1) << c.name;
    // The failure has to come before WM_INITDIALOG, so the dialog procedure is not asked to set up
    // a dialog that cannot be shown.
    EXPECT_EQ(DialogRecorder::count(WM_INITDIALOG), 0) << c.name;
    if (backend) {
      EXPECT_EQ(index_of(backend, "open"), -1) << c.name;
    }
    // Controls built before the one that failed, and the dialog window itself, must be destroyed
    // on the way out.
    EXPECT_TRUE(platform::wm::all_windows().empty()) << c.name << ": a window was left behind";
  }
}

// A classic template by hand: a 65535-point font, the dialog and its one
// STATIC control at 32767 dialog units in every figure.
std::vector<uint8_t> huge_template() {
  std::vector<uint8_t> t;
  auto u16 = [&](uint16_t v) {
    // Low byte first, and u32 below writes its low word first, which gives the little-endian
    // layout that templates use.
    t.push_back(uint8_t(v));
    t.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(uint16_t(v));
    u16(uint16_t(v >> 16));
  };
  auto text = [&](const char* s) {
    // Characters become 16-bit units followed by a zero unit. The cast to uint8_t stops a negative
    // char from being sign-extended.
    for (; *s; ++s) u16(uint8_t(*s));
    u16(0);
  };
  u32(0x80C80040);  // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT
  u32(0);
  // The number of controls that follow the header. It must agree with the single item written
  // below.
  u16(1);
  // Position and size, x, y, cx and cy, each at the largest value a signed 16-bit field can hold.
  for (int i = 0; i < 4; ++i) u16(0x7FFF);
  u16(0);  // no menu
  u16(0);  // default class
  text("Huge");
  // The size and the face name are present because the style has DS_SETFONT; without that flag a
  // reader would take these bytes for the first control.
  u16(0xFFFF);  // point size
  // Controls start on a 4-byte boundary, hence the padding that follows. With these strings the
  // header is 22 + 10 + 2 + 10 = 44 bytes, so nothing is added, but a longer caption or face name
  // could need it.
  text("Face");
  while (t.size() % 4) t.push_back(0);
  u32(0x50000000);  // WS_CHILD | WS_VISIBLE
  u32(0);
  for (int i = 0; i < 4; ++i) u16(0x7FFF);
  // The control's id, by which the test's hook finds it again.
  u16(7);
  // 0xFFFF says that the next word is a predefined class number and not the start of a class name.
  u16(0xFFFF);
  u16(0x0082);  // STATIC
  text("far");
  u16(0);  // no creation data
  return t;
}

TEST_F(DialogTest, AHugeFontAndFarControlsGiveClampedPixelsNotOverflow) {
  res::Image image;
  image.put(
      res::Entry::make(res::Id::from_ordinal(5), res::Id::from_ordinal(301), res::kLanguageEnglishUK, huge_template()));
  use_resource_image(image.serialize());
  ScriptedBackend* backend = use_script("dialog cancel\n");
  // The hook writes to this local by reference, which works because run_test_dialog does not
  // return before the dialog has ended.
  HWND seen = nullptr;
  DialogRecorder::hook() = [&](HWND dialog, UINT msg, WPARAM, LPARAM) -> std::optional<INT_PTR> {
    if (msg == WM_INITDIALOG) {
      seen = dialog;
      // Moving the control by hand goes back through the dialog units.
      EXPECT_TRUE(
          SetWindowPos(GetDlgItem(dialog, 7), nullptr, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, SWP_NOZORDER));
    }
    return std::nullopt;
  };
  EXPECT_EQ(run_test_dialog(301), IDCANCEL);
  ASSERT_NE(seen, nullptr);
  auto open = lines(backend, "open dialog");
  ASSERT_EQ(open.size(), 1u);
  for (const char* field : {"x", "y", "width", "height"}) {
    // Plain 32-bit arithmetic would not be enough here: at 96 dpi 65535 points are 87380 pixels,
    // and 32767 times that is about 2.86 billion, past the limit of 2147483647. A wrapped value
    // would show up as negative or absurdly large.
    long value = std::stol(open[0].fields[field]);
    EXPECT_GT(value, 0) << field << " wrapped";
    EXPECT_LE(value, 1L << 20) << field << " is beyond what any display shows";
  }
  // Clamping applies to the pixels; the dialog units are still reported as the template gave them.
  EXPECT_EQ(open[0].fields["cx"], "32767");
}

TEST_F(DialogTest, EndDialogDuringInitDialogNeverShowsTheDialog) {
  ScriptedBackend* backend = use_script("dialog enter\n");
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM, LPARAM) -> std::optional<INT_PTR> {
    if (msg == WM_INITDIALOG) {
      // EndDialog does not destroy the window at once. It records the result, and the dialog is
      // taken down when control returns from the procedure, here before it was shown.
      EndDialog(dialog, 7);
      return TRUE;
    }
    return std::nullopt;
  };
  EXPECT_EQ(run_test_dialog(IDD_TEST_README), 7);
  EXPECT_EQ(index_of(backend, "open"), -1);
  // The Enter step is still unused, so the dialog did not get as far as asking for input.
  EXPECT_EQ(backend->steps_left(), 1u);
  EXPECT_EQ(DialogRecorder::count(WM_DESTROY), 1);
}

TEST_F(DialogTest, AnIdokCommandThatNoControlHasDoesNotEndTheDialog) {
  ScriptedBackend* backend = use_script("dialog cancel\n");
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM, LPARAM) -> std::optional<INT_PTR> {
    // The read-me template has the ids 1000, 1001 and 2 besides its statics, so no control stands
    // behind IDOK, and the zero lParam names none either.
    if (msg == WM_INITDIALOG) PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return std::nullopt;
  };
  EXPECT_EQ(run_test_dialog(IDD_TEST_README), IDCANCEL);
  // The command did reach the procedure and was logged, but the dialog went on until Cancel. The
  // extra parentheses keep the macro from splitting its argument at the comma.
  EXPECT_EQ(DialogRecorder::commands(), (std::vector<int>{IDOK, IDCANCEL}));
  EXPECT_EQ(backend->steps_left(), 0u);
}

TEST_F(DialogTest, AControllerMessagePostedWhileTheDialogIsOpenIsHandledInsideIt) {
  HWND controller = make_recorder("controller");
  static ScriptedBackend* backend = nullptr;
  static int handled_at = -1;
  // A post step gives window class, caption, then message, wParam and lParam. 1413 is kDeselect,
  // sent here to the controller with a wParam of 1 to tell it from the dialog's own, which has 0.
  backend = use_script(
      "post WindowTestRecorder | controller | 1413 1 0\n"
      "dialog enter\n");
  g_on_message = [](HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == kDeselect) handled_at = (int)backend->transcript().size();
  };
  // The dialog posts the same number to itself: each window gets its own.
  DialogRecorder::hook() = readme_like;
  EXPECT_EQ(run_test_dialog(IDD_TEST_README), IDOK);

  ASSERT_EQ(received(controller, kDeselect).size(), 1u);
  EXPECT_EQ(received(controller, kDeselect)[0].wparam, 1u);
  EXPECT_EQ(DialogRecorder::count(kDeselect), 1);
  // With the post at index 9 and Enter at index 12, sizes from 10 to 12 pass: after the post was
  // made and before the input was taken.
  EXPECT_GT(handled_at, index_of(backend, "post "));
  EXPECT_LE(handled_at, index_of(backend, "input dialog enter"));  // the size then: the next line's index
  auto posts = lines(backend, "post ");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].fields["found"], "1");
  EXPECT_EQ(posts[0].fields["result"], "1");
  DestroyWindow(controller);
}

TEST_F(DialogTest, PostsLeftInTheQueueWhenTheDialogEndsStayForTheCallersLoop) {
  use_script("dialog enter\n");
  HWND controller = make_recorder("controller");
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM wparam, LPARAM) -> std::optional<INT_PTR> {
    if (msg == WM_COMMAND && LOWORD(wparam) == IDC_TEST_CONTINUE) {
      // The post is made before EndDialog, so it is already queued when the loop learns that it
      // has to stop.
      PostMessageA(FindWindowA("WindowTestRecorder", "controller"), WM_USER + 9, 0, 0);
      EndDialog(dialog, IDOK);
      return TRUE;
    }
    return std::nullopt;
  };
  EXPECT_EQ(run_test_dialog(IDD_TEST_README), IDOK);
  EXPECT_TRUE(received(controller, WM_USER + 9).empty());  // the loop ended at once
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_USER + 9);
  DestroyWindow(controller);
}

TEST_F(DialogTest, SetWindowPosRecordsWhatItsFlagsAsk) {
  // The expected template size in pixels is 317 * 6 / 4 = 475.5, cut to 475, and 197 * 13 / 8 =
  // 320.1, cut to 320.
  struct Case {
    const char* name;
    UINT flags;
    const char* x;
    const char* y;
    const char* width;
    const char* height;
  };
  // The template is at 0,0 and 317x197 units; 8-point units are 6x13 pixels.
  const Case cases[] = {
      {"move only", SWP_NOSIZE | SWP_NOZORDER, "50", "60", "475", "320"},
      {"size only", SWP_NOMOVE | SWP_NOZORDER, "0", "0", "300", "200"},
      {"both", SWP_NOZORDER, "50", "60", "300", "200"},
      {"neither", SWP_NOMOVE | SWP_NOSIZE, "0", "0", "475", "320"},
  };
  for (const Case& c : cases) {
    ScriptedBackend* backend = use_script("dialog cancel\n");
    static UINT flags;
    // Assigned apart from the declaration, because the initializer of a static would run for the
    // first case alone.
    flags = c.flags;
    DialogRecorder::reset();
    DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM, LPARAM) -> std::optional<INT_PTR> {
      if (msg == WM_INITDIALOG) {
        // The same numbers are passed in each case and just the flags differ, so a wrong field in
        // the transcript points at the flag that was not obeyed.
        EXPECT_TRUE(SetWindowPos(dialog, nullptr, 50, 60, 300, 200, flags));
      }
      return std::nullopt;
    };
    EXPECT_EQ(run_test_dialog(IDD_TEST_README), IDCANCEL);
    auto open = lines(backend, "open dialog");
    ASSERT_EQ(open.size(), 1u) << c.name;
    EXPECT_EQ(open[0].fields["x"], c.x) << c.name;
    EXPECT_EQ(open[0].fields["y"], c.y) << c.name;
    EXPECT_EQ(open[0].fields["width"], c.width) << c.name;
    EXPECT_EQ(open[0].fields["height"], c.height) << c.name;
  }
}

TEST_F(DialogTest, ChangesWhileOpenAreRedrawnAndUnknownControlsReportFailure) {
  // 1025 is WM_USER + 1. The class part is left empty, so the window is looked up by its caption.
  ScriptedBackend* backend = use_script("post | Test Setup | 1025 0 0\ndialog cancel\n");
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM, LPARAM) -> std::optional<INT_PTR> {
    if (msg == WM_USER + 1) {
      EXPECT_TRUE(SetDlgItemTextA(dialog, IDC_TEST_CONTINUE, "Go on"));
      // Cleared first, so that the error code checked below can only come from the failing call.
      SetLastError(0);
      EXPECT_FALSE(SetDlgItemTextA(dialog, 4242, "nowhere"));
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_CONTROL_ID_NOT_FOUND);
      EXPECT_EQ(SendDlgItemMessageA(dialog, 4242, WM_GETTEXTLENGTH, 0, 0), 0);
      // Filled with x so that the empty string checked below proves that the failing call wrote a
      // terminator.
      char text[8] = "xxxxxxx";
      EXPECT_EQ(GetDlgItemTextA(dialog, 4242, text, sizeof text), 0u);
      EXPECT_STREQ(text, "");
      // The size of 4 counts the terminator, so three characters of "Go on" fit, the last of them
      // the space.
      EXPECT_EQ(GetDlgItemTextA(dialog, IDC_TEST_CONTINUE, text, 4), 3u);
      EXPECT_STREQ(text, "Go ");
      return TRUE;
    }
    return std::nullopt;
  };
  EXPECT_EQ(run_test_dialog(IDD_TEST_README), IDCANCEL);
  // The dialog was found by its caption as a top-level window of the dialog class.
  auto posts = lines(backend, "post ");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].fields["found"], "1");
  bool redrawn = false;
  // The opening view still says Continue, so a control line with the new text must come from a
  // redraw.
  for (const auto& c : lines(backend, "control")) redrawn = redrawn || c.fields.at("text") == "Go on";
  EXPECT_TRUE(redrawn);
}

TEST_F(DialogTest, ControlsOfAnApplicationClassAreCreatedAndShownAsText) {
  WNDCLASSA wc{};
  wc.lpszClassName = "WindowTestPanel";
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProcA(h, m, w, l); };
  // The class has to exist before the dialog is made, since a control of an unknown class makes
  // the whole dialog fail.
  ASSERT_NE(RegisterClassA(&wc), 0);
  ScriptedBackend* backend = use_script("dialog enter\n");
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM wparam, LPARAM) -> std::optional<INT_PTR> {
    if (msg == WM_COMMAND && LOWORD(wparam) == IDOK) {
      EndDialog(dialog, IDOK);
      return TRUE;
    }
    return std::nullopt;
  };
  EXPECT_EQ(run_test_dialog(IDD_TEST_APP_CLASS), IDOK);
  auto controls = lines(backend, "control");
  ASSERT_GE(controls.size(), 1u);
  EXPECT_EQ(controls[0].fields["id"], "1200");
  EXPECT_EQ(controls[0].fields["text"], "panel text");
  // Possible at this point because the panel went away with its dialog; a class cannot be
  // unregistered while a window of it exists.
  EXPECT_TRUE(UnregisterClassA("WindowTestPanel", nullptr));
}

TEST_F(DialogTest, DestroyingTheDialogWithoutEndDialogEndsTheLoopWithMinusOne) {
  ScriptedBackend* backend = use_script("post | Test Setup | 1025 0 0\ndialog enter\n");
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM, LPARAM) -> std::optional<INT_PTR> {
    if (msg == WM_USER + 1) {
      // The window goes away without a result having been set, which is why the run reports -1,
      // the same value as for a dialog that could not be made.
      DestroyWindow(dialog);
      return TRUE;
    }
    return std::nullopt;
  };
  EXPECT_EQ(run_test_dialog(IDD_TEST_README), -1);
  EXPECT_EQ(backend->steps_left(), 1u);
  // The backend is still told to close its view, and told once, though EndDialog was not called.
  EXPECT_EQ(lines(backend, "close dialog").size(), 1u);
}

}  // namespace
}  // namespace window_test
