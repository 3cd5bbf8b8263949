// The user's commands in a dialog: Enter, Esc, Tab, Shift-Tab, Space and
// clicks, and a termination signal acting as the close box.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "dialog_fixture.h"
#include "kernel/termination.h"
#include "kernel/testing.h"
#include "thread_state.h"

namespace window_test {
namespace {

using platform::testing::ScriptedBackend;
using namespace std::chrono_literals;

class DialogKeyboardTest : public DialogFixture {};

// The read-me shape: edit 1000 (first tab stop), Continue 1001 (default), Cancel 2.
TEST_F(DialogKeyboardTest, CommandsOnTheReadmeDialog) {
  struct Case {
    const char* script;
    INT_PTR result;
    std::vector<int> commands;  // WM_COMMAND ids the dialog procedure got
  };
  const Case cases[] = {
      {"dialog enter", IDOK, {IDC_TEST_CONTINUE}},  // from the edit: the default button
      {"dialog cancel", IDCANCEL, {IDCANCEL}},
      {"dialog tab\ndialog enter", IDOK, {IDC_TEST_CONTINUE}},         // focus on Continue
      {"dialog tab\ndialog tab\ndialog enter", IDCANCEL, {IDCANCEL}},  // Enter presses the focused button
      {"dialog tab\ndialog tab\ndialog tab\ndialog enter", IDOK, {IDC_TEST_CONTINUE}},  // wrapped to the edit
      {"dialog backtab\ndialog space", IDCANCEL, {IDCANCEL}},                           // wrapped back to Cancel
      {"dialog tab\ndialog space", IDOK, {IDC_TEST_CONTINUE}},
      {"dialog space\ndialog enter", IDOK, {IDC_TEST_CONTINUE}},  // Space in the edit does nothing
      {"dialog click 2", IDCANCEL, {IDCANCEL}},
      {"dialog click 1001", IDOK, {IDC_TEST_CONTINUE}},
      {"dialog click 2\n", IDCANCEL, {IDCANCEL}},
      {"dialog click -1\ndialog click 4242\ndialog enter", IDOK, {IDC_TEST_CONTINUE}},  // static, nothing
  };
  for (const Case& c : cases) {
    DialogRecorder::reset();
    ScriptedBackend* backend = use_script(c.script);
    EXPECT_EQ(run_test_dialog(IDD_TEST_README), c.result) << c.script;
    EXPECT_EQ(DialogRecorder::commands(), c.commands) << c.script;
    EXPECT_EQ(backend->steps_left(), 0u) << c.script;
    EXPECT_EQ(index_of(backend, "exhausted"), -1) << c.script;
  }
}

TEST_F(DialogKeyboardTest, TheEnterButtonFollowsTheFocus) {
  ScriptedBackend* backend = use_script("dialog tab\ndialog tab\ndialog tab\ndialog cancel");
  EXPECT_EQ(run_test_dialog(IDD_TEST_README), IDCANCEL);
  // After each Tab: which control has the focus and which button Enter would press.
  std::vector<std::pair<std::string, std::string>> seen;  // (focused id, default id)
  std::string focused, is_default;
  for (const auto& c : lines(backend, "control")) {
    if (c.fields.at("focused") == "1") focused = c.fields.at("id");
    if (c.fields.at("default") == "1") is_default = c.fields.at("id");
    if (c.fields.at("id") == "2") {  // the last control closes one snapshot
      if (seen.empty() || seen.back() != std::make_pair(focused, is_default)) seen.emplace_back(focused, is_default);
      focused.clear();
      is_default.clear();
    }
  }
  std::vector<std::pair<std::string, std::string>> expected = {{"1000", "1001"},
                                                               {"1001", "1001"},
                                                               {"2", "2"},
                                                               {"1000", "1001"}};
  EXPECT_EQ(seen, expected);
}

TEST_F(DialogKeyboardTest, TabbingIntoTheEditSelectsItsText) {
  ScriptedBackend* backend = use_script("dialog tab\ndialog cancel");
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM, LPARAM) -> std::optional<INT_PTR> {
    if (msg == WM_INITDIALOG) {
      SetDlgItemTextA(dialog, IDC_TEST_TEXT, "abc");
      return FALSE;  // no default focus: nothing is focused or selected at first
    }
    return std::nullopt;
  };
  EXPECT_EQ(run_test_dialog(IDD_TEST_README), IDCANCEL);
  std::vector<std::string> edit;
  for (const auto& c : lines(backend, "control")) {
    if (c.fields.at("id") == "1000") edit.push_back(c.fields.at("focused") + ":" + c.fields.at("sel"));
  }
  ASSERT_FALSE(edit.empty());
  EXPECT_EQ(edit.front(), "0:0,0");
  EXPECT_EQ(edit.back(), "1:0,3");
}

// No font, no default button; a disabled, a hidden and a non-tab-stop
// button; the edit wants Enter (ES_MULTILINE | ES_WANTRETURN).
TEST_F(DialogKeyboardTest, TabSkipsWhatCannotTakeTheFocusAndTheEditKeepsEnter) {
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM wparam, LPARAM) -> std::optional<INT_PTR> {
    if (msg == WM_COMMAND && LOWORD(wparam) == IDC_TEST_LAST) {
      EndDialog(dialog, IDC_TEST_LAST);
      return TRUE;
    }
    return std::nullopt;
  };
  struct Case {
    const char* script;
    INT_PTR result;
    std::vector<int> commands;
  };
  const Case cases[] = {
      {"dialog enter\ndialog cancel", IDCANCEL, {IDCANCEL}},  // the edit took Enter
      {"dialog tab\ndialog enter\ndialog tab\ndialog enter", IDC_TEST_LAST, {IDC_TEST_PLAIN, IDC_TEST_LAST}},
      {"dialog backtab\ndialog space", IDC_TEST_LAST, {IDC_TEST_LAST}},
      {"dialog click 1101\ndialog click 1104\ndialog click 1103\ndialog cancel",
       IDCANCEL,
       {IDC_TEST_NO_TAB, IDCANCEL}},  // disabled and hidden ignore clicks; no tab stop is fine
      {"dialog tab\ndialog tab\ndialog tab\ndialog enter\ndialog cancel", IDCANCEL, {IDCANCEL}},  // wrapped
  };
  for (const Case& c : cases) {
    DialogRecorder::log().clear();
    ScriptedBackend* backend = use_script(c.script);
    EXPECT_EQ(run_test_dialog(IDD_TEST_KEYS), c.result) << c.script;
    EXPECT_EQ(DialogRecorder::commands(), c.commands) << c.script;
    EXPECT_EQ(backend->steps_left(), 0u) << c.script;
  }
}

