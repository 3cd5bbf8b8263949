// Last error, the handle table, heap and strings, version, tick count, the
// command line and termination signals.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <thread>

#include <poll.h>
#include <time.h>

#include "child.h"
#include "kernel/command_line.h"
#include "kernel/handles.h"
#include "kernel/last_error.h"
#include "kernel/termination.h"
#include "kernel_test_support.h"

namespace {

// The spawned thread is joined before its result is read, so the plain local needs no lock. The
// outer 5 must survive the 7 set inside, which it would not if both threads shared one slot.
TEST(LastError, IsPerThread) {
  SetLastError(5);
  DWORD seen_in_thread = 0;
  std::thread([&] {
    SetLastError(7);
    seen_in_thread = GetLastError();
  }).join();
  EXPECT_EQ(seen_in_thread, 7u);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST(LastError, ErrnoMeaningsAsWindowsNamesThem) {
  // The mapping is many to one: EACCES, EPERM and EISDIR all give ERROR_ACCESS_DENIED, and ENOSPC
  // and EDQUOT both give ERROR_DISK_FULL, so an errno cannot be recovered from the code.
  const std::pair<int, DWORD> cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {EBADF, ERROR_INVALID_HANDLE},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {EPIPE, ERROR_BROKEN_PIPE},
  };
  for (auto [err, expected] : cases) {
    SCOPED_TRACE(strerror(err));
    EXPECT_EQ(platform::win32_error_from_errno(err), expected);
    // A value no row expects goes in first. Without it the code stored for EACCES would still be
    // there for EPERM, and a setter that stored nothing would pass.
    SetLastError(12345);
    EXPECT_EQ(platform::set_last_error_from_errno(err), expected);
    EXPECT_EQ(GetLastError(), expected);
  }
  // Whatever errno comes, a failure never reads as success.
  EXPECT_NE(platform::win32_error_from_errno(EHWPOISON), static_cast<DWORD>(ERROR_SUCCESS));
}

// Makes destruction visible by counting into an int that the test owns, which must outlive every
// handle to the object.
struct Tracked : platform::KernelObject {
  explicit Tracked(int* destroyed) : m_destroyed(destroyed) {}
  ~Tracked() override { ++*m_destroyed; }
  int* m_destroyed;
};
struct Other : platform::KernelObject {};

TEST(HandleTable, HandlesAreDistinctValidAndNotReusedSoon) {
  int destroyed = 0;
  std::set<HANDLE> seen;
  std::vector<HANDLE> handles;
  for (int i = 0; i < 100; ++i) {
    HANDLE h = platform::insert_handle(std::make_unique<Tracked>(&destroyed));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_NE(h, GetCurrentProcess());
    // The value must fit in 32 bits even where HANDLE is a 64-bit pointer.
    EXPECT_LE(reinterpret_cast<uintptr_t>(h), uintptr_t{0xFFFFFFFF});
    EXPECT_TRUE(seen.insert(h).second);
    handles.push_back(h);
  }
  HANDLE first = handles.front();
  ASSERT_TRUE(CloseHandle(first));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(platform::lookup_handle(first), nullptr);
  // The closed value must stay out of use for at least the next 1000 inserts, so that a stale copy
  // of it does not soon name a different object.
  for (int i = 0; i < 1000; ++i) {
    HANDLE h = platform::insert_handle(std::make_unique<Tracked>(&destroyed));
    EXPECT_NE(h, first);
    EXPECT_EQ(seen.count(h), 0u);
    handles.push_back(h);
  }
  // Starts at 1 because index 0 was closed above. A value handed out twice would show up here, as
  // its second close would fail. The count ends at 1 + 99 + 1000 = 1100.
  for (size_t i = 1; i < handles.size(); ++i) EXPECT_TRUE(platform::close_handle(handles[i]));
  EXPECT_EQ(destroyed, 1100);
}

TEST(HandleTable, LookupAndCloseOfUnknownOrWrongKind) {
  int destroyed = 0;
  HANDLE h = platform::insert_handle(std::make_unique<Tracked>(&destroyed));
  EXPECT_NE(platform::lookup_handle_as<Tracked>(h), nullptr);
  // The handle is valid but its object is of another type, so the typed lookup gives null instead
  // of a wrongly cast pointer. The handle stays open, as the close that follows shows.
  EXPECT_EQ(platform::lookup_handle_as<Other>(h), nullptr);
  EXPECT_TRUE(CloseHandle(h));
  // Cleared so that ERROR_INVALID_HANDLE can only come from the second close.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));  // twice
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(destroyed, 1);
  // An empty pointer gets no handle at all, so there is no entry in the table without an object.
  EXPECT_EQ(platform::insert_handle(nullptr), nullptr);
}

TEST(HandleTable, CurrentProcessIsThePseudoHandle) {
  EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(intptr_t{-1}));
  // The pseudo handle has no entry in the table, so code that needs an object must treat it
  // separately. Closing it still succeeds, and has nothing to destroy.
  EXPECT_EQ(platform::lookup_handle(GetCurrentProcess()), nullptr);
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
}

