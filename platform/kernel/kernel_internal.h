// The kernel family's own pieces, shared by its files (and white-box tests):
// file sharing on flock(2) and the handle range of LZ32. What the rest of the
// layer may use is in kernel/services.h.
#pragma once

#include <string>

#include <sys/types.h>

#include "kernel/services.h"
#include "kernel/unique_fd.h"

namespace platform {

// How an open file is shared with other opens, mapped onto flock(2): Exclusive
// is LOCK_EX, Shared LOCK_SH, None no lock. Locks are advisory: they bind only
// the layer's own opens (and other flock users).
enum class ShareLock { None, Shared, Exclusive };

enum class Truncate { No, Yes };

// open(2) with O_CLOEXEC added, then the share lock (without blocking), then
// truncation. Truncating only after the lock means a conflicting open never
// empties a file somebody else holds (without a lock of its own, truncation
// still waits for no exclusive holder). Directories are refused (EISDIR).
// Returns the descriptor, or -errno (EWOULDBLOCK: the lock conflicts).
int open_shared(const std::string& path, int flags, mode_t mode, ShareLock lock, Truncate truncate);

// The share lock that Windows' sharing rules need for an open with this
// access that lets others read/write as given.
ShareLock share_lock_for(bool wants_write, bool others_may_read, bool others_may_write);

// The HFILE of the _l* family is the file's descriptor. LZ32 handles start at
// this value, so descriptors are kept below it and the two never collide.
inline constexpr int kLzHandleBase = 0x40000000;

}  // namespace platform
