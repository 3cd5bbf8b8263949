// The registry after processes end: nothing left by an orderly exit, and what
// a killed process left is skipped and removed by the next search.
#include <fcntl.h>

#include "child.h"
#include "ipc_fixture.h"

namespace quorin_test {
namespace {

using RegistryCleanupTest = IpcTest;

// A handle carries the owner's pid in its upper 32 bits and a serial in the lower 32: pid 1234
// (0x4d2) with serial 1 gives 0x4d200000001. The tests build handles this way for windows that
// were never created.
HWND hwnd_of(pid_t pid, uint32_t serial) { return (HWND)(((uintptr_t)(uint32_t)pid << 32) | serial); }

// Picks the names that belong to `pid`: "<pid>-..." for window entries and "<pid>.sock" for the
// socket, each with or without a leading dot. The dash in the prefix matters: without it, pid 12
// would also claim "123-1.win".
std::vector<std::string> files_of(pid_t pid) {
  std::vector<std::string> mine;
  const std::string prefix = std::to_string(pid);
  for (const std::string& name : registry_files()) {
    std::string bare = name[0] == '.' ? name.substr(1) : name;
    if (bare.rfind(prefix + "-", 0) == 0 || bare == prefix + ".sock") mine.push_back(name);
  }
  return mine;
}

TEST_F(RegistryCleanupTest, NothingIsLeftAfterAProcessDestroysItsWindowAndExits) {
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  // Guards against an empty pass: the files must exist under this pid before their absence after
  // the exit means anything.
  ASSERT_FALSE(files_of(peer.process->pid()).empty());
  EXPECT_EQ(peer.quit(), 0);
  EXPECT_TRUE(registry_files().empty());
  // The directory itself must go too. registry_files() cannot show this, since it returns an empty
  // list both for an empty directory and for a missing one.
  EXPECT_FALSE(path_exists(platform::ipc::user_dir_path()));
}

TEST_F(RegistryCleanupTest, NothingIsLeftWhenAProcessExitsWithItsWindowOpen) {
  Peer peer = start_peer("linger");
  ASSERT_NE(peer.hwnd, nullptr);
  // One window entry and one socket.
  ASSERT_EQ(files_of(peer.process->pid()).size(), 2u);
  // End of stdin makes the peer return from main without calling DestroyWindow, so the cleanup has
  // to happen during process exit.
  peer.process->close_stdin();
  EXPECT_EQ(peer.process->wait(), 0);
  EXPECT_TRUE(registry_files().empty());
  EXPECT_FALSE(path_exists(platform::ipc::user_dir_path()));
}

TEST_F(RegistryCleanupTest, EntriesOfAKilledProcessAreSkippedAndRemoved) {
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  kill(peer.process->pid(), SIGKILL);
  // Waiting reaps the peer, so it has really ended before the registry is examined. Death by
  // signal is reported as 128 plus the signal number, here 137.
  ASSERT_EQ(peer.process->wait(), 128 + SIGKILL);
  ASSERT_EQ(files_of(peer.process->pid()).size(), 2u) << "a killed process cannot clean up";

  // This search does the cleanup as well as finding nothing, so it has to run before the two
  // checks below.
  EXPECT_EQ(FindWindowA(kClass, kTitle), nullptr);
  EXPECT_TRUE(files_of(peer.process->pid()).empty());
  EXPECT_FALSE(path_exists(platform::ipc::user_dir_path()));
}

TEST_F(RegistryCleanupTest, StaleEntryDoesNotHideALiveWindowOfTheSameName) {
  Peer live = start_peer("serve");
  Peer dead = start_peer("serve");  // newer, so it would be found first
  ASSERT_NE(live.hwnd, nullptr);
  ASSERT_NE(dead.hwnd, nullptr);
  kill(dead.process->pid(), SIGKILL);
  ASSERT_EQ(dead.process->wait(), 128 + SIGKILL);
  // The search must go on past the dead entry to the older live one, and still remove the dead one
  // on the way.
  EXPECT_EQ(FindWindowA(kClass, kTitle), live.hwnd);
  EXPECT_TRUE(files_of(dead.process->pid()).empty());
  EXPECT_EQ(live.quit(), 0);
}

TEST_F(RegistryCleanupTest, EntryOfALivePidNobodyListensForIsRemoved) {
  // The pid now belongs to a program without a socket (pid reuse): the entry
  // is a dead process's even though kill(pid, 0) succeeds.
  SpawnOptions options;
  // With its stdin held open, cat blocks reading, so the pid stays alive until close_stdin()
  // below.
  options.argv = {"/bin/cat"};
  options.pipe_stdin = true;
  Process unrelated(options);
  ASSERT_TRUE(unrelated.started());
  // No peer has run in this test, so the directory may have to be created first.
  platform::ipc::UserDir dir = platform::ipc::open_user_dir(platform::ipc::DirMode::CreateIfMissing);
  ASSERT_TRUE(dir.fd);
  platform::ipc::WindowEntry entry{hwnd_of(unrelated.pid(), 1), 1, kClass, kTitle};
  ASSERT_EQ(platform::ipc::write_entry(dir.fd.get(), entry), 0);
  dir.fd.reset();

  EXPECT_EQ(FindWindowA(kClass, kTitle), nullptr);
  EXPECT_TRUE(files_of(unrelated.pid()).empty());
  unrelated.close_stdin();
  EXPECT_EQ(unrelated.wait(), 0);
}

TEST_F(RegistryCleanupTest, MalformedEntriesAreIgnoredAndTheRealWindowFound) {
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  const pid_t pid = peer.process->pid();
  using platform::ipc::EntryHeader;
  // Builds the bytes of an entry: header, class, title, with no terminators between them. `change`
  // runs last, so a case can spoil any field, including those set here.
  auto entry_bytes = [&](HWND hwnd, auto change) {
    EntryHeader h{};
    // Seven letters and the terminating NUL fill the 8 bytes.
    memcpy(h.magic, "QSFXWIN", 8);
    h.version = platform::ipc::kEntryVersion;
    h.class_len = sizeof(kClass) - 1;
    h.title_len = sizeof(kTitle) - 1;
    h.hwnd = (uint64_t)(uintptr_t)hwnd;
    h.created_ns = UINT64_MAX;  // would be found first if it were taken
    change(h);
    std::string s((const char*)&h, sizeof(h));
    return s + kClass + kTitle;
  };
  auto unchanged = [](EntryHeader&) {};
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
  };
  // The pid is that of the live, listening peer, so a fake entry cannot be turned down as stale;
  // its content or its name has to be the reason.
  const std::string fake = std::to_string(pid) + "-999.win";
  const Case cases[] = {
      {"empty file", fake, ""},
      {"header cut short", fake, entry_bytes(hwnd_of(pid, 999), unchanged).substr(0, 20)},
      {"text cut short", fake, entry_bytes(hwnd_of(pid, 999), unchanged).substr(0, 50)},
      {"trailing bytes", fake, entry_bytes(hwnd_of(pid, 999), unchanged) + "x"},
      {"wrong magic", fake, entry_bytes(hwnd_of(pid, 999), [](EntryHeader& h) { h.magic[0] = 'X'; })},
      {"wrong version", fake, entry_bytes(hwnd_of(pid, 999), [](EntryHeader& h) { h.version = 9; })},
      {"huge class length", fake, entry_bytes(hwnd_of(pid, 999), [](EntryHeader& h) { h.class_len = 0xffffffffu; })},
      {"handle disagrees with the name", fake, entry_bytes(hwnd_of(pid, 998), unchanged)},
      {"name with a leading zero", std::to_string(pid) + "-0999.win", entry_bytes(hwnd_of(pid, 999), unchanged)},
  };
  const std::string dir = platform::ipc::user_dir_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/" + c.name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), (ssize_t)c.bytes.size());
    close(fd);
    EXPECT_EQ(FindWindowA(kClass, kTitle), peer.hwnd);
    // Also shows that a malformed file is skipped but left in place: had the search deleted it,
    // unlink would fail. Removing it keeps one case from affecting the next.
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
  // A well-formed entry of the same kind is taken, so the cases above were
  // refused for what they got wrong.
  const std::string path = dir + "/" + fake;
  const std::string good = entry_bytes(hwnd_of(pid, 999), unchanged);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, good.data(), good.size()), (ssize_t)good.size());
  close(fd);
  // The peer has no window with serial 999, yet the handle is returned: the search goes by the
  // entry and does not ask the owner about the window.
  EXPECT_EQ(FindWindowA(kClass, kTitle), hwnd_of(pid, 999));
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(peer.quit(), 0);
}