TEST_F(DialogKeyboardTest, EnterWithoutDefaultButtonOrFocusSendsIdok) {
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) -> std::optional<INT_PTR> {
    if (msg == WM_INITDIALOG) return FALSE;  // leaves the focus nowhere
    if (msg == WM_COMMAND && LOWORD(wparam) == IDOK) {
      EXPECT_EQ(lparam, 0);  // no control has the id
      EndDialog(dialog, IDOK);
      return TRUE;
    }
    return std::nullopt;
  };
  ScriptedBackend* backend = use_script("dialog enter");
  EXPECT_EQ(run_test_dialog(IDD_TEST_KEYS), IDOK);
  for (const auto& c : lines(backend, "control")) EXPECT_EQ(c.fields.at("focused"), "0");
}

TEST_F(DialogKeyboardTest, TheCloseBoxAndBmClickGoThroughTheDialogProcedure) {
  DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM, LPARAM) -> std::optional<INT_PTR> {
    if (msg == WM_INITDIALOG) {
      // BM_CLICK presses without a key; WM_CLOSE (the close box) means Cancel.
      SendDlgItemMessageA(dialog, IDC_TEST_PLAIN, BM_CLICK, 0, 0);
      SendDlgItemMessageA(dialog, IDC_TEST_DISABLED, BM_CLICK, 0, 0);
      PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    return std::nullopt;
  };
  use_script("");
  EXPECT_EQ(run_test_dialog(IDD_TEST_KEYS), IDCANCEL);
  EXPECT_EQ(DialogRecorder::commands(), (std::vector<int>{IDC_TEST_PLAIN, IDCANCEL}));
}

TEST_F(DialogKeyboardTest, AUsedUpScriptCancelsAndSaysSo) {
  ScriptedBackend* backend = use_script("");
  EXPECT_EQ(run_test_dialog(IDD_TEST_README), IDCANCEL);
  EXPECT_EQ(lines(backend, "exhausted dialog cancel").size(), 1u);
}

