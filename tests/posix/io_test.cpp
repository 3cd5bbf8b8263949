/*
 * Checks the posix read, write and descriptor wrappers against real pipes and temporary files. The
 * signal tests share one course: a std::async thread publishes its thread id through a promise,
 * the test waits until that thread is inside the expected system call, interrupts it, and only
 * then moves the data that lets the call finish. The remaining tests need no second thread: they
 * look at counts, error codes, file offsets and descriptor numbers after each call.
 */
#include "posix/io.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <numeric>
#include <string>
#include <vector>

#include "blocked_thread.h"
#include "posix/unique_fd.h"
#include "temp_dir.h"

namespace {

using quorin::test::InterruptingSignal;
using quorin::test::wait_until_in_syscall;

struct PipeEnds {
  posix::UniqueFd read, write;
  // Both ends are closed on exec, and `flags` adds pipe2 options such as O_DIRECT. A gtest ASSERT
  // cannot return from a constructor, so failure is thrown.
  explicit PipeEnds(int flags = 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | flags) != 0) throw std::runtime_error("pipe2");
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

// i * 7 alone repeats every 256 bytes; the i / 251 term makes later blocks differ. Byte 0 is 0 but
// byte 4096 is 16, so a lost or repeated page shows up in the comparison.
std::vector<char> pattern(size_t size) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// A packet-mode pipe hands one write per read, so every read comes back short.
TEST(ReadFull, GathersShortReadsAndStopsAtEndOfFile) {
  PipeEnds pipe(O_DIRECT);
  const std::string parts[] = {"abc", "defg", "hi"};
  for (const std::string& part : parts)
    ASSERT_EQ(write(pipe.write.get(), part.data(), part.size()), (ssize_t)part.size());

  char buffer[16] = {};
  size_t done = 0;
  // Seven is 3 + 4, which ends on a packet boundary. In packet mode a read that asks for less than
  // the whole packet discards the rest of it.
  EXPECT_EQ(posix::read_full(pipe.read.get(), buffer, 7, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "abcdefg");

  // With the only write end closed, the read after "hi" returns 0 and does not block.
  pipe.write.reset();
  EXPECT_EQ(posix::read_full(pipe.read.get(), buffer, sizeof buffer, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "hi") << "end of file gives what was there, no error";
  // False together with errno 0 is how a caller tells end of file from a read error.
  EXPECT_FALSE(posix::read_exact(pipe.read.get(), buffer, 1));
  EXPECT_EQ(errno, 0);
}

TEST(ReadFull, ReportsTheErrnoThatStoppedIt) {
  PipeEnds pipe;
  char buffer[4];
  // A value the call cannot produce here, so the 0 below must have been stored by the failing
  // call.
  size_t done = 99;
  EXPECT_EQ(posix::read_full(pipe.write.get(), buffer, sizeof buffer, &done), EBADF);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(posix::write_full(pipe.read.get(), "x", 1, &done), EBADF);
}

TEST(ReadFull, ContinuesAfterASignalInterruptsTheRead) {
  InterruptingSignal signal;
  PipeEnds pipe;
  std::promise<pid_t> reader_tid;
  auto reader = std::async(std::launch::async, [&] {
    reader_tid.set_value(gettid());
    char buffer[5] = {};
    size_t done = 0;
    int err = posix::read_full(pipe.read.get(), buffer, sizeof buffer, &done);
    return std::make_pair(err, std::string(buffer, done));
  });
  const pid_t tid = reader_tid.get_future().get();
  ASSERT_TRUE(wait_until_in_syscall(tid, SYS_read));
  ASSERT_TRUE(signal.interrupt(tid));
  // Two of the five bytes, so the reader has to block again. The second signal then arrives with a
  // partial count, and "llo" must land behind "he".
  ASSERT_EQ(write(pipe.write.get(), "he", 2), 2);
  ASSERT_TRUE(wait_until_in_syscall(tid, SYS_read)) << "the read must be taken up again after the signal";
  ASSERT_TRUE(signal.interrupt(tid));
  ASSERT_EQ(write(pipe.write.get(), "llo", 3), 3);
  auto [err, text] = reader.get();
  EXPECT_EQ(err, 0);
  EXPECT_EQ(text, "hello");
}

// One read that a signal interrupts is taken up again, and gives what came
// without waiting for the buffer to fill.
TEST(ReadSome, RetriesASignalAndReturnsWhatIsThere) {
  InterruptingSignal signal;
  PipeEnds pipe;
  std::promise<pid_t> reader_tid;
  auto reader = std::async(std::launch::async, [&] {
    reader_tid.set_value(gettid());
    char buffer[64];
    const ssize_t n = posix::read_some(pipe.read.get(), buffer, sizeof buffer);
    return n < 0 ? "error: " + std::string(std::strerror(errno)) : std::string(buffer, (size_t)n);
  });
  const pid_t tid = reader_tid.get_future().get();
  ASSERT_TRUE(wait_until_in_syscall(tid, SYS_read));
  ASSERT_TRUE(signal.interrupt(tid));
  ASSERT_TRUE(wait_until_in_syscall(tid, SYS_read));
  ASSERT_EQ(write(pipe.write.get(), "abc", 3), 3);
  EXPECT_EQ(reader.get(), "abc");
}

// A blocking write to a full pipe that a signal interrupts returns what it
// had moved so far: the rest must follow, in order.
TEST(WriteFull, CompletesAWriteThatASignalCutShort) {
  InterruptingSignal signal;
  PipeEnds pipe;
  // The kernel may round the size up and returns what it set, hence the check for a positive
  // result only. A one-page pipe holds a sixteenth of the data, so the writer must block.
  ASSERT_GT(fcntl(pipe.write.get(), F_SETPIPE_SZ, 4096), 0);
  const std::vector<char> bytes = pattern(64 * 1024);
  std::promise<pid_t> writer_tid;
  auto writer = std::async(std::launch::async, [&] {
    writer_tid.set_value(gettid());
    size_t done = 0;
    int err = posix::write_full(pipe.write.get(), bytes.data(), bytes.size(), &done);
    return std::make_pair(err, done);
  });
  const pid_t tid = writer_tid.get_future().get();
  // Nothing drains the pipe before the loop ends. A write that has already moved a pipeful returns
  // a short count, while one interrupted against the full pipe has moved nothing and fails with
  // EINTR.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(wait_until_in_syscall(tid, SYS_write));
    ASSERT_TRUE(signal.interrupt(tid));
  }
  std::vector<char> received(bytes.size());
  // Draining must come before writer.get(), which would otherwise wait forever for a writer stuck
  // on the full pipe.
  EXPECT_TRUE(posix::read_exact(pipe.read.get(), received.data(), received.size()));
  auto [err, done] = writer.get();
  EXPECT_EQ(err, 0);
  EXPECT_EQ(done, bytes.size());
  EXPECT_TRUE(received == bytes);
}

TEST(PreadFull, ReadsAndWritesAtTheOffsetAndLeavesThePositionAlone) {
  quorin::test::TempDir dir;
  posix::UniqueFd fd(open(dir.file("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(posix::write_exact(fd.get(), "0123456789", 10));
  // Position 2 matches none of the offsets used below, so a call that moved the file position
  // would be noticed at the end.
  ASSERT_EQ(lseek(fd.get(), 2, SEEK_SET), 2);

  char buffer[8] = {};
  size_t done = 0;
  // Writing "ab" at 6 turns the content into "012345ab89": four bytes from 5 are "5ab8", and from
  // 7 only three are left.
  EXPECT_EQ(posix::pwrite_full(fd.get(), "ab", 2, 6, &done), 0);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(posix::pread_full(fd.get(), buffer, 4, 5, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "5ab8");
  EXPECT_EQ(posix::pread_full(fd.get(), buffer, 8, 7, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "b89") << "short at the end of the file";
  EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), 2);
}

TEST(UniqueFd, ClosingKeepsErrnoAndClosesOnce) {
  PipeEnds pipe;
  // The number is kept because the object gives it up on reset; F_GETFD on it then fails, which
  // proves the descriptor was really closed.
  const int raw = pipe.read.get();
  errno = ENOSPC;
  pipe.read.reset();
  EXPECT_EQ(errno, ENOSPC) << "an error path's errno must survive its cleanup";
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);
  EXPECT_TRUE(pipe.write.close());
  EXPECT_FALSE(pipe.write.valid());
  EXPECT_TRUE(pipe.write.close()) << "nothing left to close";
}

TEST(UniqueDir, ScanLeavesNothingOpenWhenItFails) {
  quorin::test::TempDir dir;
  posix::UniqueFd file(open(dir.file("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file);
  // The next free descriptor number shows whether the failed scan left one open.
  const int next_before = fcntl(0, F_DUPFD_CLOEXEC, 0);
  // Closed at once so that the number is free again for the scan, which would take it if it opened
  // a descriptor.
  close(next_before);
  EXPECT_FALSE(posix::UniqueDir::scan(file.get()));
  EXPECT_EQ(errno, ENOTDIR);
  const int next_after = fcntl(0, F_DUPFD_CLOEXEC, 0);
  close(next_after);
  EXPECT_EQ(next_after, next_before);
}

}  // namespace
