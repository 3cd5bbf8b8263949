/*
 * Checks opening, creating and inspecting files relative to a folder descriptor, above all that a
 * path cannot leave that folder. One table of paths carries two expected results per row, and
 * check_beneath_cases runs it against a freshly built Tree, once with openat2 available and once
 * in a child process whose seccomp filter refuses that call. The other tests use the same Tree for
 * folder creation, for link inspection and for an open that a signal interrupts.
 */
#include "posix/open_at.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include "blocked_thread.h"
#include "temp_dir.h"

#ifndef SYS_openat2
// Older headers lack the constant; 437 is the call's number on both architectures named below.
#define SYS_openat2 437
#endif

namespace {

#if defined(__x86_64__)
// A system call number has a meaning only within one architecture, so the filter compares this
// value before it looks at the number.
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// Makes this process answer openat2 with `err`, as a kernel before 5.6
// (ENOSYS) or a container sandbox that does not know the call (EPERM) does.
bool refuse_openat2(int err) {
  // Jump operands count the instructions to skip when the comparison holds and when it does not. A
  // matching architecture skips the first ALLOW, and a foreign one runs into it. For openat2 the
  // second jump falls through to the ERRNO return, while other calls skip one instruction to the
  // last ALLOW. The error travels in the low bits that SECCOMP_RET_DATA masks.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  // Without no_new_privs an unprivileged process may not install a filter. An installed filter
  // cannot be taken off again, so this must run in a process that is about to end.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
    return false;
  // A kernel that handled this call would answer EINVAL for the size of 0, so getting `err` back
  // shows that the refusal is in force.
  return syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) == -1 && errno == err;
}

