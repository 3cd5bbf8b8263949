// The read-me dialog of a packed installer in a real terminal: what the user
// sees, what each way out of it does, and what the installer leaves behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <sstream>

#include "sandbox.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

const char kTitle[] = "Quorin E2E Setup";
const char kReadme[] = "Please read me.\r\nSecond line of the read-me.\r\n";

// Packing the setup program is most of the cost of a case (a sanitized
// build compresses slowly), so cases that never get past the dialog take a
// two-line script instead.
enum class SetupEntry { Fixture, Script };

std::vector<std::string> setup_entry(Sandbox& box, SetupEntry setup) {
  if (setup == SetupEntry::Fixture) return {"--name", "SETUP.EXE", "--setup", box.setup_program().string()};
  return {"--setup", box.write_file("SETUP.SH", bytes_of("#!/bin/sh\nexit 0\n")).string()};
}

// A read-me, a stored document and the fixture setup program.
fs::path standard_installer(Sandbox& box, const std::string& readme = kReadme, SetupEntry setup = SetupEntry::Fixture,
                            const std::string& title = kTitle) {
  fs::path text = box.write_file("README.TXT", bytes_of(readme));
  fs::path doc = box.write_file("DOC.TXT", bytes_of("document"));
  std::vector<std::string> entries = {"--readme", text.string(), "--store", doc.string()};
  const std::vector<std::string> program = setup_entry(box, setup);
  entries.insert(entries.end(), program.begin(), program.end());
  return box.pack(entries, title);
}

std::vector<std::string> non_blank(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::string> box_lines(const ScreenText& screen) {
  auto lines = readme_box_lines(screen);
  return lines ? *lines : std::vector<std::string>{"<no read-me box>"};
}

// The setup program was started with the working folder as its parameters
// and its directory, and found every entry there.
void expect_setup_ran_in_working_folder(Sandbox& box, const std::string& files, const std::string& what) {
  const std::string cwd = box.setup_value("cwd");
  EXPECT_EQ(fs::path(cwd).parent_path(), fs::canonical(box.temp())) << what;
  EXPECT_EQ(fs::path(cwd).filename().string().rfind("KVW", 0), 0u) << what << ": " << cwd;
  EXPECT_EQ(fs::path(cwd).extension(), ".TMP") << what;
  EXPECT_EQ(box.setup_value("argv"), cwd) << what;
  EXPECT_EQ(box.setup_value("arg_is_dir"), "1") << what;
  EXPECT_EQ(box.setup_value("files"), files) << what;
}

// The installer the pane runs: the only child of the pane's shell.
pid_t installer_in(const TmuxPane& pane) {
  const std::string shell = pane.format("#{pane_pid}");
  std::istringstream children(read_text("/proc/" + shell + "/task/" + shell + "/children"));
  pid_t pid = -1;
  children >> pid;
  return pid;
}

// Stops `pid` and waits until it is stopped (a write under way ends first).
void hold(pid_t pid) {
  kill(pid, SIGSTOP);
  wait_until([&] {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] == 'T';
  });
}

void click_close_box(const TmuxPane& pane, const ScreenText& screen) {
  std::optional<Frame> dialog = dialog_frame(screen);
  ASSERT_TRUE(dialog);
  std::optional<Cell> at = screen.find("[x]");
  ASSERT_TRUE(at && at->y == dialog->top) << "no close box on the dialog's caption";
  pane.click(at->x + 1, at->y);
}

struct Action {
  const char* name;
  std::function<void(const TmuxPane&, const ScreenText&)> act;
};

}  // namespace

TEST(ReadmeDialog, ContinueByClickByEnterInTheReadmeBoxOrOnTheFocusedButtonRunsSetupInTheWorkingFolder) {
  Sandbox box;
  const fs::path installer = standard_installer(box);
  const Action actions[] = {
      {"click on Continue", [](const TmuxPane& p, const ScreenText& s) { click_button(p, s, "Continue"); }},
      // The focus starts in the read-me box, which passes Enter on.
      {"Enter in the read-me box", [](const TmuxPane& p, const ScreenText&) { p.keys({"Enter"}); }},
      {"Tab to Continue and Space",
       [](const TmuxPane& p, const ScreenText&) {
         p.keys({"Tab", "Space"});
       }},
      // tmux's terminal is "screen", whose entry names no keypad Enter: it
      // arrives as ESC O M, which must not read as Esc.
      {"keypad Enter in the read-me box", [](const TmuxPane& p, const ScreenText&) { p.keys({"KPEnter"}); }},
      // Enter as a line feed.
      {"Ctrl-J in the read-me box", [](const TmuxPane& p, const ScreenText&) { p.keys({"C-j"}); }},
      {"Shift-Tab round to the read-me box and Enter",
       [](const TmuxPane& p, const ScreenText&) {
         p.keys({"BTab", "BTab", "BTab", "Enter"});
       }},
  };
  for (const Action& a : actions) {
    fs::remove(box.setup_log_path());
    TmuxPane& pane = box.run(installer);
    ScreenText screen = wait_for_dialog(pane);
    a.act(pane, screen);
    expect_ended_cleanly(box, a.name);
    expect_setup_ran_in_working_folder(box, "DOC.TXT,README.TXT,SETUP.EXE", a.name);
    EXPECT_TRUE(box.bus().reboots().empty()) << a.name;
  }
}