TEST_F(DialogKeyboardTest, ATerminationRequestActsAsTheCloseBoxBeforeAnyInput) {
  platform::install_termination_handlers();
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_TRUE(platform::termination_requested());
  ScriptedBackend* backend = use_script("dialog enter");
  EXPECT_EQ(run_test_dialog(IDD_TEST_README), IDCANCEL);
  EXPECT_EQ(DialogRecorder::commands(), std::vector<int>{IDCANCEL});
  EXPECT_EQ(backend->steps_left(), 1u);  // the user's Enter never came into it
  platform::clear_termination_for_testing();
  signal(SIGTERM, SIG_DFL);
}

// A backend whose input never comes: the loop must sleep in poll() and wake
// for the signal. Its input descriptor becomes readable only at the
// deadline, so that a loop the signal did not wake still ends.
class SilentBackend final : public platform::display::Backend {
 public:
  SilentBackend() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    m_read = fds[0];
    m_write = fds[1];
  }
  ~SilentBackend() override {
    close(m_read);
    close(m_write);
  }
  bool can_show_dialogs() const override { return true; }
  void open(const platform::display::DialogView&) override { ++opened; }
  void update(const platform::display::DialogView&) override {}
  void close(uint64_t) override {}
  int input_fd() const override { return m_read; }
  std::optional<platform::display::Input> read_input() override {
    char byte;
    if (read(m_read, &byte, 1) == 1) return platform::display::Input{platform::display::InputKind::Enter, 0};
    return std::nullopt;
  }
  void give_up() {
    gave_up = true;
    [[maybe_unused]] ssize_t n = write(m_write, "x", 1);
  }
  int opened = 0;
  std::atomic<bool> gave_up{false};

 private:
  int m_read = -1, m_write = -1;
};

TEST_F(DialogKeyboardTest, ASignalHandledOnAnotherThreadWakesTheWaitingLoop) {
  platform::install_termination_handlers();
  auto owned = std::make_unique<SilentBackend>();
  SilentBackend* backend = owned.get();
  platform::display::set_backend(std::move(owned));
  std::atomic<bool> done{false};
  // Signalled only once the loop sleeps in poll with no timeout.
  const pid_t loop = quorin::test::this_thread_id();
  std::atomic<bool> signalled_a_sleeping_loop{false};
  std::thread signaller([&] {
    signalled_a_sleeping_loop = quorin::test::wait_until_asleep_in_poll(loop, 5s);
    kill(getpid(), SIGINT);
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(10ms);
    if (!done) backend->give_up();  // the deadline: 10 s
  });
  // The loop's thread blocks the signal, so the handler runs on the other
  // thread and poll() is not interrupted: only the termination descriptor
  // can wake it.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  INT_PTR result = run_test_dialog(IDD_TEST_README);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  done = true;
  signaller.join();
  EXPECT_TRUE(signalled_a_sleeping_loop) << "the loop never slept in poll";
  EXPECT_EQ(backend->opened, 1);
  EXPECT_FALSE(backend->gave_up) << "the signal did not wake the waiting loop; the 10 s deadline did";
  EXPECT_EQ(result, IDCANCEL);
  platform::clear_termination_for_testing();
  signal(SIGINT, SIG_DFL);
}

// A backend that takes part in the poll as a toolkit does: two descriptors of
// its own and a short timeout. Its input comes only from its own "timer": on
// the third turn that ended by the timeout it makes its second descriptor
// readable, and only seeing that readable in after_poll yields the next
// scripted command. So a loop that ignored the backend's descriptors or its
// timeout would never see any input.
class ToolkitBackend final : public platform::display::Backend {
 public:
  explicit ToolkitBackend(std::vector<platform::display::Input> inputs) : m_script(std::move(inputs)) {
    for (int* fds : {m_a, m_b}) EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  }
  ~ToolkitBackend() override {
    for (int fd : {m_a[0], m_a[1], m_b[0], m_b[1]}) close(fd);
  }
  bool can_show_dialogs() const override { return true; }
  void open(const platform::display::DialogView& view) override { views.push_back(view); }
  void update(const platform::display::DialogView& view) override { views.push_back(view); }
  void close(uint64_t) override {}
  int input_fd() const override { return -1; }
  std::optional<platform::display::Input> read_input() override {
    if (m_ready.empty()) return std::nullopt;
    platform::display::Input input = m_ready.front();
    m_ready.erase(m_ready.begin());
    return input;
  }
  void prepare_poll(std::vector<pollfd>& fds, int& timeout_ms) override {
    ++prepared;
    fds.push_back(pollfd{m_a[0], POLLIN, 0});
    fds.push_back(pollfd{m_b[0], POLLIN, 0});
    if (timeout_ms < 0 || timeout_ms > 5) timeout_ms = 5;
  }
  void after_poll(const pollfd* fds, size_t count) override {
    ++checked;
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(fds[0].fd, m_a[0]);
    EXPECT_EQ(fds[1].fd, m_b[0]);
    if (fds[1].revents & POLLIN) {
      char byte;
      while (read(m_b[0], &byte, 1) == 1) {
      }
      ++woken;
      // Out of script: the close box, so that no test can hang.
      m_ready.push_back(m_next < m_script.size() ? m_script[m_next++]
                                                 : platform::display::Input{platform::display::InputKind::Cancel, 0});
      m_quiet_turns = 0;
    } else if (fds[0].revents == 0 && fds[1].revents == 0 && ++m_quiet_turns == 3) {
      [[maybe_unused]] ssize_t n = write(m_b[1], "t", 1);
    }
  }

