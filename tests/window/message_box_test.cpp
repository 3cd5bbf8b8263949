// Message boxes on the scripted and the headless backends: buttons and
// answers, a pending quit, nested dispatch, boxes over dialogs, signals.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kernel/termination.h"
#include "kernel/testing.h"
#include "files.h"
#include "window_test_support.h"

namespace window_test {
namespace {

using platform::testing::ScriptedBackend;

// Opens message boxes on a scripted or a headless backend and checks the answer, the transcript or
// standard error, and what happens to messages that arrive meanwhile. MessageBoxA blocks while it
// takes script steps and dispatches queued messages, so a handler can destroy windows, ask to quit
// or open a second box inside the first. When a script runs out, or a termination request is
// pending, the box answers itself. The backend has to be chosen before the box opens, since
// nothing can be added to the script from outside the blocked call.
class MessageBoxTest : public WindowTest {};

std::vector<std::string> button_ids(ScriptedBackend* backend) {
  std::vector<std::string> ids;
  // When no box was opened this is -1, the loop would start at 0, and its i >= 1 condition ends it
  // at once with an empty list.
  int open = index_of(backend, "open box");
  for (int i = open + 1; i >= 1 && i < (int)backend->transcript().size(); ++i) {
    auto line = platform::testing::parse_transcript_line(backend->transcript()[i]);
    // The controls of a box directly follow its open line, so the first line of another kind ends
    // the list.
    if (!line || line->words != std::vector<std::string>{"control"}) break;
    if (line->fields["kind"] != "button") continue;
    // A button that is both default and focused comes out as "6*!", a plain one as "7".
    ids.push_back(line->fields["id"] + (line->fields["default"] == "1" ? "*" : "") +
                  (line->fields["focused"] == "1" ? "!" : ""));
  }
  return ids;
}

TEST_F(MessageBoxTest, EachTypeHasItsButtonsWithTheDefaultFocused) {
  struct Case {
    UINT type;
    std::vector<std::string> buttons;  // id, * default, ! focused
  };
  const Case cases[] = {
      {MB_OK, {"1*!"}},
      {MB_OKCANCEL, {"1*!", "2"}},
      {MB_YESNO, {"6*!", "7"}},
      {MB_YESNOCANCEL, {"6*!", "7", "2"}},
      {MB_RETRYCANCEL, {"4*!", "2"}},
      {MB_ABORTRETRYIGNORE, {"3*!", "4", "5"}},
      {MB_YESNO | MB_DEFBUTTON2, {"6", "7*!"}},
      {MB_OK | MB_DEFBUTTON3, {"1*!"}},  // out of range: the first
  };
  for (const Case& c : cases) {
    // With an empty script the box closes with the answer for an exhausted script. That answer is
    // not looked at here, just the buttons.
    ScriptedBackend* backend = use_script("");
    MessageBoxA(nullptr, "text", "caption", c.type);
    EXPECT_EQ(button_ids(backend), c.buttons) << std::hex << c.type;
  }
}

TEST_F(MessageBoxTest, TheScriptAnswersAndEscFollowsWindows) {
  struct Case {
    UINT type;
    const char* script;
    int result;
    const char* note;  // a transcript line that must be there, or ""
  };
  const Case cases[] = {
      {MB_OK, "box ok", IDOK, "input box ok"},
      {MB_OK, "box cancel", IDOK, "input box cancel"},  // Esc on a box with only OK is OK
      {MB_OKCANCEL, "box cancel", IDCANCEL, ""},
      {MB_OKCANCEL, "box ok", IDOK, ""},
      {MB_YESNO, "box yes", IDYES, ""},
      {MB_YESNO, "box no", IDNO, ""},
      {MB_YESNO, "box cancel\nbox yes", IDYES, ""},   // Esc does nothing on Yes/No
      {MB_YESNO, "box ok", IDNO, "mismatch line=1"},  // no OK button: the refusing answer
      {MB_OKCANCEL, "dialog enter", IDCANCEL, "mismatch line=1"},
      {MB_OKCANCEL, "", IDCANCEL, "exhausted box cancel"},
      {MB_YESNO, "", IDNO, "exhausted box cancel"},
      {MB_OK, "", IDOK, "exhausted box cancel"},
      {MB_OK, "box maybe", IDOK, "bad-step line=1"},
  };
  for (const Case& c : cases) {
    ScriptedBackend* backend = use_script(c.script);
    // A step that does not fit, or a missing one, must still end the box with a definite answer;
    // otherwise the call would block the test.
    EXPECT_EQ(MessageBoxA(nullptr, "Question?", "Setup", c.type), c.result) << c.script;
    if (*c.note) {
      EXPECT_GE(index_of(backend, c.note), 0) << c.script;
    }
    // Exactly one close line is expected, also where the first step was ignored: Esc on Yes/No
    // must not close the box before the second step answers it.
    auto closes = lines(backend, "close box");
    ASSERT_EQ(closes.size(), 1u) << c.script;
    EXPECT_EQ(closes[0].fields["result"], std::to_string(c.result)) << c.script;
  }
}

TEST_F(MessageBoxTest, TheBoxShowsCaptionTypeAndTextAndANullCaptionIsError) {
  ScriptedBackend* backend = use_script("box ok\nbox ok");
  MessageBoxA(nullptr, "Could not find the files.\nTry again", "Setup", MB_OK | MB_TASKMODAL | MB_ICONERROR);
  MessageBoxA(nullptr, nullptr, nullptr, MB_OK);
  auto opens = lines(backend, "open box");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].fields["caption"], "Setup");
  // The type is logged as the combined flags: MB_TASKMODAL 0x2000 plus MB_ICONERROR 0x10, with
  // MB_OK adding nothing.
  EXPECT_EQ(opens[0].fields["type"], "0x2010");
  EXPECT_EQ(opens[0].fields["text"], "Could not find the files.\nTry again");
  EXPECT_EQ(opens[1].fields["caption"], "Error");
  EXPECT_EQ(opens[1].fields["text"], "");
  // The raw line keeps the escapes: one event, one line.
  EXPECT_NE(backend->transcript()[index_of(backend, "open box")].find("files.\\nTry"), std::string::npos);
}

