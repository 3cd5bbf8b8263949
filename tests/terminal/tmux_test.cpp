// The real backend on a real terminal: the probe runs in a private tmux
// server, tmux shows what it drew, send-keys types at it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "readme_view.h"
#include "terminal/view_input.h"
#include "terminal/view_painter.h"
#include "files.h"
#include "temp_dir.h"
#include "tmux_pane.h"

namespace fs = std::filesystem;
namespace pt = platform::terminal;
namespace tt = quorin::test;
using platform::display::DialogView;
using tt::wait_until;

namespace {

// Paints the expected screen from the view model, later views over earlier ones. The caller's
// edits are passed by reference, so a scroll made with apply_key between two calls shows in the
// next expected screen.
std::string rendered(const std::vector<DialogView>& views, int w, int h, pt::EditStates& edits) {
  pt::Screen s(w, h);
  pt::paint_stack(s, views, edits);
  return s.to_text();
}

// The pane's text when the locale is not UTF-8: the line-drawing set as the
// terminal's own letters (as tmux captures them), everything else beyond
// ASCII as '?'.
std::string text_without_utf8(const pt::Screen& s) {
  std::string out;
  for (int y = 0; y < s.height(); ++y) {
    std::string row;
    for (int x = 0; x < s.width(); ++x) {
      char32_t ch = s.at(x, y).ch;
      char c;
      switch (ch) {
        case pt::glyph::kHorizontal: c = 'q'; break;
        case pt::glyph::kVertical: c = 'x'; break;
        case pt::glyph::kTopLeft: c = 'l'; break;
        case pt::glyph::kTopRight: c = 'k'; break;
        case pt::glyph::kBottomLeft: c = 'm'; break;
        case pt::glyph::kBottomRight: c = 'j'; break;
        case pt::glyph::kTrack: c = 'a'; break;
        case pt::glyph::kThumb: c = '0'; break;
        case pt::glyph::kArrowUp: c = '-'; break;
        case pt::glyph::kArrowDown: c = '.'; break;
        // ASCII passes unchanged. The accented letter, euro sign and curly quotes of kReadme each
        // become one '?', so its third line starts "Caf? costs ?3".
        default: c = ch < 0x80 ? static_cast<char>(ch) : '?';
      }
      row += c;
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    // Trailing blanks go but a blank row keeps its newline, the same form Screen::to_text gives,
    // so both kinds of expected text compare with a capture in the same way.
    out += row + '\n';
  }
  return out;
}

// Mixes Windows-1252 bytes, a tab and more lines than either tested screen has rows, so decoding,
// tab expansion and scrolling all matter. The literal is split after \x80 because the digit 3
// would otherwise be read as part of the hex escape.
const std::string kReadme =
    "README\r\n\r\nCaf\xE9 costs \x80"
    "3 \x93today\x94.\tTabbed.\r\n" +
    terminal_test::numbered_lines(60);

// Runs one probe at a time and observes it from two sides: the pane shows what was drawn, and the
// result file lists the commands the dialog received.
class Tmux : public ::testing::Test {
 public:  // the case tables drive the fixture through lambdas
  void TearDown() override { m_pane.reset(); }

  // Starts the probe in a pane of w x h. Its standard input and output go
  // elsewhere: the dialog must come up on the controlling terminal.
  // Each start has its own folder and server, so nothing of an earlier run
  // in the same test can be mistaken for this one's.
  void start(int w, int h, const std::string& readme, const std::string& mode = "",
             const std::string& locale = "C.UTF-8") {
    m_pane.reset();
    m_run = m_dir.path() / ("run" + std::to_string(++m_runs));
    fs::create_directory(m_run);
    // The temporary stream closes at the end of this statement, so the whole read-me is on disk
    // before the probe starts.
    std::ofstream(m_run / "readme.txt", std::ios::binary) << readme;
    std::vector<std::string> argv{TERMINAL_PROBE, (m_run / "result").string(), (m_run / "readme.txt").string()};
    // Without a mode argument the probe treats Space as a reason to finish, so an empty mode must
    // not be passed on.
    if (!mode.empty()) argv.push_back(mode);
    tt::Streams streams;
    streams.input = tt::Streams::Input::Closed;
    streams.output = m_run / "stdout";
    streams.error = m_run / "stderr";
    m_pane = std::make_unique<tt::TmuxPane>(m_run, w, h);
    // LC_ALL takes precedence over LANG and the other locale variables, so an inherited setting
    // cannot override the locale under test.
    m_pane->start(argv, tt::inherited_env({{"LANG", locale}, {"LC_ALL", locale}, {"TMPDIR", m_run.string()}}), streams);
    // The probe writes this line after its pid line and after opening the dialog, so later steps
    // may rely on both. A failed assertion here returns from start alone, not from the calling
    // test.
    ASSERT_TRUE(wait_until([&] { return result().find("open") != std::string::npos; })) << result();
  }

  tt::TmuxPane& pane() { return *m_pane; }
  // Reads the file afresh on each call; the probe flushes after every line, so this works while it
  // is still running.
  std::string result() { return tt::read_text(m_run / "result"); }

  // Waits until the pane shows `expected`; on failure the last capture.
  void expect_screen(const std::string& expected) {
    std::string last;
    // The whole screen must match exactly. Waiting for the match lets half-drawn frames pass
    // without failing the test.
    bool same = pane().wait_for_screen([&](const std::string& screen) { return screen == expected; }, &last);
    EXPECT_TRUE(same) << "pane:\n" << last << "expected:\n" << expected;
  }

  void expect_exit_and_terminal_restored() {
    // The exit comes first: the terminal's state is meaningful here once the probe has finished
    // restoring it.
    std::optional<int> rc = pane().wait_exit();
    ASSERT_TRUE(rc) << result();
    EXPECT_EQ(*rc, 0);
    // Collects whole words, so that a word such as "-echo" does not count as "echo".
    std::set<std::string> modes;
    std::istringstream words(pane().terminal_modes());
    for (std::string word; words >> word;) modes.insert(word);
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost", "ixon"})
      EXPECT_TRUE(modes.count(mode)) << mode << " not restored";
    EXPECT_EQ(pane().format("#{alternate_on}"), "0") << "still on the alternate screen";
    EXPECT_EQ(pane().format("#{mouse_any_flag}"), "0") << "mouse reporting left on";
    EXPECT_EQ(pane().format("#{cursor_flag}"), "1") << "cursor left hidden";
    EXPECT_EQ(tt::read_text(m_run / "stdout"), "") << "nothing goes to standard output";
  }

  tt::TempDir m_dir{"terminal-tmux"};
  fs::path m_run;
  int m_runs = 0;
  // Declared last and therefore destroyed first, before the temporary folder it was started in.
  std::unique_ptr<tt::TmuxPane> m_pane;
};

}  // namespace

TEST_F(Tmux, PaneShowsWhatTheRendererDrawsAt80x24And120x40) {
  for (auto [w, h] : {std::pair{80, 24}, std::pair{120, 40}}) {
    start(w, h, kReadme);
    // Fresh for each size, since every new probe starts with its read-me unscrolled.
    pt::EditStates edits;
    expect_screen(rendered({terminal_test::readme_view(kReadme)}, w, h, edits));
    pane().keys({"Escape"});
    ASSERT_TRUE(wait_until([&] { return result().find("closed") != std::string::npos; }));
  }
}

TEST_F(Tmux, KeysScrollMoveFocusAndEnterEndsWithTheTerminalRestored) {
  start(80, 24, kReadme);
  DialogView view = terminal_test::readme_view(kReadme);
  pt::EditStates edits;
  expect_screen(rendered({view}, 80, 24, edits));

  pane().keys({"NPage"});
  // Applies the same command to the model, with the layout for the pane's size, so the expected
  // scroll position follows the real one.
  pt::apply_key(view, pt::KeyCommand::PageDown, edits, pt::layout_view(view, 80, 24));
  expect_screen(rendered({view}, 80, 24, edits));
  pane().keys({"Down", "Down", "Up"});
  // Down, Down, Up nets one line, so one LineDown matches. This holds because the read-me is long
  // enough that one page down stays clear of its end.
  pt::apply_key(view, pt::KeyCommand::LineDown, edits, pt::layout_view(view, 80, 24));
  expect_screen(rendered({view}, 80, 24, edits));

  pane().keys({"Tab"});
  ASSERT_TRUE(wait_until([&] { return result().find("NextControl 0") != std::string::npos; })) << result();
  // The focused Continue shows in reverse video.
  EXPECT_TRUE(wait_until([&] {
    // The looser second search also accepts a sequence that sets other attributes before the 7.
    return pane().capture_attrs().find("\x1b[7m< Continue >") != std::string::npos ||
           pane().capture_attrs().find("7m< Continue >") != std::string::npos;
  })) << pane().capture_attrs();
  pane().keys({"Enter"});
  ASSERT_TRUE(wait_until([&] { return result().find("closed") != std::string::npos; })) << result();
  EXPECT_NE(result().find("Enter 0"), std::string::npos) << result();
  EXPECT_EQ(result().find("Space"), std::string::npos) << "scroll keys reached the dialog:\n" << result();
  expect_exit_and_terminal_restored();
}

TEST_F(Tmux, EscCtrlCCloseBoxAndButtonClicksReachTheDialog) {
  struct Case {
    const char* name;
    std::function<void(Tmux&, const pt::ViewLayout&)> act;
    // Keys and the close box report control id 0, while a button click carries the button's own
    // id: 2 for Cancel, 1001 for Continue.
    const char* expected;
  };
  const Case cases[] = {
      {"Esc", [](Tmux& t, const pt::ViewLayout&) { t.pane().keys({"Escape"}); }, "Cancel 0"},
      {"Ctrl-C", [](Tmux& t, const pt::ViewLayout&) { t.pane().keys({"C-c"}); }, "Cancel 0"},
      {"close box", [](Tmux& t, const pt::ViewLayout& l) { t.pane().click(l.close_box.x + 1, l.close_box.y); },
       "Cancel 0"},
      {"Cancel", [](Tmux& t, const pt::ViewLayout& l) { t.pane().click(l.controls[4].x + 3, l.controls[4].y); },
       "Click 2"},
      {"Continue", [](Tmux& t, const pt::ViewLayout& l) { t.pane().click(l.controls[3].x + 3, l.controls[3].y); },
       "Click 1001"},
  };
  for (const Case& c : cases) {
    start(120, 40, kReadme);
    // Must use the size given to start, because the click positions are taken from this layout.
    pt::ViewLayout layout = pt::layout_view(terminal_test::readme_view(kReadme), 120, 40);
    c.act(*this, layout);
    ASSERT_TRUE(wait_until([&] { return result().find("closed") != std::string::npos; })) << c.name << "\n" << result();
    // The newlines on both sides demand a whole line, so "Click 2" could not match a longer id.
    // The earlier "open" line supplies the leading newline.
    EXPECT_NE(result().find(std::string("\n") + c.expected + "\n"), std::string::npos) << c.name << "\n" << result();
    expect_exit_and_terminal_restored();
  }
}

TEST_F(Tmux, ReadmeWithEscapeSequencesCannotDriveTheTerminal) {
  // The literal is split where a hex escape is followed by c or 2, which are hex digits and would
  // be absorbed into it.
  const std::string hostile =
      "before\x1b]2;PWNED\x07\x1b[?1049l\x1b[2J\x1b[31mred\x1b[?1000l\x1b"
      "c\x9b"
      "2J\x1bP+q544e\x1b\\after";
  start(80, 24, hostile);
  pt::EditStates edits;
  expect_screen(rendered({terminal_test::readme_view(hostile)}, 80, 24, edits));
  EXPECT_NE(pane().capture().find("before\u241B]2;PWNED\u2407"), std::string::npos);
  // This check and the next three must run before Escape, because closing the dialog itself leaves
  // the alternate screen and turns mouse reporting off.
  EXPECT_NE(pane().format("#{pane_title}"), "PWNED");
  EXPECT_EQ(pane().format("#{alternate_on}"), "1") << "the read-me left the dialog's screen";
  EXPECT_NE(pane().format("#{mouse_any_flag}"), "0") << "the read-me turned the mouse off";
  EXPECT_EQ(pane().capture_attrs().find("\x1b[31m"), std::string::npos) << "the read-me set a colour";
  pane().keys({"Escape"});
  expect_exit_and_terminal_restored();
}

TEST_F(Tmux, BoxOverTheDialogThenTheDialogAgain) {
  start(80, 24, kReadme, "--box");
  DialogView view = terminal_test::readme_view(kReadme);
  // Text, caption, type and buttons must equal those the probe passes to box_view, or the exact
  // comparison fails.
  DialogView box = terminal_test::box_view("Failed to install temporary files. Installation will stop", "Setup",
                                           MB_ICONERROR, {{IDOK, "OK"}});
  pt::EditStates edits;
  pane().keys({"Space"});
  expect_screen(rendered({view, box}, 80, 24, edits));
  // The error sign is red.
  EXPECT_NE(pane().capture_attrs().find("31m(X)"), std::string::npos) << pane().capture_attrs();
  // The probe closes the box on whatever command arrives first, and does not pass that command on
  // to the dialog below.
  pane().keys({"Enter"});
  ASSERT_TRUE(wait_until([&] { return result().find("box closed") != std::string::npos; }));
  expect_screen(rendered({view}, 80, 24, edits));
  pane().keys({"Escape"});
  expect_exit_and_terminal_restored();
}

TEST_F(Tmux, ResizeLaysTheDialogOutAgainWithoutAKey) {
  start(80, 24, kReadme);
  DialogView view = terminal_test::readme_view(kReadme);
  pt::EditStates edits;
  expect_screen(rendered({view}, 80, 24, edits));
  // No key follows, so the new layout can appear only if the resize makes the backend's input
  // descriptor readable; the probe does not call read_input otherwise.
  pane().resize(120, 40);
  expect_screen(rendered({view}, 120, 40, edits));
  pane().keys({"Escape"});
  expect_exit_and_terminal_restored();
}

TEST_F(Tmux, ChildProgramGetsTheTerminalAndTheDialogComesBack) {
  start(80, 24, kReadme, "--suspend");
  DialogView view = terminal_test::readme_view(kReadme);
  pt::EditStates edits;
  pane().keys({"Space"});
  ASSERT_TRUE(wait_until([&] { return result().find("resumed") != std::string::npos; })) << result();
  // An exact match also proves that the CHILD-RAN line, written straight to the terminal by the
  // child, has been painted over.
  expect_screen(rendered({view}, 80, 24, edits));
  pane().keys({"Escape"});
  expect_exit_and_terminal_restored();
}

TEST_F(Tmux, TerminationSignalClosesTheDialogAndRestoresTheTerminal) {
  // SIGINT sent by kill takes the termination path and records "terminated", unlike a typed
  // Ctrl-C, which arrives as the command "Cancel 0".
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    start(80, 24, kReadme);
    std::string r = result();
    // Skips the four characters of "pid "; atoi then stops at the line end, so "pid 1234" followed
    // by "open" gives 1234.
    pid_t pid = std::atoi(r.substr(r.find("pid ") + 4).c_str());
    // Guards the kill below, where zero or a negative number would signal a whole group of
    // processes.
    ASSERT_GT(pid, 0);
    kill(pid, sig);
    ASSERT_TRUE(wait_until([&] { return result().find("closed") != std::string::npos; })) << result();
    EXPECT_NE(result().find("terminated"), std::string::npos) << result();
    expect_exit_and_terminal_restored();
  }
}

TEST_F(Tmux, WithoutUtf8LocaleLinesComeFromTheTerminalsLineSet) {
  start(80, 24, kReadme, "", "C");
  pt::EditStates edits;
  pt::Screen grid(80, 24);
  // Painted here rather than through rendered(), because the translation needs the grid's cells,
  // not finished UTF-8 text.
  pt::paint_stack(grid, {terminal_test::readme_view(kReadme)}, edits);
  expect_screen(text_without_utf8(grid));
  pane().keys({"Escape"});
  expect_exit_and_terminal_restored();
}