TEST(ReadmeDialog, CancelEscTheCloseBoxAndEnterOnAFocusedCancelStartNothingAndDeleteEverything) {
  Sandbox box;
  const fs::path installer = standard_installer(box);
  const Action actions[] = {
      {"click on Cancel", [](const TmuxPane& p, const ScreenText& s) { click_button(p, s, "Cancel"); }},
      {"Esc", [](const TmuxPane& p, const ScreenText&) { p.keys({"Escape"}); }},
      {"click on the close box", click_close_box},
      {"Tab twice to Cancel and Enter",
       [](const TmuxPane& p, const ScreenText&) {
         p.keys({"Tab", "Tab", "Enter"});
       }},
      {"Shift-Tab to Cancel and Enter",
       [](const TmuxPane& p, const ScreenText&) {
         p.keys({"BTab", "Enter"});
       }},
  };
  for (const Action& a : actions) {
    TmuxPane& pane = box.run(installer);
    ScreenText screen = wait_for_dialog(pane);
    a.act(pane, screen);
    expect_ended_cleanly(box, a.name);
    EXPECT_FALSE(fs::exists(box.setup_log_path())) << a.name << ": the setup program was started";
    EXPECT_TRUE(box.bus().reboots().empty()) << a.name;
  }
}

TEST(ReadmeDialog, ReadmeOf64000BytesIsShownWholeAndTheByteAfterIsCut) {
  // Numbered lines, then a last line that ends exactly at byte 64000.
  const std::string last = "LAST LINE OF THE READ-ME";
  std::string text;
  for (int n = 1; text.size() + 40 + last.size() < 64000; ++n) {
    char line[64];
    std::snprintf(line, sizeof line, "Line %05d of a long read-me text.\r\n", n);
    text += line;
  }
  text += std::string(64000 - text.size() - last.size() - 2, '-') + "\r\n" + last;
  ASSERT_EQ(text.size(), 64000u);

  struct Case {
    const char* what;
    std::string readme;
  };
  // The byte after the limit would join the last line as a marker.
  const Case cases[] = {{"64000 bytes", text}, {"64001 bytes", text + "#"}};
  for (const Case& c : cases) {
    Sandbox box;
    TmuxPane& pane = box.run(standard_installer(box, c.readme, SetupEntry::Script));
    ScreenText screen = wait_for_dialog(pane);
    EXPECT_EQ(box_lines(screen).front(), "Line 00001 of a long read-me text.") << c.what;
    pane.keys({"End"});
    std::string shown;
    bool at_end = pane.wait_for_screen(
        [&](const std::string& capture) {
          auto lines = non_blank(box_lines(ScreenText(capture)));
          return !lines.empty() && lines.back().rfind(last, 0) == 0;
        },
        &shown);
    ASSERT_TRUE(at_end) << c.what << ": End did not bring the last line into view:\n" << shown;
    EXPECT_EQ(non_blank(box_lines(ScreenText(shown))).back(), last) << c.what;
    EXPECT_EQ(shown.find('#'), std::string::npos) << c.what << ": the byte past 64000 is shown";
    pane.keys({"Escape"});
    expect_ended_cleanly(box, c.what);
  }
}

