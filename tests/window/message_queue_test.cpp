// The thread's queue: order of posts, the quit request among them, filters,
// dispatch to windows that are gone, and waking a waiting GetMessageA.
#include <atomic>
#include <thread>

#include "thread_state.h"
#include "window_test_support.h"

namespace window_test {
namespace {

using namespace std::chrono_literals;

// Posts, peeks, gets, dispatches and sends messages on the test's own thread and checks order,
// filters, results and error codes. Posted messages wait in one queue until they are retrieved,
// and DispatchMessageA then hands them to the window procedure, while SendMessageA calls that
// procedure directly. The quit request keeps a place in the same order. Most tests need no second
// thread; the one about waking a waiting loop starts one to make the post.
class MessageQueueTest : public WindowTest {};

TEST_F(MessageQueueTest, PostsToSeveralWindowsComeBackInPostingOrder) {
  HWND a = make_recorder("a");
  HWND b = make_recorder("b");
  struct Post {
    HWND hwnd;
    UINT msg;
  };
  std::vector<Post> posts;
  // The targets take turns: window a, window b, then no window at all, which makes a thread
  // message. The numbers rise by one, so a swapped pair would be seen.
  for (UINT i = 0; i < 60; ++i) posts.push_back(Post{i % 3 == 0 ? a : i % 3 == 1 ? b : nullptr, WM_USER + i});
  // The cast to LPARAM comes before the minus sign, since negating the unsigned number itself
  // would wrap to a large positive value.
  for (const Post& p : posts) ASSERT_TRUE(PostMessageA(p.hwnd, p.msg, p.msg * 2, -(LPARAM)p.msg));

  for (const Post& p : posts) {
    MSG msg{};
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.hwnd, p.hwnd);
    EXPECT_EQ(msg.message, p.msg);
    EXPECT_EQ(msg.wParam, (WPARAM)p.msg * 2);
    EXPECT_EQ(msg.lParam, -(LPARAM)p.msg);
  }
  // Sixty were posted and sixty taken, so a message still here would be a duplicate.
  MSG left;
  EXPECT_FALSE(PeekMessageA(&left, nullptr, 0, 0, PM_NOREMOVE));
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(MessageQueueTest, QuitComesAfterEarlierPostsAndBeforeLaterOnes) {
  HWND w = make_recorder();
  PostMessageA(w, WM_USER + 1, 0, 0);
  PostMessageA(w, WM_USER + 2, 0, 0);
  PostQuitMessage(7);
  // Posted after the quit request, to show that the quit does not wait until the queue is empty.
  PostMessageA(w, WM_USER + 3, 0, 0);

  MSG msg{};
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, (UINT)WM_USER + 1);
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, (UINT)WM_USER + 2);
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  // The later post was neither lost nor delivered ahead of the quit.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_USER + 3);
  DestroyWindow(w);
}

TEST_F(MessageQueueTest, SecondQuitRequestKeepsThePlaceAndTakesTheNewCode) {
  HWND w = make_recorder();
  PostQuitMessage(1);
  PostMessageA(w, WM_USER + 1, 0, 0);
  PostQuitMessage(2);
  MSG msg{};
  // The first request came before the post, so the quit is retrieved first, although the code it
  // carries comes from the second request.
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 2u);
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, (UINT)WM_USER + 1);
  // One request, retrieved once.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  DestroyWindow(w);
}

TEST_F(MessageQueueTest, PeekFiltersByWindowAndRangeAndKeepsWithoutRemove) {
  HWND a = make_recorder("a");
  HWND b = make_recorder("b");
  PostMessageA(a, WM_USER + 1, 0, 0);
  PostMessageA(b, WM_USER + 2, 0, 0);
  PostMessageA(nullptr, WM_USER + 3, 0, 0);
  PostMessageA(a, WM_USER + 9, 0, 0);

  // A min and max of 0 mean no range. A null window matches everything, and -1 matches just the
  // messages that were posted without a window.
  struct Case {
    const char* name;
    HWND hwnd;
    UINT min, max;
    bool found;
    UINT message;
  };
  const Case cases[] = {
      {"any", nullptr, 0, 0, true, WM_USER + 1},
      {"window b", b, 0, 0, true, WM_USER + 2},
      {"thread messages only", (HWND)(intptr_t)-1, 0, 0, true, WM_USER + 3},
      {"range", nullptr, WM_USER + 5, WM_USER + 10, true, WM_USER + 9},
      {"window a in a range it has nothing in", a, WM_USER + 2, WM_USER + 8, false, 0},
  };
  // The cases share one queue, which works because they peek with PM_NOREMOVE. In the last one,
  // window a has messages 1 and 9 while the range runs from 2 to 8.
  for (const Case& c : cases) {
    MSG msg{};
    BOOL got = PeekMessageA(&msg, c.hwnd, c.min, c.max, PM_NOREMOVE);
    EXPECT_EQ(got != 0, c.found) << c.name;
    if (got) {
      EXPECT_EQ(msg.message, c.message) << c.name;
    }
  }
  // Nothing was removed: all four are still there, in order.
  for (UINT expected : {WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 9}) {
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, expected);
  }
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(MessageQueueTest, QuitIsAThreadMessageThatAWindowFilterDoesNotReturn) {
  HWND w = make_recorder();
  PostQuitMessage(0);
  MSG msg{};
  // PM_REMOVE is passed on purpose: a filter that matched the quit by mistake would take it away,
  // and the next peek would fail too.
  EXPECT_FALSE(PeekMessageA(&msg, w, 0, 0, PM_REMOVE));
  EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  DestroyWindow(w);
}

