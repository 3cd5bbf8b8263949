// The real backend on a real terminal: the probe runs in a private tmux
// server, tmux shows what it drew, send-keys types at it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "readme_view.h"
#include "terminal/view_input.h"
#include "terminal/view_painter.h"

namespace fs = std::filesystem;
namespace pt = platform::terminal;
using platform::display::DialogView;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

enum class Output { Capture, Discard };

// Runs argv without a shell; returns its standard output. A command that
// leaves a daemon behind (the first tmux client starts the server) must
// discard it, or the daemon would hold the pipe open.
std::string run(const std::vector<std::string>& args, int* status = nullptr, Output output = Output::Capture) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(output == Output::Capture ? out[1] : null, 1);
    dup2(null, 0);
    dup2(null, 2);
    close(out[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, n);
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (status) *status = st;
  return text;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ready();
}

// Every row of the pane, trailing blanks removed, as Screen::to_text gives them.
std::string normalise(const std::string& capture, int rows) {
  std::istringstream in(capture);
  std::string line, out;
  for (int i = 0; i < rows; ++i) {
    if (!std::getline(in, line)) line.clear();
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + '\n';
  }
  return out;
}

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
        default: c = ch < 0x80 ? static_cast<char>(ch) : '?';
      }
      row += c;
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out += row + '\n';
  }
  return out;
}

const std::string kReadme =
    "README\r\n\r\nCaf\xE9 costs \x80" "3 \x93today\x94.\tTabbed.\r\n" + terminal_test::numbered_lines(60);

class Tmux : public ::testing::Test {
 public:  // the case tables drive the fixture through lambdas
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/terminal-tmux-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }

  void stop() {
    if (m_started) run({"tmux", "-S", m_socket, "kill-server"});
    m_started = false;
  }

  void TearDown() override {
    stop();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // Starts the probe in a pane of w x h. Its standard input and output go
  // elsewhere: the dialog must come up on the controlling terminal.
  // Each start has its own folder and server, so nothing of an earlier run
  // in the same test can be mistaken for this one's.
  void start(int w, int h, const std::string& readme, const std::string& mode = "",
             const std::string& locale = "C.UTF-8") {
    stop();
    m_w = w;
    m_h = h;
    m_run = m_dir / ("run" + std::to_string(++m_runs));
    fs::create_directory(m_run);
    m_socket = m_run / "tmux.sock";
    std::ofstream(m_run / "readme.txt", std::ios::binary) << readme;
    std::string cmd = shell_quote(TERMINAL_PROBE) + " " + shell_quote(m_run / "result") + " " +
                      shell_quote(m_run / "readme.txt") + (mode.empty() ? "" : " " + mode) + " <&- >" +
                      shell_quote(m_run / "stdout") + " 2>" + shell_quote(m_run / "stderr") + "; echo $? >" +
                      shell_quote(m_run / "rc") + "; stty -a >" + shell_quote(m_run / "stty") + "; exec sleep 60";
    int status = 0;
    run({"tmux", "-S", m_socket, "-f", "/dev/null", "new-session", "-d", "-x", std::to_string(w), "-y",
         std::to_string(h), "-e", "LANG=" + locale, "-e", "LC_ALL=" + locale, "-e", "TMPDIR=" + m_run.string(), "sh", "-c", cmd},
        &status, Output::Discard);
    ASSERT_EQ(status, 0) << "tmux did not start";
    m_started = true;
    ASSERT_TRUE(wait_until([&] { return result().find("open") != std::string::npos; })) << result();
  }

  std::string capture() { return normalise(run({"tmux", "-S", m_socket, "capture-pane", "-p"}), m_h); }
  std::string capture_attrs() { return run({"tmux", "-S", m_socket, "capture-pane", "-p", "-e"}); }
  std::string pane(const std::string& format) {
    std::string s = run({"tmux", "-S", m_socket, "display-message", "-p", format});
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void keys(std::initializer_list<std::string> k) {
    std::vector<std::string> args{"tmux", "-S", m_socket, "send-keys"};
    args.insert(args.end(), k.begin(), k.end());
    run(args);
  }
  // An X10 mouse report of a button-1 press at cell (x, y), sent as hex: a
  // literal ";" at the end of an argument would be read by tmux as its own
  // command separator.
  void click(int x, int y) {
    std::vector<std::string> args{"tmux", "-S", m_socket, "send-keys", "-H"};
    for (int byte : {0x1b, int{'['}, int{'M'}, 32, x + 33, y + 33}) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", byte);
      args.push_back(hex);
    }
    run(args);
  }
  std::string result() { return slurp(m_run / "result"); }

  // Waits until the pane shows `expected`; on failure the last capture.
  void expect_screen(const std::string& expected) {
    std::string last;
    bool same = wait_until([&] { return (last = capture()) == expected; });
    EXPECT_TRUE(same) << "pane:\n" << last << "expected:\n" << expected;
  }

  void expect_exit_and_terminal_restored() {
    ASSERT_TRUE(wait_until([&] { return fs::exists(m_run / "stty") && fs::file_size(m_run / "stty") > 0; }))
        << result();
    EXPECT_EQ(slurp(m_run / "rc"), "0\n");
    std::set<std::string> modes;
    std::istringstream words(slurp(m_run / "stty"));
    for (std::string word; words >> word;) modes.insert(word);
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost", "ixon"})
      EXPECT_TRUE(modes.count(mode)) << mode << " not restored";
    EXPECT_EQ(pane("#{alternate_on}"), "0") << "still on the alternate screen";
    EXPECT_EQ(pane("#{mouse_any_flag}"), "0") << "mouse reporting left on";
    EXPECT_EQ(pane("#{cursor_flag}"), "1") << "cursor left hidden";
    EXPECT_EQ(slurp(m_run / "stdout"), "") << "nothing goes to standard output";
  }

  fs::path m_dir, m_run, m_socket;
  int m_runs = 0;
  bool m_started = false;
  int m_w = 0, m_h = 0;
};

}  // namespace

