// The event wait: each source sees exactly its own entries after every
// turn, timeouts combine to the shortest, and a watch can be dropped.
#include "kernel/event_wait.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include "posix/unique_fd.h"

namespace {

// Polls the descriptors it is given and records what it was told back.
class RecordingSource final : public platform::EventSource {
 public:
  RecordingSource(std::vector<int> fds, int timeout_ms) : m_fds(std::move(fds)), m_timeout_ms(timeout_ms) {}
  void prepare(std::vector<pollfd>& fds, int& timeout_ms) override {
    // Appends to a list shared with the other sources and never clears it, so entries of others
    // may already stand in front.
    for (int fd : m_fds) fds.push_back(pollfd{fd, POLLIN, 0});
    // Negative means no limit, and a source may only shorten the wait: with 30 here, -1 and 5000
    // both become 30, while 20 stays.
    if (m_timeout_ms >= 0 && (timeout_ms < 0 || m_timeout_ms < timeout_ms)) timeout_ms = m_timeout_ms;
  }
  void dispatch(const pollfd* fds, size_t count) override {
    ++dispatches;
    // Copied so that the test can look at the entries after the wait has returned.
    seen.assign(fds, fds + count);
  }
  int dispatches = 0;
  std::vector<pollfd> seen;

 private:
  std::vector<int> m_fds;
  int m_timeout_ms;
};

posix::UniqueFd ready_eventfd() {
  // A counter of 1 makes the descriptor readable, and it stays so because nothing here reads it.
  posix::UniqueFd fd(eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK));
  EXPECT_GE(fd.get(), 0);
  return fd;
}

posix::UniqueFd idle_eventfd() {
  posix::UniqueFd fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  EXPECT_GE(fd.get(), 0);
  return fd;
}

int elapsed_ms(std::chrono::steady_clock::time_point since) {
  return (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

TEST(EventWait, EachSourceIsGivenItsOwnEntriesAfterWatchesAndOtherSources) {
  auto idle = idle_eventfd(), ready = ready_eventfd(), watched = idle_eventfd();
  // The first source lists one descriptor twice, so its share must be counted in entries, not in
  // distinct descriptors; the empty one must not shift the share of the source after it.
  RecordingSource first({idle.get(), idle.get()}, -1), second({ready.get()}, -1), empty({}, -1);
  platform::EventWait wait;
  wait.add(first);
  wait.watch(watched.get());
  wait.add(empty);
  wait.add(second);
  ASSERT_EQ(wait.wait(1000), 1);
  ASSERT_EQ(first.seen.size(), 2u);
  EXPECT_EQ(first.seen[0].revents, 0);
  EXPECT_EQ(empty.dispatches, 1);
  EXPECT_TRUE(empty.seen.empty());
  ASSERT_EQ(second.seen.size(), 1u);
  EXPECT_EQ(second.seen[0].fd, ready.get());
  EXPECT_TRUE(second.seen[0].revents & POLLIN);
}

TEST(EventWait, TimeoutsCombineToTheShortestAndSourcesHearOfIt) {
  auto idle = idle_eventfd();
  struct Case {
    const char* name;
    int call_ms, cap_ms, source_ms;
  };
  for (const Case& c :
       {Case{"the call's", 30, -1, -1}, Case{"the cap", 5000, 30, -1}, Case{"a source's", -1, 5000, 30}}) {
    SCOPED_TRACE(c.name);
    RecordingSource source({idle.get()}, c.source_ms);
    platform::EventWait wait;
    wait.add(source);
    if (c.cap_ms >= 0) wait.cap_timeout(c.cap_ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait.wait(c.call_ms), 0);
    // The lower bound sits a little under the 30 ms limit to allow for rounding. The upper one is
    // far below 5000, so picking the longer limit would fail.
    EXPECT_GE(elapsed_ms(start), 25);
    EXPECT_LT(elapsed_ms(start), 3000);
    // A timeout is still reported to the source, with nothing ready.
    EXPECT_EQ(source.dispatches, 1);
    ASSERT_EQ(source.seen.size(), 1u);
    EXPECT_EQ(source.seen[0].revents, 0);
  }
}

TEST(EventWait, AnUnwatchedDescriptorNoLongerEndsTheWait) {
  auto ready = ready_eventfd();
  platform::EventWait wait;
  wait.watch(ready.get());
  wait.watch(-1);  // ignored
  EXPECT_EQ(wait.wait(1000), 1);
  wait.unwatch(ready.get());
  // The descriptor is still readable, so a result of 0 can only mean that its watch is gone.
  EXPECT_EQ(wait.wait(20), 0);
}

}  // namespace