  std::vector<platform::display::DialogView> views;
  int prepared = 0, checked = 0, woken = 0;

 private:
  std::vector<platform::display::Input> m_script;
  size_t m_next = 0;
  std::vector<platform::display::Input> m_ready;
  int m_quiet_turns = 0;
  int m_a[2] = {-1, -1}, m_b[2] = {-1, -1};
};

TEST_F(DialogKeyboardTest, ABackendsOwnDescriptorsAndTimeoutTakePartInTheModalLoopsPoll) {
  auto owned =
      std::make_unique<ToolkitBackend>(std::vector<platform::display::Input>{{platform::display::InputKind::Enter, 0}});
  ToolkitBackend* backend = owned.get();
  platform::display::set_backend(std::move(owned));
  EXPECT_EQ(run_test_dialog(IDD_TEST_README), IDOK);
  EXPECT_EQ(backend->woken, 1);
  // Every prepare is followed by its check, timeouts included.
  EXPECT_EQ(backend->prepared, backend->checked);
  EXPECT_GE(backend->checked, 4);
}

TEST_F(DialogKeyboardTest, AltAndAnUnderlinedLetterPressesItsButtonOrFocusesTheFieldAfterItsLabel) {
  using platform::display::Input;
  using platform::display::InputKind;
  auto mnemonic = [](char letter) {
    Input input{InputKind::Mnemonic, 0};
    input.letter = letter;
    return input;
  };
  struct Case {
    const char* what;
    std::vector<Input> inputs;
    INT_PTR result;
  };
  const Case cases[] = {
      {"the button's letter presses it", {mnemonic('o')}, IDOK},
      {"Cancel's letter", {mnemonic('n')}, IDCANCEL},
      {"a letter no control has does nothing", {mnemonic('z'), {InputKind::Cancel, 0}}, IDCANCEL},
      // The label's letter gives the focus to the edit after it, where Enter
      // presses the default button.
      {"a label's letter",
       {{InputKind::NextControl, 0}, {InputKind::NextControl, 0}, mnemonic('s'), {InputKind::Enter, 0}},
       IDOK},
      {"&& is a plain ampersand, not a mark", {mnemonic('&'), mnemonic('x'), {InputKind::Cancel, 0}}, IDCANCEL},
  };
  for (const Case& c : cases) {
    DialogRecorder::hook() = [](HWND dialog, UINT msg, WPARAM, LPARAM) -> std::optional<INT_PTR> {
      if (msg == WM_INITDIALOG) {
        SetDlgItemTextA(dialog, IDC_TEST_CONTINUE, "C&ontinue");
        SetDlgItemTextA(dialog, IDCANCEL, "Ca&ncel");
        // The first label: the next tab stop after it is the edit.
        SetWindowTextA(GetDlgItem(dialog, IDC_STATIC), "&Second && e&xtra");
      }
      return std::nullopt;
    };
    auto owned = std::make_unique<ToolkitBackend>(c.inputs);
    ToolkitBackend* backend = owned.get();
    platform::display::set_backend(std::move(owned));
    EXPECT_EQ(run_test_dialog(IDD_TEST_README), c.result) << c.what;
    if (std::string(c.what) == "a label's letter") {
      // Before the Enter: the focus went from Cancel to the edit.
      const auto& view = backend->views[backend->views.size() - 1];
      bool edit_focused = false;
      for (const auto& control : view.controls)
        if (control.id == IDC_TEST_TEXT) edit_focused = control.focused;
      EXPECT_TRUE(edit_focused) << c.what;
    }
    DialogRecorder::hook() = nullptr;
  }
}

}  // namespace
}  // namespace window_test