TEST_F(Tmux, PaneShowsWhatTheRendererDrawsAt80x24And120x40) {
  for (auto [w, h] : {std::pair{80, 24}, std::pair{120, 40}}) {
    start(w, h, kReadme);
    pt::EditStates edits;
    expect_screen(rendered({terminal_test::readme_view(kReadme)}, w, h, edits));
    keys({"Escape"});
    ASSERT_TRUE(wait_until([&] { return result().find("closed") != std::string::npos; }));
  }
}

TEST_F(Tmux, KeysScrollMoveFocusAndEnterEndsWithTheTerminalRestored) {
  start(80, 24, kReadme);
  DialogView view = terminal_test::readme_view(kReadme);
  pt::EditStates edits;
  expect_screen(rendered({view}, 80, 24, edits));

  keys({"NPage"});
  pt::apply_key(view, pt::KeyCommand::PageDown, edits, 80, 24);
  expect_screen(rendered({view}, 80, 24, edits));
  keys({"Down", "Down", "Up"});
  pt::apply_key(view, pt::KeyCommand::LineDown, edits, 80, 24);
  expect_screen(rendered({view}, 80, 24, edits));

  keys({"Tab"});
  ASSERT_TRUE(wait_until([&] { return result().find("NextControl 0") != std::string::npos; })) << result();
  // The focused Continue shows in reverse video.
  EXPECT_TRUE(wait_until([&] { return capture_attrs().find("\x1b[7m< Continue >") != std::string::npos ||
                                      capture_attrs().find("7m< Continue >") != std::string::npos; }))
      << capture_attrs();
  keys({"Enter"});
  ASSERT_TRUE(wait_until([&] { return result().find("closed") != std::string::npos; })) << result();
  EXPECT_NE(result().find("Enter 0"), std::string::npos) << result();
  EXPECT_EQ(result().find("Space"), std::string::npos) << "scroll keys reached the dialog:\n" << result();
  expect_exit_and_terminal_restored();
}