//   root/a/b/file, root/a/file_link -> b/file, root/dir_link -> a,
//   root/up_link -> .. (out of the tree)
struct Tree {
  // Declared before `root`, so the descriptor is closed before the folder object is destroyed.
  quorin::test::TempDir dir;
  posix::UniqueFd root;
  Tree() {
    std::filesystem::create_directories(dir / "a/b");
    FILE* f = std::fopen(dir.file("a/b/file").c_str(), "w");
    std::fputs("content", f);
    std::fclose(f);
    std::filesystem::create_symlink("b/file", dir / "a/file_link");
    std::filesystem::create_symlink("a", dir / "dir_link");
    std::filesystem::create_symlink("..", dir / "up_link");
    root.reset(open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
};

using posix::Links;

// One open and its two expected results. They differ only where links may be followed, since
// following them needs openat2.
struct BeneathCase {
  const char* path;
  int flags;
  Links links;
  int error;            // 0: opens
  int without_openat2;  // the error where the kernel lacks openat2
};

// "a/new" is opened with O_EXCL and succeeds only in a tree where it does not exist yet. The last
// rows keep two escapes apart: a link that leads out gives EXDEV when links are followed, but a
// literal ".." in the path is EINVAL in either mode.
const BeneathCase kBeneathCases[] = {
    {"a/b/file", O_RDONLY, Links::Refuse, 0, 0},
    {"a/b", O_RDONLY | O_DIRECTORY, Links::Refuse, 0, 0},
    {"", O_RDONLY | O_DIRECTORY, Links::Refuse, 0, 0},
    {"a/new", O_WRONLY | O_CREAT | O_EXCL, Links::Refuse, 0, 0},
    {"a/file_link", O_RDONLY, Links::Refuse, ELOOP, ELOOP},
    {"dir_link/b/file", O_RDONLY, Links::Refuse, ELOOP, ELOOP},
    {"up_link/x", O_RDONLY, Links::Refuse, ELOOP, ELOOP},
    {"a/missing/file", O_RDONLY, Links::Refuse, ENOENT, ENOENT},
    {"../x", O_RDONLY, Links::Refuse, EINVAL, EINVAL},
    {"a/../a/b/file", O_RDONLY, Links::Refuse, EINVAL, EINVAL},
    {"a/./b/file", O_RDONLY, Links::Refuse, EINVAL, EINVAL},
    {"a//b/file", O_RDONLY, Links::Refuse, EINVAL, EINVAL},
    {"a/b/", O_RDONLY, Links::Refuse, EINVAL, EINVAL},
    {"/etc/passwd", O_RDONLY, Links::Refuse, EINVAL, EINVAL},
    // Followed only while the resolution stays beneath, and only where the
    // kernel can tell.
    {"dir_link/b/file", O_RDONLY, Links::FollowBeneath, 0, ELOOP},
    {"a/file_link", O_RDONLY, Links::FollowBeneath, 0, ELOOP},
    {"up_link/x", O_RDONLY, Links::FollowBeneath, EXDEV, ELOOP},
    {"../x", O_RDONLY, Links::FollowBeneath, EINVAL, EINVAL},
};

// The mismatches of the table, one line each; "" when all cases hold.
std::string check_beneath_cases(bool has_openat2) {
  std::string mismatches;
  // Built anew for each run, because the table itself creates a file.
  Tree tree;
  for (const BeneathCase& c : kBeneathCases) {
    errno = 0;
    posix::UniqueFd fd = posix::open_beneath(tree.root.get(), c.path, c.flags, 0600, c.links);
    const int got = fd ? 0 : errno;
    const int wanted = has_openat2 ? c.error : c.without_openat2;
    // A failed open has no descriptor to inspect and counts as fine here, so it is judged by its
    // error alone.
    bool cloexec = !fd || (fcntl(fd.get(), F_GETFD) & FD_CLOEXEC) != 0;
    if (got != wanted || !cloexec)
      mismatches += std::string("'") + c.path + (c.links == Links::Refuse ? "'" : "' following links") + ": " +
                    std::strerror(got) + (cloexec ? "" : ", no FD_CLOEXEC") + " (wanted " +
                    (wanted ? std::strerror(wanted) : "an open") + ")\n";
  }
  return mismatches;
}

TEST(OpenBeneath, RefusesLinksAndEscapesWithOpenat2) { EXPECT_EQ(check_beneath_cases(true), ""); }

// Without openat2 the same table must hold, one component at a time.
TEST(OpenBeneath, FallsBackToOneComponentAtATime) {
  for (int err : {ENOSYS, EPERM}) {
    // The filter would stay with the whole test process, so the check runs in a child. Exit code 2
    // means no filter, 1 means mismatches; these go to stderr, which "^$" requires to be empty.
    EXPECT_EXIT(
        {
          if (!refuse_openat2(err)) {
            std::fputs("cannot install the seccomp filter\n", stderr);
            std::_Exit(2);
          }
          const std::string mismatches = check_beneath_cases(false);
          std::fputs(mismatches.c_str(), stderr);
          std::_Exit(mismatches.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$")
        << "openat2 answering " << std::strerror(err);
  }
}

TEST(MakeFolderAt, CreatesOrOpensAFolderButNeverALink) {
  Tree tree;
  bool created = false;
  posix::UniqueFd made = posix::make_folder_at(tree.root.get(), "fresh", 0700, &created);
  ASSERT_TRUE(made);
  EXPECT_TRUE(created);
  // `created` is still true from the first call, so the false below must come from this one.
  posix::UniqueFd again = posix::make_folder_at(tree.root.get(), "fresh", 0700, &created);
  EXPECT_TRUE(again);
  EXPECT_FALSE(created);
  EXPECT_FALSE(posix::make_folder_at(tree.root.get(), "dir_link", 0700, &created));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(posix::make_folder_at(tree.root.get(), "missing/x", 0700));
  EXPECT_EQ(errno, ENOENT);

  struct stat st {};
  EXPECT_EQ(posix::lstat_at(tree.root.get(), "dir_link", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself, not its target";
  // The error comes back as the return value, unlike in the calls above, which leave it in errno.
  EXPECT_EQ(posix::lstat_at(tree.root.get(), "none", &st), ENOENT);
}

// Opening a FIFO waits for its other end; a signal meanwhile must not fail it.
TEST(OpenAt, RetriesAnOpenThatASignalInterrupts) {
  quorin::test::InterruptingSignal signal;
  Tree tree;
  ASSERT_EQ(mkfifoat(tree.root.get(), "fifo", 0600), 0);
  std::promise<pid_t> opener_tid;
  auto opener = std::async(std::launch::async, [&] {
    opener_tid.set_value(gettid());
    posix::UniqueFd fd = posix::open_at(tree.root.get(), "fifo", O_RDONLY);
    return fd ? 0 : errno;
  });
  const pid_t tid = opener_tid.get_future().get();
  ASSERT_TRUE(quorin::test::wait_until_in_syscall(tid, SYS_openat));
  ASSERT_TRUE(signal.interrupt(tid));
  ASSERT_TRUE(quorin::test::wait_until_in_syscall(tid, SYS_openat)) << "the open must be taken up again";
  // The reader already waiting in its open lets this one succeed at once, and this one in turn
  // releases the reader.
  posix::UniqueFd writer = posix::open_at(tree.root.get(), "fifo", O_WRONLY);
  ASSERT_TRUE(writer);
  EXPECT_EQ(opener.get(), 0);
}

}  // namespace
