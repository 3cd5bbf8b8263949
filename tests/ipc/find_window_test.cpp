// FindWindowA across processes: class and title together, as a setup program
// finds the stub's controller window.
#include <cctype>
#include <clocale>
#include <optional>
#include <string>

#include "ipc_fixture.h"

namespace quorin_test {
namespace {

using FindWindowTest = IpcTest;

TEST_F(FindWindowTest, FindsAnotherProcessWindowByClassAndTitle) {
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  HWND found = FindWindowA(kClass, kTitle);
  EXPECT_EQ(found, peer.hwnd);
  EXPECT_EQ(platform::ipc::owner_pid(found), peer.process->pid());
  EXPECT_EQ(peer.quit(), 0);
}

// Two installers of one user: each setup program must reach its own, the
// installer that started it, though the other's window is newer. A finder
// that is no one's child still gets the newest.
TEST_F(FindWindowTest, SeveralMatchesPreferTheCallersNearestAncestorThenTheNewest) {
  Peer older = start_peer("parent");
  ASSERT_NE(older.hwnd, nullptr);
  Peer newer = start_peer("parent");
  ASSERT_NE(newer.hwnd, nullptr);
  for (Peer* installer : {&older, &newer}) {
    ASSERT_TRUE(installer->process->write_line("find"));
    auto line = installer->process->out().next();
    ASSERT_TRUE(line.has_value());
    ASSERT_EQ(line->rfind("found ", 0), 0u) << *line;
    EXPECT_EQ(parse_hwnd(line->substr(6)), installer->hwnd) << "the child of one found the other's window";
  }
  EXPECT_EQ(FindWindowA(kClass, kTitle), newer.hwnd);
  older.process->close_stdin();
  newer.process->close_stdin();
  EXPECT_EQ(older.process->wait(), 0);
  EXPECT_EQ(newer.process->wait(), 0);
}

TEST_F(FindWindowTest, MatchesClassAndTitleWithoutRegardToCaseButWhole) {
  struct Case {
    const char* what;
    std::optional<std::string> cls, title;  // nullopt: any
    bool found;
  };
  const std::string cls = kClass, title = kTitle;
  auto other_case = [](std::string text) {
    for (char& c : text) c = std::isupper((unsigned char)c) ? (char)std::tolower(c) : (char)std::toupper(c);
    return text;
  };
  const Case cases[] = {
      {"exact", kClass, kTitle, true},
      {"class in another case", other_case(cls), kTitle, true},
      {"title in another case", kClass, other_case(title), true},
      {"any title", kClass, std::nullopt, true},
      {"any class", std::nullopt, kTitle, true},
      {"title a prefix of the real one", kClass, title.substr(0, title.size() - 1), false},
      {"title with a trailing space", kClass, title + " ", false},
      {"class a prefix of the real one", cls.substr(0, cls.size() - 1), kTitle, false},
      {"class longer than the real one", cls + "s", kTitle, false},
      {"empty title", kClass, "", false},
      {"empty class", "", kTitle, false},
  };
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindWindowA(c.cls ? c.cls->c_str() : nullptr, c.title ? c.title->c_str() : nullptr),
              c.found ? peer.hwnd : nullptr);
  }
  EXPECT_EQ(peer.quit(), 0);
}

TEST_F(FindWindowTest, ClassAndTitleMustMatchTheSameWindow) {
  Peer right_class = start_peer("serve", kClass, "Some other title");
  Peer right_title = start_peer("serve", "SomeOtherClass", kTitle);
  ASSERT_NE(right_class.hwnd, nullptr);
  ASSERT_NE(right_title.hwnd, nullptr);
  EXPECT_EQ(FindWindowA(kClass, kTitle), nullptr);
  EXPECT_EQ(FindWindowA(kClass, "Some other title"), right_class.hwnd);
  EXPECT_EQ(FindWindowA("SomeOtherClass", kTitle), right_title.hwnd);
  EXPECT_EQ(right_class.quit(), 0);
  EXPECT_EQ(right_title.quit(), 0);
}

