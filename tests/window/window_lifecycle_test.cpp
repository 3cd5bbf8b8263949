// Classes and windows: registration, creation and its failure, destruction
// order, the default procedure, text, visibility, handles, FindWindowA,
// icons and cursors.
#include <unistd.h>

#include <cstring>

#include "ipc/ipc.h"
#include "kernel/module.h"
#include "kernel/testing.h"
#include "res/res_image.h"
#include "window_test_support.h"

namespace window_test {
namespace {

// Adds only a suite name to WindowTest. Each test therefore starts with an empty record and an
// empty queue, and fails in TearDown if a window is still alive, so a test has to destroy what it
// creates.
class WindowLifecycleTest : public WindowTest {};

// Keeps the order of arrival, so a test can compare a whole sequence with ==. It reads the log
// without the mutex that the recording procedure takes, so call it only while no other thread
// delivers messages to a recorder window.
std::vector<UINT> messages_of(HWND hwnd) {
  std::vector<UINT> out;
  for (const Received& r : received()) {
    if (r.hwnd == hwnd) out.push_back(r.msg);
  }
  return out;
}

LRESULT CALLBACK plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

TEST_F(WindowLifecycleTest, RegisterClassGivesAnAtomAndRefusesADuplicateInAnyCase) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = plain_proc;
  wc.lpszClassName = "LifecycleDuplicate";
  ATOM atom = RegisterClassA(&wc);
  EXPECT_NE(atom, 0);
  wc.lpszClassName = "LIFECYCLEduplicate";
  // Cleared first, so that the code read afterwards was set by this call and is not left over from
  // an earlier one.
  SetLastError(0);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);