TEST(Heap, ZeroInitAndFixedBlocks) {
  // Dirty the heap so that a block handed out again would show old bytes.
  for (int i = 0; i < 8; ++i) {
    // The same size as the block requested below, which makes it likely that the allocator hands
    // one of these back.
    void* dirty = malloc(260);
    memset(dirty, 0xAB, 260);
    free(dirty);
  }
  auto* block = static_cast<unsigned char*>(GlobalAlloc(GMEM_ZEROINIT, 260));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 260; ++i) ASSERT_EQ(block[i], 0) << i;
  block[259] = 1;  // the whole size is usable
  EXPECT_EQ(GlobalFree(block), nullptr);
  // A request for zero bytes still yields a non-null pointer, so a caller does not mistake it for
  // a failed allocation, and it has to be freed like any other.
  void* empty = GlobalAlloc(GMEM_FIXED, 0);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(GlobalFree(empty), nullptr);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(Strings, CopyAppendLength) {
  // The old text is longer than the first copy, so a missing terminator would leave some of it
  // visible.
  char buffer[32] = "junkjunkjunk";
  EXPECT_EQ(lstrcpyA(buffer, "C:\\TEMP"), buffer);
  EXPECT_STREQ(buffer, "C:\\TEMP");
  EXPECT_EQ(lstrcatA(buffer, "\\KVW1.TMP"), buffer);
  EXPECT_STREQ(buffer, "C:\\TEMP\\KVW1.TMP");
  // 7 characters of "C:\TEMP" plus 9 of "\KVW1.TMP"; the terminator is not counted.
  EXPECT_EQ(lstrlenA(buffer), 16);
  EXPECT_EQ(lstrcatA(buffer, ""), buffer);
  EXPECT_EQ(lstrlenA(buffer), 16);
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  // A null on either side of a copy, or as the target of an append, returns null. The last check
  // shows that the buffer was left as it was.
  EXPECT_EQ(lstrcpyA(nullptr, "x"), nullptr);
  EXPECT_EQ(lstrcpyA(buffer, nullptr), nullptr);
  EXPECT_EQ(lstrcatA(nullptr, "x"), nullptr);
  EXPECT_STREQ(buffer, "C:\\TEMP\\KVW1.TMP");
}

