// What a receiver accepts: posts from processes of its own user only, and only
// well-formed records for its own windows. Everything else is dropped without
// disturbing the posts that follow.
#include <grp.h>

#include <functional>
#include <random>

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
  // the send: only the receiver's check of the sender's uid is left.
  platform::ipc::UserDir dir = platform::ipc::open_user_dir(platform::ipc::DirMode::OpenExisting);
  ASSERT_GE(dir.fd, 0);
  sockaddr_un addr;
  socklen_t len;
  ASSERT_TRUE(platform::ipc::socket_address(dir, platform::ipc::socket_name(peer.process->pid()), &addr, &len));
  const platform::ipc::PostRecord record = platform::ipc::make_post_record(peer.hwnd, WM_USER + 20, 0xbad, 0);
  int rc = in_child([&] {
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0 || connect(sock, (const sockaddr*)&addr, len) != 0) return 10;
    if (!become_nobody()) return 11;
    return send(sock, &record, sizeof(record), 0) == (ssize_t)sizeof(record) ? 0 : 12;
  });
  close(dir.fd);
  ASSERT_EQ(rc, 0) << "10: connect, 11: dropping privileges, 12: send failed";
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
