// What a receiver accepts: posts from processes of its own user only, and only
// well-formed records for its own windows. Everything else is dropped without
// disturbing the posts that follow.
#include <grp.h>

#include <functional>
#include <random>
#include <thread>

#include "child.h"
#include "ipc_fixture.h"

namespace quorin_test {
namespace {

using SenderCheckTest = IpcTest;

bool become_nobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

// Runs `body` in a forked child and returns its exit code.
int in_child(const std::function<int()>& body) {
  return quorin::test::run_forked([&](int) { return body(); }).exit_code();
}

// The next report must be the marker posted after whatever was to be dropped.
void expect_next_is_marker(Peer& peer, WPARAM marker) {
  ASSERT_TRUE(PostMessageA(peer.hwnd, WM_USER + 20, marker, 0));
  std::optional<Report> r = peer.next_report();
  ASSERT_TRUE(r.has_value()) << "the marker post never arrived";
  EXPECT_EQ(r->msg, WM_USER + 20u);
  EXPECT_EQ(r->wparam, (uint64_t)marker) << "something sent before the marker was delivered";
}

TEST_F(SenderCheckTest, ProcessOfAnotherUserCannotFindOrPost) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  int rc = in_child([&] {
    if (!become_nobody()) return 10;
    if (FindWindowA(kClass, kTitle) != nullptr) return 11;
    if (PostMessageA(peer.hwnd, WM_USER + 20, 0xbad, 0)) return 12;
    return 0;
  });
  EXPECT_EQ(rc, 0) << "10: could not drop privileges, 11: found the window, 12: the post was accepted";
  expect_next_is_marker(peer, 0x600d);
  EXPECT_EQ(peer.quit(), 0);
}

TEST_F(SenderCheckTest, DatagramSentAsAnotherUserIsDroppedByTheReceiver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  // Connected while still root, so the directory's permissions do not stop
  // the send: only the receiver's check of the sender's uid is left (the
  // credentials a datagram carries are those of its sender when it is sent).
  posix::UniqueFd sock = connect_to_receiver(peer.process->pid());
  ASSERT_TRUE(sock);
  const platform::ipc::PostRecord record = platform::ipc::make_post_record(peer.hwnd, WM_USER + 20, 0xbad, 0);
  int rc = in_child([&] {
    if (!become_nobody()) return 11;
    return send(sock.get(), &record, sizeof(record), 0) == (ssize_t)sizeof(record) ? 0 : 12;
  });
  ASSERT_EQ(rc, 0) << "11: dropping privileges, 12: send failed";
  expect_next_is_marker(peer, 0x600d);
  EXPECT_EQ(peer.quit(), 0);
}

TEST_F(SenderCheckTest, GarbageDatagramsAreIgnoredAndLaterPostsStillArrive) {
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  using platform::ipc::PostRecord;
  const PostRecord valid = platform::ipc::make_post_record(peer.hwnd, WM_USER + 20, 0xbad, 0);
  auto bytes_of = [](const PostRecord& r) {
    std::string s(sizeof(r), '\0');
    memcpy(s.data(), &r, sizeof(r));
    return s;
  };
  auto with = [&](auto change) {
    PostRecord r = valid;
    change(r);
    return bytes_of(r);
  };
  std::mt19937 random(20240611);
  auto random_bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = (char)(random() & 0xff);
    return s;
  };
  const pid_t other_pid = peer.process->pid() + 1;
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty datagram", ""},
      {"short: the first 8 bytes of a record", bytes_of(valid).substr(0, 8)},
      {"one byte short", bytes_of(valid).substr(0, sizeof(PostRecord) - 1)},
      {"one byte long", bytes_of(valid) + "x"},
      {"40 random bytes", random_bytes(sizeof(PostRecord))},
      {"4000 random bytes", random_bytes(4000)},
      {"wrong magic", with([](PostRecord& r) { r.magic ^= 1; })},
      {"wrong version", with([](PostRecord& r) { r.version = 2; })},
      {"reserved field set", with([](PostRecord& r) { r.reserved = 1; })},
      {"target of another pid",
       with([&](PostRecord& r) { r.target = ((uint64_t)(uint32_t)other_pid << 32) | (r.target & 0xffffffffu); })},
      {"target with pid 0", with([](PostRecord& r) { r.target &= 0xffffffffu; })},
  };
  WPARAM marker = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(send_raw(peer.process->pid(), c.bytes.data(), c.bytes.size()), 0);
    expect_next_is_marker(peer, marker++);
  }
  // The same way of sending does deliver a well-formed record, so the drops
  // above are the receiver's doing.
  ASSERT_EQ(send_raw(peer.process->pid(), &valid, sizeof(valid)), 0);
  std::optional<Report> r = peer.next_report();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->wparam, 0xbadu);
  EXPECT_EQ(peer.quit(), 0);
}