TEST(Version, ReportsNtUnlessOverridden) {
  struct Case {
    // No value means no override. An override of 2 gives the same answer as none, and -1 makes the
    // call itself fail, so the zeros in that row are never compared.
    std::optional<int> override;
    BOOL result;
    DWORD platform_id;
    DWORD major;
  } cases[] = {{std::nullopt, TRUE, VER_PLATFORM_WIN32_NT, 10},
               {1, TRUE, VER_PLATFORM_WIN32_WINDOWS, 4},
               {0, TRUE, VER_PLATFORM_WIN32s, 3},
               {2, TRUE, VER_PLATFORM_WIN32_NT, 10},
               {-1, FALSE, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.override.value_or(99));
    platform::set_version_override_for_testing(c.override);
    OSVERSIONINFOA info;
    // Filled with a pattern so that a field the call forgets to write does not pass as zero, the
    // empty szCSDVersion above all.
    memset(&info, 0xCC, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_EQ(GetVersionExA(&info), c.result);
    if (c.result) {
      EXPECT_EQ(info.dwPlatformId, c.platform_id);
      EXPECT_EQ(info.dwMajorVersion, c.major);
      EXPECT_EQ(info.dwOSVersionInfoSize, sizeof info);
      EXPECT_EQ(info.szCSDVersion[0], '\0');
    }
  }
  // The override outlives this test, so it is taken away for whatever runs next. The loop uses
  // only EXPECT checks, which do not return early, so this line is reached.
  platform::set_version_override_for_testing(std::nullopt);
}

TEST(Version, SizeBelowTheStructureFailsAndBytesBeyondStayIntact) {
  // Eight guard bytes follow the structure to catch a write past its end; the alignment is needed
  // because the bytes are used as an OSVERSIONINFOA.
  alignas(OSVERSIONINFOA) unsigned char buffer[sizeof(OSVERSIONINFOA) + 8];
  memset(buffer, 0xCC, sizeof buffer);
  auto* info = reinterpret_cast<OSVERSIONINFOA*>(buffer);
  info->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA) - 1;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExA(info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  info->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  EXPECT_TRUE(GetVersionExA(info));
  for (size_t i = sizeof(OSVERSIONINFOA); i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xCC) << i;
  EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST(Time, TickCountIsTheMonotonicClockInMilliseconds) {
  auto monotonic_ms = [] {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Computed in 64 bits and only then cut to 32, so it wraps as the tick count does: 4294967300
    // ms becomes 4.
    return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000);
  };
  uint32_t before = monotonic_ms();
  // Read between two readings of the same clock, so it must lie in their range. Across a wrap,
  // before = 4294967290, tick = 2 and after = 5 give differences of 8 and 11, and the check still
  // holds.
  uint32_t tick = GetTickCount();
  uint32_t after = monotonic_ms();
  // Unsigned differences, so that a wrap of the 32-bit count between the reads is fine.
  EXPECT_LE(tick - before, after - before);
}

// ---- command line ----------------------------------------------------------

// How CommandLineToArgvW splits a line (arguments after the program name).
std::vector<std::string> split_windows(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // Backslashes are counted first because their meaning depends on what follows: only a run
      // that ends at a quote is halved.
      size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        // An odd count leaves one backslash to escape the quote. Three backslashes and a quote
        // give one backslash and a literal quote, and quoting does not change.
        if (slashes % 2) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          // Two quotes in a row inside a quoted part stand for one literal quote and quoting goes
          // on. The extra step skips one of the pair, the shared step below the other.
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, '\\');
        // The blank test is repeated because the run of backslashes may have ended right at the
        // blank that closes the argument, or at the end of the line.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    // Pushed even when empty, so that a bare pair of quotes comes back as one empty argument.
    args.push_back(arg);
  }
  return args;
}

TEST(CommandLine, QuotesSoThatWindowsSplittingGivesTheArgumentsBack) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a b"},
      {{"two words"}, "\"two words\""},
      {{""}, "\"\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\dir\\"}, "C:\\dir\\"},              // no quoting: backslashes stay literal
      {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},  // before the closing quote they double
      {{"a\\\"b"}, "\"a\\\\\\\"b\""},            // backslash then quote
      {{"/tmp/KVW1A2B.TMP"}, "/tmp/KVW1A2B.TMP"},
  };
  for (const Case& c : cases) {
    // The first element stands for the program name, which the built line leaves out: with no
    // further arguments the line is empty.
    std::vector<const char*> argv{"program"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    std::string line = platform::build_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line, c.line);
    // The round trip checks the quoting by its meaning as well as its text. For "C:\my dir\\" the
    // splitter sees two backslashes before the last quote, keeps one and closes the argument.
    EXPECT_EQ(split_windows(line), c.args) << line;
  }
}

// ---- termination signals ---------------------------------------------------

class TerminationTest : public kernel_test::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // A null new action only reads the current one. This has to come before the install, or
    // TearDown would restore the layer's own handlers.
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], nullptr, &m_saved[i]);
    platform::install_termination_handlers();
  }
  void TearDown() override {
    // The old handlers go back before the base class clears the flag, so that these signals cannot
    // set it again afterwards.
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &m_saved[i], nullptr);
    KernelTest::TearDown();
  }
  static bool fd_readable(int fd) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    // A timeout of zero asks for the state now and never waits.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
  }
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction m_saved[3]{};
};