TEST_F(MessageBoxTest, APendingQuitDoesNotCloseTheBoxAndEndsTheLoopAfterIt) {
  HWND controller = make_recorder("controller");
  ScriptedBackend* backend = use_script("box ok");
  PostMessageA(controller, WM_USER + 1, 0, 0);
  // Requested after the post, so the box meets both: it has to dispatch the message and yet leave
  // the quit for the loop outside.
  PostQuitMessage(0);
  EXPECT_EQ(MessageBoxA(nullptr, "still here", "Setup", MB_OK), IDOK);
  EXPECT_GE(index_of(backend, "input box ok"), 0);          // it waited for its answer
  EXPECT_EQ(received(controller, WM_USER + 1).size(), 1u);  // dispatched inside the box
  // If the box had swallowed the quit, the GetMessageA below would wait without end; the deadline
  // bounds that wait.
  Deadline deadline(controller, std::chrono::seconds(10));
  MSG msg{};
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  DestroyWindow(controller);
}

TEST_F(MessageBoxTest, AControllerThatClosesInsideTheBoxLeavesItsQuitForTheOuterLoop) {
  // The installer's case: the controller window is destroyed by a message
  // handled while a box is open, and asks for the end of the program.
  HWND controller = make_recorder("controller");
  g_on_message = [](HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_DESTROY) PostQuitMessage(0);
  };
  // 16 is WM_CLOSE, whose default handling destroys the window. The handler above then asks to
  // quit while the box is still waiting for its answer.
  ScriptedBackend* backend = use_script("post WindowTestRecorder | controller | 16 0 0\nbox ok");
  EXPECT_EQ(MessageBoxA(controller, "box", "Setup", MB_OK), IDOK);
  EXPECT_FALSE(IsWindow(controller));
  int destroyed_at = index_of(backend, "post ");
  EXPECT_LT(destroyed_at, index_of(backend, "input box ok"));
  MSG msg{};
  // Peeks without removing: an empty queue or the quit passes here, and some other message in
  // front of it fails. The next line then takes the quit out.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message != WM_QUIT);
  EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
}