TEST(ReadmeDialog, EmptyZeroByteAndAbsentReadmesShowOnlyTheirTextAndWithoutOneContinueStillRunsSetup) {
  struct Case {
    const char* what;
    std::optional<std::string> readme;  // nullopt: no read-me entry at all
    std::vector<std::string> shown;     // the box's lines that are not blank
    SetupEntry setup;                   // with the fixture, the case goes on with Continue
  };
  const Case cases[] = {
      {"empty read-me", std::string(), {}, SetupEntry::Script},
      {"zero byte inside",
       std::string("Before the zero byte.\r\nStill before.\0After the zero byte.", 57),
       {"Before the zero byte.", "Still before."},
       SetupEntry::Script},
      {"no read-me entry", std::nullopt, {}, SetupEntry::Fixture},
  };
  for (const Case& c : cases) {
    Sandbox box;
    fs::path doc = box.write_file("DOC.TXT", bytes_of("document"));
    std::vector<std::string> entries;
    if (c.readme) entries = {"--readme", box.write_file("README.TXT", bytes_of(*c.readme)).string()};
    entries.insert(entries.end(), {"--store", doc.string()});
    const std::vector<std::string> program = setup_entry(box, c.setup);
    entries.insert(entries.end(), program.begin(), program.end());
    TmuxPane& pane = box.run(box.pack(entries));
    wait_for_dialog(pane);
    // A text that came late (a message put in afterwards) must not slip past.
    std::string capture;
    bool changed = pane.wait_for_screen(
        [&](const std::string& s) {
          return non_blank(box_lines(ScreenText(s))) != c.shown || s.find(kNoReadme) != std::string::npos ||
                 s.find("After the zero") != std::string::npos;
        },
        &capture, std::chrono::milliseconds(300));
    EXPECT_FALSE(changed) << c.what << ": the box shows\n" << capture;
    if (c.setup == SetupEntry::Fixture) {
      pane.keys({"Enter"});
      expect_ended_cleanly(box, c.what);
      expect_setup_ran_in_working_folder(box, "DOC.TXT,SETUP.EXE", c.what);
    } else {
      pane.keys({"Escape"});
      expect_ended_cleanly(box, c.what);
    }
  }
}

// The stub reads the read-me when the dialog opens, after every entry has
// been written. Deleting the file in between, while a large entry behind it
// is still being written, is the one way to make it go missing from outside.
TEST(ReadmeDialog, ReadmeDeletedBeforeTheDialogOpensLeavesTheBoxBlankWithoutAMessage) {
  Sandbox box;
  fs::path readme = box.write_file("README.TXT", bytes_of(kReadme));
  fs::path big = box.write_file("BIG.BIN", std::vector<uint8_t>(48 << 20, 0x5A));
  fs::path last = box.write_file("LAST.TXT", bytes_of("last entry"));
  const fs::path installer = box.pack({"--readme", readme.string(), "--store", big.string(), "--store", last.string(),
                                       "--name", "SETUP.EXE", "--setup", box.setup_program().string()});
  fs::remove(big);

  bool deleted_in_time = false;
  for (int attempt = 0; attempt < 5 && !deleted_in_time; ++attempt) {
    fs::remove(box.setup_log_path());
    TmuxPane& pane = box.run(installer);
    pid_t installer_pid = -1;
    ASSERT_TRUE(wait_until([&] { return (installer_pid = installer_in(pane)) > 0; })) << "no installer in the pane";
    // The installer runs in short bursts and is looked at only while stopped,
    // so that a test process the machine's load holds back cannot miss the
    // moment. BIG.BIN appears only once README.TXT is complete: entries go in
    // table order.
    fs::path folder;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      hold(installer_pid);
      std::error_code ec;
      for (const fs::directory_entry& e : fs::directory_iterator(box.temp(), ec))
        if (e.path().filename().string().rfind("KVW", 0) == 0 && fs::exists(e.path() / "BIG.BIN", ec))
          folder = e.path();
      if (!folder.empty() || std::chrono::steady_clock::now() > deadline) break;
      kill(installer_pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool removed = !folder.empty() && fs::remove(folder / "README.TXT");
    // If the entry after BIG.BIN is there, the dialog may have read the file already.
    deleted_in_time = removed && !fs::exists(folder / "LAST.TXT");
    kill(installer_pid, SIGCONT);
    ASSERT_FALSE(folder.empty()) << "the installer never wrote BIG.BIN";
    ASSERT_TRUE(removed);

    ScreenText screen = wait_for_dialog(pane);
    pane.keys({"Enter"});
    expect_ended_cleanly(box, "attempt " + std::to_string(attempt));
    if (!deleted_in_time) continue;
    EXPECT_EQ(non_blank(box_lines(screen)), std::vector<std::string>{});
    EXPECT_FALSE(screen.find(kNoReadme)) << "the message is for a read that fails, not for a missing file";
    expect_setup_ran_in_working_folder(box, "BIG.BIN,LAST.TXT,SETUP.EXE", "missing read-me");
  }
  EXPECT_TRUE(deleted_in_time) << "the read-me could never be deleted before extraction ended";
}

TEST(ReadmeDialog, CaptionIsTheTitleAndNoReadmeTextIsSelectedOnceTheDialogIsUp) {
  Sandbox box;
  const std::string title = "Quorin Caption Check 1.0";
  TmuxPane& pane = box.run(standard_installer(box, kReadme, SetupEntry::Script, title));
  ScreenText screen = wait_for_dialog(pane);
  std::optional<Frame> dialog = dialog_frame(screen);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(screen.caption(*dialog), title);
  EXPECT_EQ(non_blank(box_lines(screen)), (std::vector<std::string>{"Please read me.", "Second line of the read-me."}));

  std::vector<Frame> frames = screen.frames();
  auto readme_box = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) { return dialog->contains(f); });
  ASSERT_NE(readme_box, frames.end());
  // Whatever is drawn first, what stays is unselected text.
  std::string attrs;
  bool unselected = wait_until([&] { return reverse_cells_inside(attrs = pane.capture_attrs(), *readme_box) == 0; });
  EXPECT_TRUE(unselected) << "selected text in the read-me box:\n" << attrs;
  EXPECT_FALSE(wait_until([&] { return reverse_cells_inside(pane.capture_attrs(), *readme_box) > 0; },
                          std::chrono::milliseconds(300)))
      << "the selection came back";

  // The same reading sees the focused button's reverse video.
  std::optional<Cell> cont = button_cell(screen, "Continue");
  ASSERT_TRUE(cont);
  const Frame button{cont->x - 3, cont->y - 1, cont->x + 10, cont->y + 1};
  pane.keys({"Tab"});
  EXPECT_TRUE(wait_until([&] { return reverse_cells_inside(pane.capture_attrs(), button) > 0; }))
      << "the focused Continue is not in reverse video:\n"
      << pane.capture_attrs();
  pane.keys({"Escape"});
  expect_ended_cleanly(box);
}