TEST_F(RegistryCleanupTest, ForkedChildNeitherTakesNorRemovesItsParentsWindows) {
  LocalWindow mine(kClass, kTitle);
  ASSERT_NE(mine.hwnd(), nullptr);
  const std::vector<std::string> before = registry_files();
  ASSERT_EQ(before.size(), 2u);
  struct Case {
    const char* what;
    bool pump_first;
  };
  // The child runs the exit handlers with a copy of the parent's state, both
  // untouched and after its first call into the layer.
  const Case cases[] = {{"child exits at once", false}, {"child pumps its queue, then exits", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A post waiting on the socket the child inherits.
    const platform::ipc::PostRecord record = platform::ipc::make_post_record(mine.hwnd(), WM_USER + 30, 0x55, 0);
    // Sent through the socket and left unread, so the datagram is still queued there when the
    // child is forked.
    ASSERT_EQ(send_raw(getpid(), &record, sizeof(record)), 0);
    // exit, not _exit: the exit handlers are what is tested.
    const quorin::test::ChildResult child = quorin::test::run_forked([&](int) -> int {
      MSG msg;
      // Without pump_first the condition stops before PeekMessageA, so the child reaches exit
      // without having called the layer.
      while (c.pump_first && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      }
      exit(0);
    });
    ASSERT_TRUE(child.exited());
    EXPECT_EQ(registry_files(), before);
    // Asking from a separate process shows that the parent still counts as alive to others, not
    // just that its file names remain.
    EXPECT_EQ(find_from_other_process(kClass, kTitle), mine.hwnd());
    MSG msg{};
    // Taking the post out also leaves nothing behind for the next case, which sends an identical
    // one.
    ASSERT_TRUE(PeekMessageA(&msg, mine.hwnd(), WM_USER + 30, WM_USER + 30, PM_REMOVE)) << "the child took the post";
    EXPECT_EQ(msg.wParam, 0x55u);
  }
}

TEST_F(RegistryCleanupTest, AProcessRemovesWhatAnEarlierOwnerOfItsPidLeft) {
  // Left by a process that had our pid before and was killed.
  platform::ipc::UserDir dir = platform::ipc::open_user_dir(platform::ipc::DirMode::CreateIfMissing);
  ASSERT_TRUE(dir.fd);
  // The pid is our own, so once this process listens on its socket the leftover would pass for a
  // live window. The different title lets the search below tell it from the new one.
  platform::ipc::WindowEntry old{hwnd_of(getpid(), 0x7777), 1, kClass, "Old title"};
  ASSERT_EQ(platform::ipc::write_entry(dir.fd.get(), old), 0);
  dir.fd.reset();
  {
    LocalWindow mine(kClass, kTitle);
    ASSERT_NE(mine.hwnd(), nullptr);
    EXPECT_EQ(find_from_other_process(kClass, "Old title"), nullptr);
    // The new window's entry and the socket; a third file would be the old entry.
    EXPECT_EQ(registry_files().size(), 2u);
  }
  EXPECT_TRUE(registry_files().empty());
}

}  // namespace
}  // namespace quorin_test