  // The atom names the class as well as its name does.
  HWND w = CreateWindowExA(0, MAKEINTATOM(atom), "by atom", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  // This window also keeps the class in use: unregistering has to fail until it is destroyed, and
  // succeeds right after.
  EXPECT_NE(w, nullptr);
  SetLastError(0);
  EXPECT_FALSE(UnregisterClassA("LifecycleDuplicate", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassA("lifecycleduplicate", nullptr));
  EXPECT_FALSE(UnregisterClassA("LifecycleDuplicate", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_DOES_NOT_EXIST);
  // Registered again, it gets a new atom: atoms are not handed out twice.
  wc.lpszClassName = "LifecycleDuplicate";
  ATOM again = RegisterClassA(&wc);
  EXPECT_NE(again, 0);
  EXPECT_NE(again, atom);
  // TearDown looks for windows, not classes, so the test removes its own registration; a repeated
  // run in the same process would otherwise meet a duplicate.
  UnregisterClassA("LifecycleDuplicate", nullptr);
}

TEST_F(WindowLifecycleTest, RegisterClassRejectsIncompleteClasses) {
  WNDCLASSA no_proc{};
  no_proc.lpszClassName = "LifecycleNoProc";
  WNDCLASSA no_name{};
  no_name.lpfnWndProc = plain_proc;
  WNDCLASSA empty_name{};
  empty_name.lpfnWndProc = plain_proc;
  empty_name.lpszClassName = "";
  // Four cases: no structure at all, no procedure, a null name and an empty name. The last error
  // is reset for each, so no case can pass on the code the previous one set.
  for (const WNDCLASSA* wc : std::vector<const WNDCLASSA*>{nullptr, &no_proc, &no_name, &empty_name}) {
    SetLastError(0);
    EXPECT_EQ(RegisterClassA(wc), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
}

TEST_F(WindowLifecycleTest, CreateDeliversNcCreateAndCreateWithTheCreateStructBeforeReturning) {
  struct Seen {
    std::string name, cls;
    int x = -1, y = -1, cx = -1, cy = -1;
    LONG style = 0;
    DWORD ex_style = 0;
    LPVOID param = nullptr;
  };
  // Static, so the lambda can write to it without a capture. It keeps its value between runs of
  // the test, hence the reset on the next line.
  static Seen seen;
  seen = Seen{};
  g_on_message = [](HWND, UINT msg, WPARAM, LPARAM lparam) {
    if (msg != WM_CREATE) return;
    // The structure is only good while the message is handled, so the strings are copied into
    // std::string members here rather than kept as pointers.
    auto* cs = (const CREATESTRUCTA*)lparam;
    seen =
        Seen{cs->lpszName, cs->lpszClass, cs->x, cs->y, cs->cx, cs->cy, cs->style, cs->dwExStyle, cs->lpCreateParams};
  };
  int param = 0;
  HWND w = CreateWindowExA(WS_EX_TOOLWINDOW, recorder_class(), "Quorin Self Extracting Setup", WS_POPUP | WS_THICKFRAME,
                           0, 0, 150, 150, nullptr, nullptr, nullptr, &param);
  ASSERT_NE(w, nullptr);
  std::vector<UINT> expected = {WM_NCCREATE, WM_CREATE};
  EXPECT_EQ(messages_of(w), expected);
  EXPECT_EQ(seen.name, "Quorin Self Extracting Setup");
  EXPECT_EQ(seen.cls, recorder_class());
  EXPECT_EQ(seen.cx, 150);
  EXPECT_EQ(seen.cy, 150);
  // WS_POPUP (0x80000000) and WS_THICKFRAME (0x00040000) combine to 0x80040000: the style arrives
  // as it was passed, with no bits added. WS_EX_TOOLWINDOW is the 0x80 checked below.
  EXPECT_EQ((DWORD)seen.style, 0x80040000u);
  EXPECT_EQ(seen.ex_style, 0x80u);
  EXPECT_EQ(seen.param, &param);
  EXPECT_FALSE(IsWindowVisible(w));  // no WS_VISIBLE: hidden
  DestroyWindow(w);
}

TEST_F(WindowLifecycleTest, MinusOneFromCreateDestroysTheWindowAndLeavesNothing) {
  // recorder_proc returns this value for WM_CREATE, and -1 refuses the window. SetUp puts it back
  // to 0 for the next test.
  g_create_result = -1;
  static HWND during = nullptr;
  // The creation call returns null, so the callback is the one place where the handle can be
  // caught; the checks on the dead window need it.
  g_on_message = [](HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CREATE) during = hwnd;
  };
  HWND w = CreateWindowExA(0, recorder_class(), "doomed", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(w, nullptr);
  ASSERT_NE(during, nullptr);
  // The window had passed WM_NCCREATE when WM_CREATE refused it, so it gets the full pair of
  // destruction messages. A refusal at WM_NCCREATE, tested next, skips WM_DESTROY.
  std::vector<UINT> expected = {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY};
  EXPECT_EQ(messages_of(during), expected);
  EXPECT_FALSE(IsWindow(during));
  EXPECT_EQ(FindWindowA(recorder_class(), "doomed"), nullptr);
  MSG msg;  // and nothing of it waits in the queue
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(WindowLifecycleTest, FalseFromNcCreateFailsTheCreationWithoutWmDestroy) {
  static HWND during = nullptr;
  WNDCLASSA wc{};
  wc.lpszClassName = "LifecycleNcCreateFails";
  // The shared recorder lets a test choose its answer to WM_CREATE but not to WM_NCCREATE, so this
  // class has its own procedure. It writes to the same log, which lets messages_of() read the
  // result.
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    received().push_back(Received{h, m, w, l});
    if (m == WM_NCCREATE) {
      during = h;
      return FALSE;
    }
    return DefWindowProcA(h, m, w, l);
  };
  ASSERT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  std::vector<UINT> expected = {WM_NCCREATE, WM_NCDESTROY};
  EXPECT_EQ(messages_of(during), expected);
  EXPECT_FALSE(IsWindow(during));
  // Success here also shows that the failed window no longer counts as a user of the class, since
  // a live one would block the call.
  EXPECT_TRUE(UnregisterClassA(wc.lpszClassName, nullptr));
}

TEST_F(WindowLifecycleTest, CreateFailsForAnUnknownClassOrAChildWithoutParent) {
  SetLastError(0);
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClassAnywhere", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANNOT_FIND_WND_CLASS);
  EXPECT_EQ(CreateWindowExA(0, recorder_class(), "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  // Using recorder_class() for the child makes this check count: a creation that got as far as the
  // window procedure would have left a WM_NCCREATE in the log.
  EXPECT_TRUE(received().empty());
}

TEST_F(WindowLifecycleTest, DestroySendsDestroyToTheParentThenTheChildrenAndNcDestroyLast) {
  HWND parent = make_recorder("parent");
  HWND child = CreateWindowExA(0, recorder_class(), "child", WS_CHILD, 0, 0, 1, 1, parent, (HMENU)5, nullptr, nullptr);
  HWND grandchild =
      CreateWindowExA(0, recorder_class(), "grandchild", WS_CHILD, 0, 0, 1, 1, child, (HMENU)6, nullptr, nullptr);
  ASSERT_NE(grandchild, nullptr);
  // Drops the creation messages of all three windows, so the comparison covers the destruction
  // alone.
  received().clear();
  ASSERT_TRUE(DestroyWindow(parent));
  std::vector<std::pair<HWND, UINT>> order;
  for (const Received& r : received()) order.emplace_back(r.hwnd, r.msg);
  // WM_DESTROY travels down from parent to grandchild, then WM_NCDESTROY travels back up, so a
  // window gets its last message only after its descendants have had theirs.
  std::vector<std::pair<HWND, UINT>> expected = {{parent, WM_DESTROY},     {child, WM_DESTROY},
                                                 {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
                                                 {child, WM_NCDESTROY},    {parent, WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  for (HWND h : {parent, child, grandchild}) EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowLifecycleTest, DestroyInsideWmDestroyDoesNotDestroyTwice) {
  // The nested call has to succeed without sending WM_DESTROY again; if it did send it, this
  // handler would call itself without end.
  g_on_message = [](HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_DESTROY) {
      EXPECT_TRUE(DestroyWindow(hwnd));
    }
  };
  HWND w = make_recorder();
  DestroyWindow(w);
  EXPECT_EQ(received(w, WM_DESTROY).size(), 1u);
  EXPECT_EQ(received(w, WM_NCDESTROY).size(), 1u);
}

TEST_F(WindowLifecycleTest, DefaultHandlingOfCloseDestroysTheWindow) {
  HWND w = make_recorder();
  // WM_CLOSE is below WM_USER, so recorder_proc hands it to DefWindowProcA, and that is what
  // destroys the window.
  EXPECT_EQ(SendMessageA(w, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(received(w, WM_DESTROY).size(), 1u);
  EXPECT_FALSE(IsWindow(w));

  // A posted WM_CLOSE does the same once it is dispatched.
  HWND v = make_recorder();
  PostMessageA(v, WM_CLOSE, 0, 0);
  MSG msg;
  // SetUp emptied the queue, so the posted WM_CLOSE is what this call takes out. Posting alone
  // destroys nothing; the procedure runs in DispatchMessageA.
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  DispatchMessageA(&msg);
  EXPECT_FALSE(IsWindow(v));
}

TEST_F(WindowLifecycleTest, DefaultHandlingOfOtherMessagesIsZero) {
  HWND w = make_recorder();
  // Calls DefWindowProcA directly, because the recorder would answer WM_USER + 1 with
  // g_user_result and never reach the default.
  for (UINT m : {(UINT)WM_PAINT, (UINT)WM_COMMAND, (UINT)WM_USER + 1, (UINT)WM_INITDIALOG}) {
    EXPECT_EQ(DefWindowProcA(w, m, 1, 1), 0) << m;
  }
  EXPECT_TRUE(IsWindow(w));
  DestroyWindow(w);
}

TEST_F(WindowLifecycleTest, WindowTextIsKeptAsBytesAndCopiedWithinTheBuffer) {
  HWND w = make_recorder("start");
  // Eleven bytes, among them two above 0x7F and a CR LF pair. Any conversion of the character set
  // or the line ends would change the length or the comparison.
  const char bytes[] = "caf\xe9 \x80\r\nend";
  ASSERT_TRUE(SetWindowTextA(w, bytes));
  EXPECT_EQ(SendMessageA(w, WM_GETTEXTLENGTH, 0, 0), (LRESULT)strlen(bytes));
  char full[64];
  EXPECT_EQ(GetWindowTextA(w, full, sizeof full), (int)strlen(bytes));
  EXPECT_STREQ(full, bytes);
  // The array has five bytes but the call is told four: three characters and the terminator fit,
  // and the fifth byte shows whether the limit was kept.
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetWindowTextA(w, small, 4), 3);
  EXPECT_STREQ(small, "caf");
  EXPECT_EQ(small[4], 'x');  // nothing written past the buffer given
  EXPECT_TRUE(SetWindowTextA(w, nullptr));
  EXPECT_EQ(GetWindowTextA(w, full, sizeof full), 0);
  DestroyWindow(w);
  EXPECT_EQ(GetWindowTextA(w, full, sizeof full), 0);
  EXPECT_STREQ(full, "");
}

TEST_F(WindowLifecycleTest, ShowWindowReportsThePreviousStateAndVisibilityFollowsParents) {
  HWND parent = make_recorder("parent");
  HWND child = CreateWindowExA(0, recorder_class(), "child", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, parent, nullptr,
                               nullptr, nullptr);
  // The child has WS_VISIBLE itself; a window counts as visible only if its ancestors are visible
  // too.
  EXPECT_FALSE(IsWindowVisible(child));  // the parent is hidden
  // The result is the state before the call, not success: false when a hidden window is shown,
  // true when a visible one is hidden.
  EXPECT_FALSE(ShowWindow(parent, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(ShowWindow(parent, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(parent));
  EXPECT_TRUE(UpdateWindow(parent));
  // Takes the child with it, so no separate call is needed for that one.
  DestroyWindow(parent);
  EXPECT_FALSE(UpdateWindow(parent));
}

TEST_F(WindowLifecycleTest, HandlesCarryThePidAndAreNeverReused) {
  std::vector<HWND> seen;
  // Each window is destroyed before the next is made, which is when an allocator that recycles
  // handles would give the same value again.
  for (int i = 0; i < 20; ++i) {
    HWND w = make_recorder();
    EXPECT_EQ(platform::ipc::owner_pid(w), getpid());
    for (HWND earlier : seen) EXPECT_NE(w, earlier);
    seen.push_back(w);
    DestroyWindow(w);
  }
  // A handle of this process's layout whose window never existed is unknown.
  HWND made_up = (HWND)(((uintptr_t)getpid() << 32) | 0xFFFFFF00u);
  // With pid 1234 (0x4D2) the handle is 0x4D2FFFFFF00. The right pid is not enough: IsWindow has
  // to find an actual window.
  EXPECT_FALSE(IsWindow(made_up));
}

TEST_F(WindowLifecycleTest, FindWindowMatchesClassAndTitleTogether) {
  HWND a = make_recorder("Alpha");
  HWND b = make_recorder("Beta");
  HWND child = CreateWindowExA(0, recorder_class(), "Gamma", WS_CHILD, 0, 0, 1, 1, a, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  struct Case {
    const char* cls;
    const char* title;
    HWND expected;
  };
  const Case cases[] = {
      {recorder_class(), "Alpha", a},
      {"windowtestrecorder", "Beta", b},  // class names ignore case
      {recorder_class(), "beta", b},      // and so do titles
      {nullptr, "Beta", b},
      {recorder_class(), "Gamma", nullptr},  // child windows are not top-level
      {"SomeOtherClass", "Alpha", nullptr},
  };
  for (const Case& c : cases) {
    // A null class matches windows of whatever class. It is replaced in the failure text because
    // streaming a null char pointer is undefined.
    EXPECT_EQ(FindWindowA(c.cls, c.title), c.expected) << (c.cls ? c.cls : "(null)") << " / " << c.title;
  }
  // A renamed window is found under its new title only.
  SetWindowTextA(a, "Renamed");
  EXPECT_EQ(FindWindowA(recorder_class(), "Renamed"), a);
  EXPECT_EQ(FindWindowA(recorder_class(), "Alpha"), nullptr);
  // Destroys the child "Gamma" too, so only the other top-level window remains to be removed.
  DestroyWindow(a);
  EXPECT_EQ(FindWindowA(recorder_class(), "Renamed"), nullptr);
  DestroyWindow(b);
}

TEST_F(WindowLifecycleTest, LoadCursorGivesATokenForTheArrow) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  EXPECT_NE(arrow, nullptr);
  // Repeated loads must give the same token, so callers may compare cursor handles.
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(5)), nullptr);
}

TEST_F(WindowLifecycleTest, LoadIconFindsTheIconGroupOfTheModuleOrGivesNull) {
  // An icon group with one 16x16 entry; its bytes are not looked at.
  const std::vector<uint8_t> group = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0x68, 4, 0, 0, 1, 0};
  res::Image image;
  image.put(res::Entry::make(res::Id::from_ordinal(14), res::Id::from_ordinal(101), res::kLanguageEnglishUK, group));
  // The same id under another type is not an icon group.
  image.put(res::Entry::make(res::Id::from_ordinal(10), res::Id::from_ordinal(102), res::kLanguageEnglishUK, group));
  use_resource_image(image.serialize());

  HICON icon = LoadIconA(platform::main_module(), MAKEINTRESOURCEA(101));
  EXPECT_NE(icon, nullptr);
  EXPECT_EQ(LoadIconA(platform::main_module(), MAKEINTRESOURCEA(101)), icon);
  // 102 exists only under type 10, with the same bytes as the real group, and 103 does not exist
  // at all. The lookup must go by type and id together.
  EXPECT_EQ(LoadIconA(platform::main_module(), MAKEINTRESOURCEA(102)), nullptr);
  EXPECT_EQ(LoadIconA(platform::main_module(), MAKEINTRESOURCEA(103)), nullptr);

  // Comes last because the lookups above need the resources. WindowTest does not reset the module
  // image, so it stays empty until a test installs another.
  platform::set_module_image_for_testing({});  // no resources at all
  EXPECT_EQ(LoadIconA(platform::main_module(), MAKEINTRESOURCEA(101)), nullptr);
}

}  // namespace
}  // namespace window_test