TEST_F(TerminationTest, EachSignalSetsTheFlagAndWakesTheDescriptor) {
  int fd = platform::termination_fd();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  for (int sig : kSignals) {
    SCOPED_TRACE(strsignal(sig));
    // From the second round on, this also checks that the clear at the end of the previous round
    // reset the flag and emptied the descriptor.
    EXPECT_FALSE(platform::termination_requested());
    EXPECT_FALSE(fd_readable(fd));
    raise(sig);  // the test process survives it
    EXPECT_TRUE(platform::termination_requested());
    EXPECT_TRUE(fd_readable(fd));
    platform::clear_termination_for_testing();
  }
  // Many signals never block the handler on a full pipe.
  for (int i = 0; i < 70000; ++i) raise(SIGTERM);  // more bytes than a pipe holds
  // Getting here is part of the test: nothing reads the descriptor during the loop, so a handler
  // that waited for room would hang.
  EXPECT_TRUE(platform::termination_requested());
}

TEST_F(TerminationTest, AProgramStartedLaterGetsTheDefaultBack) {
  // The shell signals itself. Had it inherited SIGTERM as ignored or blocked, it would carry on to
  // exit 3 and the next check would fail.
  const int status = kernel_test::run_child({"/bin/sh", "-c", "kill -TERM $$; exit 3"}).wait_status;
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// After a termination signal, calls that start something new on disk fail so
// that extraction stops at its next entry; the entry in hand can still finish.
TEST_F(TerminationTest, CreationFailsAsAbortedButTheEntryInHandFinishes) {
  std::string existing = path("raw");
  kernel_test::write_bytes(existing, kernel_test::bytes_of("SZDD? no, plain"));
  raise(SIGINT);
  ASSERT_TRUE(platform::termination_requested());

  SetLastError(0);
  EXPECT_EQ(_lcreat(path("new").c_str(), 0), HFILE_ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryA(path("folder").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  SetLastError(0);
  EXPECT_EQ(CreateFileA(path("new").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  // With 0 as its third argument GetTempFileNameA creates the file as well as naming it, so it is
  // refused like the other creating calls.
  char name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA(dir().c_str(), "KVW", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_FALSE(std::filesystem::exists(path("new")));
  EXPECT_FALSE(std::filesystem::exists(path("folder")));

  // An entry already created is written and expanded to its end: stopping
  // between its steps would leave a raw copy that removal does not know.
  HFILE file = _lopen(existing.c_str(), OF_WRITE | OF_SHARE_EXCLUSIVE);
  ASSERT_NE(file, HFILE_ERROR);
  // Opening for writing does not truncate, so only the first five bytes change: "SZDD? no, plain"
  // becomes "plain no, plain", still 15 bytes.
  EXPECT_EQ(_lwrite(file, "plain", 5), 5u);
  EXPECT_EQ(_lclose(file), 0);
  OFSTRUCT ofs{};
  ofs.cBytes = sizeof ofs;
  INT source = LZOpenFileA(existing.data(), &ofs, OF_SHARE_DENY_WRITE);
  std::string final_path = path("final");
  // This creates a new file while termination is requested and must still work, unlike _lcreat
  // above, because it is the expanding step of an entry already begun.
  INT dest = LZOpenFileA(final_path.data(), &ofs, OF_CREATE | OF_SHARE_EXCLUSIVE);
  ASSERT_GE(source, 0);
  ASSERT_GE(dest, 0);
  EXPECT_EQ(LZCopy(source, dest), 15);
  LZClose(dest);
  LZClose(source);
  EXPECT_EQ(kernel_test::read_bytes(final_path), kernel_test::bytes_of("plain no, plain"));
  EXPECT_TRUE(DeleteFileA(existing.c_str()));

  platform::clear_termination_for_testing();
  // The same path that was refused now succeeds, so the refusal depends on the current flag and
  // leaves nothing behind.
  HFILE again = _lcreat(path("new").c_str(), 0);
  EXPECT_NE(again, HFILE_ERROR);
  _lclose(again);
}

}  // namespace

// An exception that escapes WinMain ends the program with its message and
// SIGABRT (so a core dump or a crash reporter still sees it).
TEST(StartUp, AnEscapingExceptionIsNamedAndTheProgramAborts) {
  // Run as a child because the abort would otherwise take the test program down with it.
  quorin::test::ChildResult ran = quorin::test::run_child({KERNEL_RESOURCE_PROBE, "--throw"});
  ASSERT_FALSE(ran.timed_out);
  ASSERT_TRUE(WIFSIGNALED(ran.wait_status)) << ran.wait_status;
  EXPECT_EQ(WTERMSIG(ran.wait_status), SIGABRT);
  EXPECT_EQ(ran.err, "kernel_resource_probe: terminated: the probe was asked to throw\n");
}
