// PostMessageA to a window of another process: what arrives, in which order,
// and what a sender sees when the receiver cannot take more.
#include "ipc_fixture.h"

namespace quorin_test {
namespace {

using PostMessageTest = IpcTest;

TEST_F(PostMessageTest, ArrivesInTheOtherQueueWithFullWidthParametersIntact) {
  struct Case {
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
  };
  const Case cases[] = {
      {WM_EXTRACTOR_RESTART, 1, 0},  // what quorin-setup posts the stub
      {WM_USER, 0, 0},
      {0xBFFF, UINTPTR_MAX, INTPTR_MIN},
      {0xC123, (WPARAM)0x8000000000000001ull, -1},
      {WM_USER + 77, (WPARAM)0x123456789ABCDEF0ull, INTPTR_MAX},
      {0x7FFFFFFF, 0xFFFFFFFFu, (LPARAM)0xFFFFFFFFu},
  };
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  for (const Case& c : cases) ASSERT_TRUE(PostMessageA(peer.hwnd, c.msg, c.wparam, c.lparam)) << GetLastError();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    std::optional<Report> r = peer.next_report();
    ASSERT_TRUE(r.has_value()) << "the post never arrived";
    EXPECT_EQ(r->msg, c.msg);
    EXPECT_EQ(r->wparam, (uint64_t)c.wparam);
    EXPECT_EQ(r->lparam, (int64_t)c.lparam);
  }
  EXPECT_EQ(peer.quit(), 0);
}

TEST_F(PostMessageTest, PostFromAnotherProcessMadeBeforeALocalPostIsDeliveredFirst) {
  // The peer waits on stdin, not in its message loop, so our post sits on its
  // socket when it posts to itself: the local post must not overtake it.
  Peer peer = start_peer("wait");
  ASSERT_NE(peer.hwnd, nullptr);
  ASSERT_TRUE(PostMessageA(peer.hwnd, WM_USER + 2, 0x7e, 0));
  ASSERT_TRUE(peer.process->write_line("post-local"));
  std::optional<Report> first = peer.next_report();
  std::optional<Report> second = peer.next_report();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->msg, WM_USER + 2u);
  EXPECT_EQ(first->wparam, 0x7eu);
  EXPECT_EQ(second->msg, kLocal);
  EXPECT_EQ(peer.quit(), 0);
}

TEST_F(PostMessageTest, BurstLongerThanTheSocketQueueArrivesCompleteAndInOrder) {
  // The kernel queues only a few datagrams per receiver (net.unix.max_dgram_qlen);
  // a sender must wait for room rather than lose posts.
  constexpr int kPosts = 300;
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(PostMessageA(peer.hwnd, WM_USER + 5, (WPARAM)i, -i)) << i;
  for (int i = 0; i < kPosts; ++i) {
    std::optional<Report> r = peer.next_report();
    ASSERT_TRUE(r.has_value()) << "post " << i << " never arrived";
    ASSERT_EQ(r->wparam, (uint64_t)i);
    ASSERT_EQ(r->lparam, -i);
  }
  EXPECT_EQ(peer.quit(), 0);
}

TEST_F(PostMessageTest, PostToAReceiverThatNeverDrainsFailsInTimeAndLosesNothingAccepted) {
  Peer peer = start_peer("wait");
  ASSERT_NE(peer.hwnd, nullptr);
  constexpr int kCap = 4096;  // far above any default queue length
  int accepted = 0;
  DWORD error = 0;
  for (; accepted < kCap; ++accepted) {
    if (!PostMessageA(peer.hwnd, WM_USER + 6, (WPARAM)accepted, 0)) {
      error = GetLastError();
      break;
    }
  }
  ASSERT_LT(accepted, kCap) << "no queue limit was ever reached";
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(error, (DWORD)ERROR_TIMEOUT);

  ASSERT_TRUE(peer.process->write_line("go"));
  for (int i = 0; i < accepted; ++i) {
    std::optional<Report> r = peer.next_report();
    ASSERT_TRUE(r.has_value()) << "accepted post " << i << " was lost";
    ASSERT_EQ(r->wparam, (uint64_t)i);
  }
  // The refused post is not delivered late: the next report is this one.
  ASSERT_TRUE(PostMessageA(peer.hwnd, WM_USER + 7, 0xabc, 0));
  std::optional<Report> after = peer.next_report();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->msg, WM_USER + 7u);
  EXPECT_EQ(peer.quit(), 0);
}

TEST_F(PostMessageTest, PostToAWindowWhoseProcessHasEndedFails) {
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  HWND gone = peer.hwnd;
  ASSERT_EQ(peer.quit(), 0);
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(gone, WM_USER + 8, 0, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(PostMessageTest, PostToAKilledProcessFailsAlthoughItsSocketFileIsLeft) {
  Peer peer = start_peer("serve");
  ASSERT_NE(peer.hwnd, nullptr);
  kill(peer.process->pid(), SIGKILL);
  ASSERT_EQ(peer.process->wait(), 128 + SIGKILL);
  ASSERT_TRUE(path_exists(platform::ipc::user_dir_path() + "/" + platform::ipc::socket_name(peer.process->pid())));
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(peer.hwnd, WM_USER + 8, 0, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
}  // namespace quorin_test