TEST(ReadmeDialog, RestartRequestWhileTheDialogIsOpenDeletesTheFilesAndAsksOnceWhileTheDialogStays) {
  struct Case {
    const char* what;
    bool then_continue;
  };
  Sandbox packer;
  const fs::path installer = standard_installer(packer);
  for (Case c : {Case{"then Cancel", false}, Case{"then Continue", true}}) {
    Sandbox box;
    TmuxPane& pane = box.run(installer);
    wait_for_dialog(pane);

    // Another program of the user's posts the request, as a setup program would.
    const fs::path poster_log = box.dir() / "poster.log";
    quorin::test::ChildOptions poster;
    poster.env = Env{{"PATH", "/usr/bin:/bin"},
                     {"TMPDIR", box.temp().string()},
                     {"LANG", "C.UTF-8"},
                     {"HOME", box.home().string()},
                     {"QUORIN_FIXTURE_POST_RESTART", "1"},
                     {"QUORIN_FIXTURE_LOG", poster_log.string()},
                     {"DBUS_SYSTEM_BUS_ADDRESS", quorin::test::dead_bus_address()}};
    poster.new_session = true;
    const quorin::test::ChildResult posted = quorin::test::run_child({box.setup_program().string()}, poster);
    ASSERT_EQ(posted.exit_code(), 0) << c.what << ": " << posted.err;
    const std::string logged = read_text(poster_log);
    EXPECT_NE(logged.find("posted=1"), std::string::npos) << c.what << ": " << logged;

    ASSERT_TRUE(wait_until([&] { return box.bus().reboots().size() == 1; })) << c.what << ": no reboot request";
    EXPECT_FALSE(box.bus().reboots()[0].folder_exists) << c.what << ": asked to restart before deleting";
    for (const std::string& name : box.left_in_temp())
      EXPECT_NE(name.rfind("KVW", 0), 0u) << c.what << ": the working folder is still there: " << name;
    ScreenText still = ScreenText(pane.capture());
    EXPECT_TRUE(readme_box_lines(still) && button_cell(still, "Continue")) << c.what << ": the dialog went away";

    if (c.then_continue) {
      // The setup program's file went with the others.
      pane.keys({"Enter"});
      wait_for_box(pane, kLaunchFailed);
      pane.keys({"Enter"});
    } else {
      pane.keys({"Escape"});
    }
    expect_ended_cleanly(box, c.what);
    EXPECT_FALSE(fs::exists(box.setup_log_path())) << c.what;
    EXPECT_EQ(box.bus().reboots().size(), c.then_continue ? 2u : 1u) << c.what;
    for (const auto& reboot : box.bus().reboots()) EXPECT_FALSE(reboot.folder_exists) << c.what;
  }
}

