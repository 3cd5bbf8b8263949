// The per-user directory: where it is, how it is made, and what is refused.
#include <sys/stat.h>

#include <functional>

#include "ipc_fixture.h"

namespace quorin_test {
namespace {

using UserDirTest = IpcTest;

// A window of another pid: posting to it goes through the directory.
HWND foreign_hwnd() { return (HWND)(((uintptr_t)(uint32_t)(getpid() + 1) << 32) | 1); }

TEST_F(UserDirTest, UntrustedDirectoryIsRefusedNotUsed) {
  struct Case {
    const char* what;
    // Puts the object to be refused at `dir` and returns false if that setup failed.
    std::function<bool(const std::string& dir)> make;
  };
  const std::string good_target = temp() + "/elsewhere";
  // The modes are set by chmod after mkdir because the umask can clear bits given to mkdir, which
  // could leave the directory private after all.
  const Case cases[] = {
      {"mode 0755", [](const std::string& d) { return mkdir(d.c_str(), 0700) == 0 && chmod(d.c_str(), 0755) == 0; }},
      {"mode 0750", [](const std::string& d) { return mkdir(d.c_str(), 0700) == 0 && chmod(d.c_str(), 0750) == 0; }},
      {"mode 0701", [](const std::string& d) { return mkdir(d.c_str(), 0700) == 0 && chmod(d.c_str(), 0701) == 0; }},
      {"owned by another user",
       [](const std::string& d) { return mkdir(d.c_str(), 0700) == 0 && chown(d.c_str(), kNobody, kNobody) == 0; }},
      {"a symlink to a private directory",
       [&](const std::string& d) {
         // The target itself is a private directory, so the link is the only thing wrong.
         return mkdir(good_target.c_str(), 0700) == 0 && symlink(good_target.c_str(), d.c_str()) == 0;
       }},
      {"a regular file",
       [](const std::string& d) {
         int fd = open(d.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
         return fd >= 0 && close(fd) == 0;
       }},
  };
  const std::string dir = runtime() + "/quorin-sfx";
  // Makes sure that the layer looks at the very path the cases prepare.
  ASSERT_EQ(platform::ipc::user_dir_path(), dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make(dir));

    // A null result alone could also mean that no such window exists, so the error code has to
    // tell the difference. It is reset first so that a value left by an earlier call cannot pass.
    SetLastError(0);
    EXPECT_EQ(FindWindowA(kClass, kTitle), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    SetLastError(0);
    // WM_USER is in the range another process may post, so the denial comes from the directory and
    // not from the check on the message number.
    EXPECT_FALSE(PostMessageA(foreign_hwnd(), WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    {
      // The window works locally, but nothing is written for others to see.
      LocalWindow window(kClass, kTitle);
      ASSERT_NE(window.hwnd(), nullptr);
      EXPECT_EQ(platform::ipc::socket_fd(), -1);
      EXPECT_EQ(FindWindowA(kClass, kTitle), window.hwnd());
    }
    // Only the symlink case creates good_target. Its link is removed first, then the target, and
    // rmdir succeeds only on an empty directory.
    if (path_exists(good_target)) {
      EXPECT_TRUE(registry_files().empty()) << "wrote through the link";
      ASSERT_EQ(unlink(dir.c_str()), 0);
      ASSERT_EQ(rmdir(good_target.c_str()), 0);
    } else {
      // remove() handles both the directories and the regular file. It fails on a directory with
      // anything in it, so it also confirms that nothing was written there.
      ASSERT_EQ(remove(dir.c_str()), 0);
    }
  }
}

TEST_F(UserDirTest, DirectoryIsMadePrivateWhateverTheUmaskAndGoesWithTheLastWindow) {
  // With no umask to strip bits, the 0700 checked below has to come from the layer itself.
  const mode_t old_umask = umask(0);
  {
    LocalWindow window(kClass, kTitle);
    // Restored before the first ASSERT, since a failing one returns from the test and would leave
    // the changed umask to later tests.
    umask(old_umask);
    ASSERT_NE(window.hwnd(), nullptr);
    EXPECT_GE(platform::ipc::socket_fd(), 0);
    struct stat st;
    // lstat does not follow links, so a symlink at this path would fail the directory check.
    ASSERT_EQ(lstat(platform::ipc::user_dir_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 takes in the setuid, setgid and sticky bits, which must be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    const std::vector<std::string> expected = {platform::ipc::entry_name(window.hwnd()),
                                               platform::ipc::socket_name(getpid())};
    std::vector<std::string> sorted = expected;
    // Sorted because which of the two names comes first depends on their text.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(registry_files(), sorted);
  }
  umask(old_umask);
  EXPECT_EQ(platform::ipc::socket_fd(), -1);
  EXPECT_FALSE(path_exists(platform::ipc::user_dir_path()));
}

TEST_F(UserDirTest, UnusableRuntimeDirectoryFallsBackToTheTemporaryDirectory) {
  struct Case {
    const char* what;
    // nullopt leaves the variable unset, which is a different case from set but empty.
    std::optional<std::string> value;
    std::function<bool(const std::string& dir)> make;
  };
  const std::string bad = temp() + "/badrun";
  const Case cases[] = {
      {"unset", std::nullopt, [](const std::string&) { return true; }},
      {"empty", "", [](const std::string&) { return true; }},
      {"relative", "run", [](const std::string&) { return true; }},
      {"missing", bad, [](const std::string&) { return true; }},
      {"mode 0755", bad,
       [](const std::string& d) { return mkdir(d.c_str(), 0700) == 0 && chmod(d.c_str(), 0755) == 0; }},
      {"owned by another user", bad,
       [](const std::string& d) { return mkdir(d.c_str(), 0700) == 0 && chown(d.c_str(), kNobody, kNobody) == 0; }},
  };
  // The fallback carries the user id in its name, which the directory under the runtime path does
  // not: for uid 1000 it ends in "quorin-sfx-1000".
  const std::string fallback = temp() + "/quorin-sfx-" + std::to_string(geteuid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make(bad));
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", c.value);
    EXPECT_EQ(platform::ipc::user_dir_path(), fallback);
    {
      LocalWindow window(kClass, kTitle);
      ASSERT_NE(window.hwnd(), nullptr);
      EXPECT_TRUE(path_exists(fallback + "/" + platform::ipc::socket_name(getpid())));
      // The window is found from another process too, so both sides arrive at the same fallback.
      EXPECT_EQ(find_from_other_process(kClass, kTitle), window.hwnd());
      EXPECT_FALSE(path_exists(bad + "/quorin-sfx"));
    }
    EXPECT_FALSE(path_exists(fallback));
    // Only the last two cases create this directory, and rmdir would fail if the layer had left
    // anything in it.
    if (path_exists(bad)) {
      ASSERT_EQ(rmdir(bad.c_str()), 0);
    }
  }
}

TEST_F(UserDirTest, FallbackDirectoryIsCheckedToo) {
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", std::nullopt);
  const std::string fallback = temp() + "/quorin-sfx-" + std::to_string(geteuid());
  // An unusable runtime directory leads to the fallback, but an unusable fallback leads nowhere
  // else: searches are denied and a window stays local, without a socket or an entry.
  ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
  ASSERT_EQ(chmod(fallback.c_str(), 0777), 0);
  SetLastError(0);
  EXPECT_EQ(FindWindowA(kClass, kTitle), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  LocalWindow window(kClass, kTitle);
  ASSERT_NE(window.hwnd(), nullptr);
  EXPECT_EQ(platform::ipc::socket_fd(), -1);
  EXPECT_TRUE(registry_files().empty());
}

TEST_F(UserDirTest, DirectoryPathTooLongForASocketAddressStillWorks) {
  // sun_path holds 108 bytes; the socket is then reached through the
  // directory's descriptor instead of its path.
  std::string deep = runtime();
  // Each round adds 17 characters and makes one level, as mkdir does not create missing parents.
  // From a length of 100 it goes 117, 134, 151 and stops.
  while (deep.size() < 150) {
    deep += "/deeper-directory";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", deep);
  // Without this check a shorter path could let the test pass by the ordinary route.
  ASSERT_GT(platform::ipc::user_dir_path().size(), sizeof(sockaddr_un::sun_path));
  // Started after the variable is set, so that the peer uses the same deep directory.
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  EXPECT_EQ(FindWindowA(kClass, kTitle), peer.hwnd);
  ASSERT_TRUE(PostMessageA(peer.hwnd, WM_USER + 9, 42, -42));
  std::optional<Report> r = peer.next_report();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->wparam, 42u);
  EXPECT_EQ(peer.quit(), 0);
  // Removal has to work at this length as well as finding and posting.
  EXPECT_FALSE(path_exists(platform::ipc::user_dir_path()));
}

}  // namespace
}  // namespace quorin_test