TEST_F(FindWindowTest, RemoteSearchNeverReturnsAWindowOfItsOwnProcess) {
  LocalWindow mine(kClass, kTitle);
  ASSERT_NE(mine.hwnd(), nullptr);
  // Only another process may see this process's window through the registry.
  EXPECT_EQ(platform::ipc::find_remote_window(kClass, kTitle), nullptr);
  EXPECT_EQ(find_from_other_process(kClass, kTitle), mine.hwnd());

  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  EXPECT_EQ(platform::ipc::find_remote_window(kClass, kTitle), peer.hwnd);
  EXPECT_EQ(peer.quit(), 0);
}

TEST_F(FindWindowTest, RenamedWindowIsFoundUnderItsNewTitleOnly) {
  LocalWindow mine(kClass, "Before");
  ASSERT_NE(mine.hwnd(), nullptr);
  ASSERT_EQ(find_from_other_process(kClass, "Before"), mine.hwnd());
  ASSERT_TRUE(SetWindowTextA(mine.hwnd(), kTitle));
  EXPECT_EQ(find_from_other_process(kClass, kTitle), mine.hwnd());
  EXPECT_EQ(find_from_other_process(kClass, "Before"), nullptr);
}

TEST_F(FindWindowTest, AnIntegerAtomAsClassFindsNothingRemote) {
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  // Atoms name classes of one process only; the pointer must not be read.
  EXPECT_EQ(platform::ipc::find_remote_window(MAKEINTRESOURCEA(0xC001), kTitle), nullptr);
  EXPECT_EQ(peer.quit(), 0);
}

// Under a Latin-1 locale the C library folds 0xC4 (A umlaut) and 0xE4 (a
// umlaut) together; window names must not follow it. A window of this
// process (the window manager's lookup) and one of a peer (the registry's)
// must agree for every name, and both fold only ASCII letters.
TEST_F(FindWindowTest, NamesFoldOnlyAsciiLettersLocallyAndRemotelyWhateverTheLocale) {
  // The locale is built here: a stock system has only C and C.UTF-8.
  const std::string locales = temp() + "/locales";
  ASSERT_EQ(mkdir(locales.c_str(), 0700), 0);
  SpawnOptions build;
  build.argv = {"/usr/bin/localedef", "-i", "de_DE", "-f", "ISO-8859-1", locales + "/de_DE.ISO-8859-1"};
  build.pipe_stdout = true;
  ASSERT_EQ(Process(build).wait(), 0) << "localedef could not build de_DE.ISO-8859-1";
  ScopedEnv locpath("LOCPATH", locales);
  ASSERT_NE(setlocale(LC_ALL, "de_DE.ISO-8859-1"), nullptr);
  struct RestoreLocale {
    ~RestoreLocale() { setlocale(LC_ALL, "C"); }
  } restore;
  // The hazard is real in this locale (tolower, as the sanitizers replace
  // strcasecmp with an ASCII-only one of their own).
  ASSERT_EQ(tolower(0xC4), 0xE4);

  LocalWindow mine(
      "Local\xC4"
      "Class",
      "Local \xC4 Title");
  ASSERT_NE(mine.hwnd(), nullptr);
  Peer peer = start_peer("serve",
                         "Remote\xC4"
                         "Class",
                         "Remote \xC4 Title");
  ASSERT_NE(peer.hwnd, nullptr);

  struct Case {
    const char* what;
    const char* cls;    // after "Local"/"Remote"
    const char* title;  // after "Local "/"Remote "
    bool found;
  };
  const Case cases[] = {
      {"the same bytes",
       "\xC4"
       "Class",
       "\xC4 Title", true},
      {"ASCII letters in another case",
       "\xC4"
       "CLASS",
       "\xC4 tITLE", true},
      {"class with the lower-case umlaut",
       "\xE4"
       "Class",
       "\xC4 Title", false},
      {"title with the lower-case umlaut",
       "\xC4"
       "Class",
       "\xE4 Title", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string local_class = std::string("Local") + c.cls, local_title = std::string("Local ") + c.title;
    std::string remote_class = std::string("Remote") + c.cls, remote_title = std::string("Remote ") + c.title;
    EXPECT_EQ(FindWindowA(local_class.c_str(), local_title.c_str()), c.found ? mine.hwnd() : nullptr);
    EXPECT_EQ(FindWindowA(remote_class.c_str(), remote_title.c_str()), c.found ? peer.hwnd : nullptr);
  }
  // Registering the lower-case name makes a class of its own, as it differs.
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName =
      "Local\xE4"
      "Class";
  EXPECT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(peer.quit(), 0);
}

}  // namespace
}  // namespace quorin_test