TEST_F(Tmux, EscCtrlCCloseBoxAndButtonClicksReachTheDialog) {
  struct Case {
    const char* name;
    std::function<void(Tmux&, const pt::ViewLayout&)> act;
    const char* expected;
  };
  const Case cases[] = {
      {"Esc", [](Tmux& t, const pt::ViewLayout&) { t.keys({"Escape"}); }, "Cancel 0"},
      {"Ctrl-C", [](Tmux& t, const pt::ViewLayout&) { t.keys({"C-c"}); }, "Cancel 0"},
      {"close box", [](Tmux& t, const pt::ViewLayout& l) { t.click(l.close_box.x + 1, l.close_box.y); }, "Cancel 0"},
      {"Cancel", [](Tmux& t, const pt::ViewLayout& l) { t.click(l.controls[4].x + 3, l.controls[4].y); }, "Click 2"},
      {"Continue", [](Tmux& t, const pt::ViewLayout& l) { t.click(l.controls[3].x + 3, l.controls[3].y); },
       "Click 1001"},
  };
  for (const Case& c : cases) {
    start(120, 40, kReadme);
    pt::ViewLayout layout = pt::layout_view(terminal_test::readme_view(kReadme), 120, 40);
    c.act(*this, layout);
    ASSERT_TRUE(wait_until([&] { return result().find("closed") != std::string::npos; })) << c.name << "\n"
                                                                                          << result();
    EXPECT_NE(result().find(std::string("\n") + c.expected + "\n"), std::string::npos) << c.name << "\n"
                                                                                       << result();
    expect_exit_and_terminal_restored();
  }
}

TEST_F(Tmux, ReadmeWithEscapeSequencesCannotDriveTheTerminal) {
  const std::string hostile =
      "before\x1b]2;PWNED\x07\x1b[?1049l\x1b[2J\x1b[31mred\x1b[?1000l\x1b" "c\x9b" "2J\x1bP+q544e\x1b\\after";
  start(80, 24, hostile);
  pt::EditStates edits;
  expect_screen(rendered({terminal_test::readme_view(hostile)}, 80, 24, edits));
  EXPECT_NE(capture().find("before\u241B]2;PWNED\u2407"), std::string::npos);
  EXPECT_NE(pane("#{pane_title}"), "PWNED");
  EXPECT_EQ(pane("#{alternate_on}"), "1") << "the read-me left the dialog's screen";
  EXPECT_NE(pane("#{mouse_any_flag}"), "0") << "the read-me turned the mouse off";
  EXPECT_EQ(capture_attrs().find("\x1b[31m"), std::string::npos) << "the read-me set a colour";
  keys({"Escape"});
  expect_exit_and_terminal_restored();
}

TEST_F(Tmux, BoxOverTheDialogThenTheDialogAgain) {
  start(80, 24, kReadme, "--box");
  DialogView view = terminal_test::readme_view(kReadme);
  DialogView box = terminal_test::box_view("Failed to install temporary files. Installation will stop", "Setup",
                                           MB_ICONERROR, {{IDOK, "OK"}});
  pt::EditStates edits;
  keys({"Space"});
  expect_screen(rendered({view, box}, 80, 24, edits));
  // The error sign is red.
  EXPECT_NE(capture_attrs().find("31m(X)"), std::string::npos) << capture_attrs();
  keys({"Enter"});
  ASSERT_TRUE(wait_until([&] { return result().find("box closed") != std::string::npos; }));
  expect_screen(rendered({view}, 80, 24, edits));
  keys({"Escape"});
  expect_exit_and_terminal_restored();
}

TEST_F(Tmux, ResizeLaysTheDialogOutAgainWithoutAKey) {
  start(80, 24, kReadme);
  DialogView view = terminal_test::readme_view(kReadme);
  pt::EditStates edits;
  expect_screen(rendered({view}, 80, 24, edits));
  run({"tmux", "-S", m_socket, "resize-window", "-x", "120", "-y", "40"});
  m_w = 120;
  m_h = 40;
  expect_screen(rendered({view}, 120, 40, edits));
  keys({"Escape"});
  expect_exit_and_terminal_restored();
}

TEST_F(Tmux, ChildProgramGetsTheTerminalAndTheDialogComesBack) {
  start(80, 24, kReadme, "--suspend");
  DialogView view = terminal_test::readme_view(kReadme);
  pt::EditStates edits;
  keys({"Space"});
  ASSERT_TRUE(wait_until([&] { return result().find("resumed") != std::string::npos; })) << result();
  expect_screen(rendered({view}, 80, 24, edits));
  keys({"Escape"});
  expect_exit_and_terminal_restored();
}

TEST_F(Tmux, TerminationSignalClosesTheDialogAndRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    start(80, 24, kReadme);
    std::string r = result();
    pid_t pid = std::atoi(r.substr(r.find("pid ") + 4).c_str());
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
  pt::paint_stack(grid, {terminal_test::readme_view(kReadme)}, edits);
  expect_screen(text_without_utf8(grid));
  keys({"Escape"});
  expect_exit_and_terminal_restored();
}