TEST_F(MessageQueueTest, DispatchToADestroyedWindowIsDroppedAndNeverReachesANewOne) {
  HWND old_window = make_recorder("old");
  PostMessageA(old_window, WM_USER + 5, 0, 0);
  DestroyWindow(old_window);
  HWND new_window = make_recorder("new");
  // A reused handle would let the message still queued for the old window reach the new one.
  EXPECT_NE(new_window, old_window);

  MSG msg{};
  // Destroying the window did not take its message off the queue. It is still retrieved, with the
  // old handle, and is dropped at dispatch.
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.hwnd, old_window);
  EXPECT_EQ(DispatchMessageA(&msg), 0);
  EXPECT_TRUE(received(old_window, WM_USER + 5).empty());
  EXPECT_TRUE(received(new_window, WM_USER + 5).empty());
  DestroyWindow(new_window);
}

TEST_F(MessageQueueTest, DispatchCallsTheWindowProcedureAndReturnsItsResult) {
  HWND w = make_recorder();
  g_user_result = 1234;
  // Built by hand, so that dispatch is tested without the queue; time and position are left at
  // zero.
  MSG msg{w, WM_USER + 8, 3, 4, 0, {0, 0}};
  EXPECT_EQ(DispatchMessageA(&msg), 1234);
  auto got = received(w, WM_USER + 8);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wparam, 3u);
  EXPECT_EQ(got[0].lparam, 4);
  // Thread messages and WM_QUIT have no window to go to.
  MSG quit{nullptr, WM_QUIT, 0, 0, 0, {0, 0}};
  EXPECT_EQ(DispatchMessageA(&quit), 0);
  DestroyWindow(w);
}

TEST_F(MessageQueueTest, PostAndSendToUnknownWindowsFail) {
  HWND w = make_recorder();
  DestroyWindow(w);
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  // Cleared again, or the code left by the failed post would satisfy the check on the send.
  SetLastError(0);
  EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(MessageQueueTest, GetMessageFailsForAFilterWindowThatIsGone) {
  HWND w = make_recorder();
  DestroyWindow(w);
  MSG msg{};
  // The failure is -1, not 0, so a loop that merely tests for nonzero would take it for a message.
  // The call must also return at once instead of waiting.
  EXPECT_EQ(GetMessageA(&msg, w, 0, 0), -1);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MessageQueueTest, WaitingGetMessageWakesForAPostFromAnotherThread) {
  HWND w = make_recorder();
  // Longer than the 5 seconds the poster may spend waiting, so the poster's message goes out
  // before the deadline is reached.
  Deadline deadline(w, 10s);
  // Posted only once the loop sleeps in poll with no timeout: only the
  // queue's wake descriptor can end that sleep.
  const pid_t loop = quorin::test::this_thread_id();
  std::atomic<bool> posted_to_a_sleeping_loop{false};
  std::thread poster([w, loop, &posted_to_a_sleeping_loop] {
    // The post follows whether or not the sleep was seen, so the loop gets its message in both
    // cases and the flag tells them apart.
    posted_to_a_sleeping_loop = quorin::test::wait_until_asleep_in_poll(loop, 5s);
    PostMessageA(w, WM_USER + 42, 1, 2);
  });
  MSG msg{};
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  poster.join();
  EXPECT_TRUE(posted_to_a_sleeping_loop) << "the loop never slept in poll";
  EXPECT_EQ(msg.message, (UINT)WM_USER + 42) << "the post never woke the loop";
  // Shows that the loop was woken by the post and not by the deadline.
  EXPECT_FALSE(deadline.fired());
  DestroyWindow(w);
}

TEST_F(MessageQueueTest, SendCallsTheProcedureDirectlyWithoutQueueing) {
  HWND w = make_recorder();
  g_user_result = 77;
  EXPECT_EQ(SendMessageA(w, WM_USER + 3, 5, 6), 77);
  // The procedure has already run when SendMessageA returns, with no loop in between, and the peek
  // below confirms that no copy was queued.
  EXPECT_EQ(received(w, WM_USER + 3).size(), 1u);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  DestroyWindow(w);
}

}  // namespace
}  // namespace window_test