TEST_F(MessageBoxTest, ABoxOpenedFromAMessageHandledInAnotherBoxNestsItsView) {
  HWND controller = make_recorder("controller");
  g_on_message = [](HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_USER + 2) {
      // Runs inside the outer box's wait. The inner call must return before the outer box can take
      // its own step.
      EXPECT_EQ(MessageBoxA(nullptr, "inner", "Inner", MB_YESNO), IDYES);
    }
  };
  // 1026 is WM_USER + 2, which opens the inner box. The steps are then used from the inside out:
  // yes answers the inner box, ok the outer one.
  ScriptedBackend* backend = use_script("post WindowTestRecorder | controller | 1026 0 0\nbox yes\nbox ok");
  EXPECT_EQ(MessageBoxA(nullptr, "outer", "Outer", MB_OK), IDOK);
  std::vector<std::string> events;
  for (const std::string& line : backend->transcript()) {
    auto parsed = platform::testing::parse_transcript_line(line);
    ASSERT_TRUE(parsed);
    // Control and post lines are dropped, so the comparison is about nesting alone and does not
    // depend on how often a view is redrawn.
    if (parsed->words[0] == "open" || parsed->words[0] == "close" || parsed->words[0] == "input") {
      std::string e = parsed->words[0] + " " + parsed->words[1];
      if (parsed->fields.count("caption")) e += " " + parsed->fields["caption"];
      if (parsed->words.size() > 2) e += " " + parsed->words[2];
      events.push_back(e);
    }
  }
  std::vector<std::string> expected = {"open box Outer", "open box Inner", "input box yes",
                                       "close box",      "input box ok",   "close box"};
  EXPECT_EQ(events, expected);
  DestroyWindow(controller);
}

TEST_F(MessageBoxTest, ATerminationRequestGivesEachBoxItsRefusingAnswer) {
  platform::install_termination_handlers();
  // The handlers must be in place first, as the default action of SIGHUP ends the process. raise
  // returns after the handler has run, so the request is pending before the first box opens.
  ASSERT_EQ(raise(SIGHUP), 0);
  struct Case {
    UINT type;
    int result;
  };
  for (const Case& c :
       {Case{MB_OK, IDOK}, Case{MB_OKCANCEL, IDCANCEL}, Case{MB_YESNO, IDNO}, Case{MB_ABORTRETRYIGNORE, IDABORT}}) {
    // Had the box read its script, the Yes/No case would answer yes. Both steps left over show
    // that the request was obeyed before any input.
    ScriptedBackend* backend = use_script("box yes\nbox ok");
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", c.type), c.result) << c.type;
    EXPECT_EQ(backend->steps_left(), 2u);
  }
  // The request stays pending across the four boxes. Left set, it would answer the boxes of later
  // tests as well.
  platform::clear_termination_for_testing();
  signal(SIGHUP, SIG_DFL);
}

// Standard error of the process, caught in a file for the length of a scope.
class StderrCapture {
 public:
  StderrCapture() : m_path(make_test_dir() + "/stderr") {
    // Text still buffered belongs to the real standard error and must go there before the
    // descriptor is switched.
    fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    // Descriptor 2 now refers to the file by itself, so the first descriptor is no longer needed.
    close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    // Restoring first flushes what was written into the file, so the read sees it whole. Output
    // after this call is no longer caught.
    restore();
    return quorin::test::read_text(m_path);
  }

 private:
  void restore() {
    // Makes a second call harmless: text() restores, and the destructor then finds nothing left to
    // do.
    if (m_saved < 0) return;
    // Flushed while descriptor 2 is still the file; after the switch the rest would land on the
    // real standard error.
    fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    m_saved = -1;
  }
  std::string m_path;
  // The duplicate of the original standard error, owned by this object until restore closes it; -1
  // means there is nothing to put back.
  int m_saved = -1;
};

TEST_F(MessageBoxTest, HeadlessWritesCaptionAndTextToStandardErrorAndAnswersForNobody) {
  use_headless();
  struct Case {
    const char* text;
    const char* caption;
    UINT type;
    int result;
    const char* line;
  };
  const Case cases[] = {
      {"Could not find the installation files.", "Setup", MB_OK | MB_TASKMODAL | MB_ICONERROR, IDOK,
       "Setup: Could not find the installation files.\n"},
      {"Failed", nullptr, MB_OK, IDOK, "Error: Failed\n"},
      {"Restart now?", "Setup", MB_YESNO, IDNO, "Setup: Restart now?\n"},
      {"Go on?", "Setup", MB_OKCANCEL, IDCANCEL, "Setup: Go on?\n"},
  };
  for (const Case& c : cases) {
    StderrCapture capture;
    int result = MessageBoxA(nullptr, c.text, c.caption, c.type);
    // Read before the checks, so standard error is the real one again by the time a failure could
    // be reported.
    std::string written = capture.text();
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_EQ(written, c.line);
  }
}

}  // namespace
}  // namespace window_test
