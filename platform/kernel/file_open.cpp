// What every file call shares: Win32 paths on Linux and opening with a share
// lock.
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel_internal.h"

namespace platform {

std::string posix_path(const char* win32_path) {
  std::string path = win32_path ? win32_path : "";
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

ShareLock share_lock_for(bool wants_write, bool others_may_read, bool others_may_write) {
  if (others_may_read && others_may_write) return ShareLock::None;
  // Denying readers needs the exclusive lock; so does a writer that denies
  // other writers, because readers that deny writing hold the shared one.
  if (!others_may_read || wants_write) return ShareLock::Exclusive;
  return ShareLock::Shared;
}

std::optional<OpenStyle> decode_open_style(unsigned style, unsigned other_bits) {
  OpenStyle decoded;
  decoded.access = static_cast<int>(style & 0x3);
  decoded.share = static_cast<int>(style & 0x70);
  if (decoded.access == 0x3 || decoded.share > OF_SHARE_DENY_NONE || (style & ~(0x73u | other_bits)) != 0)
    return std::nullopt;
  return decoded;
}

ShareLock OpenStyle::lock(bool writes) const {
  if (share == OF_SHARE_EXCLUSIVE) return share_lock_for(writes, false, false);
  if (share == OF_SHARE_DENY_WRITE) return share_lock_for(writes, true, false);
  if (share == OF_SHARE_DENY_READ) return share_lock_for(writes, false, true);
  return ShareLock::None;
}

int open_shared(const std::string& path, int flags, mode_t mode, ShareLock lock, Truncate truncate) {
  int opened = open_resolved(path, flags & ~O_TRUNC, mode);
  if (opened < 0) return opened;
  posix::UniqueFd owned(opened);
  const int fd = owned.get();
  auto fail = [](int err) { return -err; };
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  // LZ32 handles take the values from kLzHandleBase up.
  if (fd >= kLzHandleBase) return fail(EMFILE);
  bool truncates = truncate == Truncate::Yes && S_ISREG(st.st_mode);  // devices such as /dev/null need not be
  if (lock != ShareLock::None) {
    int operation = (lock == ShareLock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (flock(fd, operation) != 0) return fail(errno);
  } else if (truncates) {
    // Even an open that shares everything may not empty a file that another
    // open holds exclusively: a shared lock is taken for the truncation only.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) return fail(errno);
  }
  if (truncates && ftruncate(fd, 0) != 0) return fail(errno);
  if (lock == ShareLock::None && truncates) flock(fd, LOCK_UN);
  return owned.release();
}

}  // namespace platform