// Another process may post only the private range. The system messages that
// would tear a window down are dropped on arrival, however they were sent,
// and the layer's own PostMessageA refuses to send them at all.
TEST_F(SenderCheckTest, SystemMessagesFromAnotherProcessAreDroppedAndTheWindowLives) {
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  const UINT dropped[] = {0, WM_DESTROY, WM_CLOSE, WM_QUIT, WM_COMMAND, WM_USER - 1};
  WPARAM marker = 1;
  for (UINT msg : dropped) {
    SCOPED_TRACE(msg);
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(peer.hwnd, msg, 0, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    const platform::ipc::PostRecord raw = platform::ipc::make_post_record(peer.hwnd, msg, 0, 0);
    ASSERT_EQ(send_raw(peer.process->pid(), &raw, sizeof(raw)), 0);
    expect_next_is_marker(peer, marker++);
  }
  // WM_USER itself is the first message that passes.
  ASSERT_TRUE(PostMessageA(peer.hwnd, WM_USER, 7, 0));
  std::optional<Report> r = peer.next_report();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->msg, (UINT)WM_USER);
  EXPECT_EQ(peer.quit(), 0);
}

// Thousands of junk datagrams a second, sent as fast as the receiver takes
// them: oversized, malformed and system messages. The receiver drops them
// all and keeps delivering the real posts in between, in order.
TEST_F(SenderCheckTest, AFloodOfJunkFromAnotherProcessNeitherStallsNorReachesTheWindow) {
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  posix::UniqueFd connected = connect_to_receiver(peer.process->pid());
  ASSERT_TRUE(connected);
  const int sock = connected.get();
  // A receiver that stopped draining would leave the sender blocked: this
  // turns that into a failed send instead of a hung test.
  timeval timeout{5, 0};
  ASSERT_EQ(setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout), 0);

  constexpr int kJunk = 20000;
  std::string oversized(4096, 'x');
  platform::ipc::PostRecord close_record = platform::ipc::make_post_record(peer.hwnd, WM_CLOSE, 0, 0);
  platform::ipc::PostRecord bad_magic = platform::ipc::make_post_record(peer.hwnd, WM_USER + 30, 0, 0);
  bad_magic.magic ^= 0x100;
  int sent = 0;
  int send_error = 0;
  std::thread flood([&] {
    for (int i = 0; i < kJunk; ++i) {
      const void* bytes = oversized.data();
      size_t size = oversized.size();
      if (i % 3 == 1) bytes = &close_record, size = sizeof close_record;
      if (i % 3 == 2) bytes = &bad_magic, size = sizeof bad_magic;
      if (send(sock, bytes, size, MSG_NOSIGNAL) != (ssize_t)size) {
        send_error = errno;
        return;
      }
      ++sent;
    }
  });
  constexpr int kReal = 100;
  int delivered = 0;
  for (int i = 1; i <= kReal; ++i) {
    ASSERT_TRUE(PostMessageA(peer.hwnd, WM_USER + 20, (WPARAM)i, 0)) << "post " << i << ": " << GetLastError();
    std::optional<Report> r = peer.next_report();
    if (!r) break;
    EXPECT_EQ(r->msg, WM_USER + 20u);
    EXPECT_EQ(r->wparam, (uint64_t)i);
    ++delivered;
  }
  flood.join();
  EXPECT_EQ(delivered, kReal);
  EXPECT_EQ(sent, kJunk) << "the receiver stopped taking datagrams: " << strerror(send_error);
  EXPECT_EQ(peer.quit(), 0) << "the window did not survive the flood";
}

TEST_F(SenderCheckTest, DescriptorAttachedToADatagramIsDroppedAndNotKept) {
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  const std::string bait = temp() + "/bait";
  int fd = open(bait.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const platform::ipc::PostRecord record = platform::ipc::make_post_record(peer.hwnd, WM_USER + 20, 0xbad, 0);
  ASSERT_EQ(send_raw(peer.process->pid(), &record, sizeof(record), fd), 0);
  close(fd);
  expect_next_is_marker(peer, 0x600d);  // the peer has read the datagram

  // Nothing in the peer's descriptor table refers to the file any more.
  const std::string fds = "/proc/" + std::to_string(peer.process->pid()) + "/fd";
  DIR* dir = opendir(fds.c_str());
  ASSERT_NE(dir, nullptr);
  int seen = 0;
  while (dirent* d = readdir(dir)) {
    char target[4096];
    ssize_t n = readlinkat(dirfd(dir), d->d_name, target, sizeof(target) - 1);
    if (n <= 0) continue;
    ++seen;
    EXPECT_NE(std::string(target, (size_t)n), bait) << "descriptor " << d->d_name << " was kept";
  }
  closedir(dir);
  EXPECT_GT(seen, 0);
  EXPECT_EQ(peer.quit(), 0);
}

}  // namespace
}  // namespace quorin_test
