// old-kernel PROGRAM [ARG...]: runs PROGRAM as on a kernel from before
// execveat (3.19), pidfd_open (5.3) and close_range (5.9): a seccomp filter,
// inherited by everything PROGRAM starts, fails those three calls with
// ENOSYS, which is what such a kernel answers.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "old-kernel knows x86_64 and aarch64 only"
#endif

// The numbers are the same on both architectures' generic tables except
// execveat, so they come from this build's own headers.
constexpr unsigned kRefused[] = {__NR_execveat, 434 /* pidfd_open */, 436 /* close_range */};

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: old-kernel PROGRAM [ARG...]\n");
    return 2;
  }
  constexpr unsigned kCount = sizeof kRefused / sizeof kRefused[0];
  sock_filter program[4 + 2 * kCount + 1];
  unsigned n = 0;
  program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0);
  program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);  // another ABI: not ours to judge
  program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  for (unsigned call : kRefused) {
    program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1);
    program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
  }
  program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog filter = {static_cast<unsigned short>(n), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    fprintf(stderr, "old-kernel: cannot install the filter: %s\n", strerror(errno));
    return 126;
  }
  // Proof that the filter holds before anything depends on it.
  if (syscall(434, getpid(), 0) != -1 || errno != ENOSYS) {
    fprintf(stderr, "old-kernel: pidfd_open is not refused\n");
    return 126;
  }
  execvp(argv[1], argv + 1);
  fprintf(stderr, "old-kernel: cannot run %s: %s\n", argv[1], strerror(errno));
  return 127;
}