TEST(ReadmeDialog, DialogFitsAn80x24TerminalAndSitsAt50By50PixelsOnA200x60One) {
  struct Case {
    int width, height;
    Cell top_left;  // 8 x 16 pixels a cell; clamped so the frame stays on screen
  };
  Sandbox packer;
  const fs::path installer = standard_installer(packer);
  for (Case c : {Case{80, 24, {0, 0}}, Case{200, 60, {6, 3}}}) {
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
    Sandbox box;
    TmuxPane& pane = box.run(installer, c.width, c.height);
    ScreenText screen = wait_for_dialog(pane);
    std::optional<Frame> dialog = dialog_frame(screen);
    ASSERT_TRUE(dialog) << what;
    EXPECT_EQ(dialog->left, c.top_left.x) << what;
    EXPECT_EQ(dialog->top, c.top_left.y) << what;
    EXPECT_LT(dialog->right, c.width) << what;
    EXPECT_LT(dialog->bottom, c.height) << what;
    EXPECT_EQ(screen.caption(*dialog), kTitle) << what;
    // Every word of the two statics is on screen, however they wrap.
    std::string all;
    for (int y = dialog->top + 1; y < dialog->bottom; ++y)
      all += " " + screen.cells(y, dialog->left + 1, dialog->right);
    std::string words;
    std::istringstream in(all);
    for (std::string w; in >> w;) words += (words.empty() ? "" : " ") + w;
    for (const char* text :
         {"This program will copy the installation files to your hard disk, then start the installation.",
          "You may want to read the README file in the box below before installing. Click Continue to "
          "start the installation, or Cancel to quit without installing."})
      EXPECT_NE(words.find(text), std::string::npos) << what << ": missing \"" << text << "\" in\n" << words;
    EXPECT_EQ(non_blank(box_lines(screen)),
              (std::vector<std::string>{"Please read me.", "Second line of the read-me."}))
        << what;
    pane.keys({"Enter"});
    expect_ended_cleanly(box, what);
    expect_setup_ran_in_working_folder(box, "DOC.TXT,README.TXT,SETUP.EXE", what);
  }
}

TEST(ReadmeDialog, CtrlCInTheDialogIsCancelAndGivesTheTerminalBack) {
  Sandbox box;
  TmuxPane& pane = box.run(standard_installer(box));
  wait_for_dialog(pane);
  pane.keys({"C-c"});
  expect_ended_cleanly(box);
  EXPECT_FALSE(fs::exists(box.setup_log_path())) << "the setup program was started";
  EXPECT_TRUE(box.bus().reboots().empty());
  std::set<std::string> modes;
  std::istringstream words(pane.terminal_modes());
  for (std::string word; words >> word;) modes.insert(word);
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost", "ixon"})
    EXPECT_TRUE(modes.count(mode)) << mode << " not restored:\n" << pane.terminal_modes();
  EXPECT_EQ(pane.format("#{alternate_on}"), "0") << "still on the alternate screen";
  EXPECT_EQ(pane.format("#{mouse_any_flag}"), "0") << "mouse reporting left on";
  EXPECT_EQ(pane.format("#{cursor_flag}"), "1") << "cursor left hidden";
}

TEST(ReadmeDialog, ClosingTheTerminalInTheDialogOrWhileSetupRunsLeavesNothingBehind) {
  Sandbox packer;
  const fs::path installer = standard_installer(packer);
  struct Case {
    const char* what;
    bool in_setup;
  };
  for (Case c : {Case{"in the dialog", false}, Case{"while setup runs", true}}) {
    Sandbox box;
    // The fixture sleeps until the hang-up reaches it too.
    TmuxPane& pane = box.run(installer, 80, 24, {{"QUORIN_FIXTURE_SLEEP_MS", "600000"}});
    wait_for_dialog(pane);
    if (c.in_setup) {
      pane.keys({"Enter"});
      ASSERT_TRUE(wait_until([&] { return box.setup_value("arg_is_dir") == "1"; })) << c.what;
    }
    pane.close_terminal();
    // The stub's own files go last of all: the folder it listens in.
    EXPECT_TRUE(wait_until([&] { return box.left_in_temp().empty(); }))
        << c.what << ": left behind: " << (box.left_in_temp().empty() ? "" : box.left_in_temp().front());
    EXPECT_EQ(fs::exists(box.setup_log_path()), c.in_setup) << c.what;
    EXPECT_TRUE(box.bus().reboots().empty()) << c.what;
  }
}
