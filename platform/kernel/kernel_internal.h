// The kernel family's own pieces, shared by its files (and white-box tests):
// file sharing on flock(2) and the handle range of LZ32. What the rest of the
// layer may use is in the family's public headers, one per topic, which the
// family's own files see through this one.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "kernel/command_line.h"
#include "kernel/file_faults.h"
#include "kernel/handles.h"
#include "kernel/held_folder.h"
#include "kernel/last_error.h"
#include "kernel/module.h"
#include "kernel/paths.h"
#include "kernel/termination.h"
#include "posix/unique_fd.h"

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

// An OF_* style as _lopen and LZOpenFileA take it: the access in the low
// two bits (OF_READ, OF_WRITE, OF_READWRITE) and a sharing mode in 0x70.
struct OpenStyle {
  int access = OF_READ;
  int share = OF_SHARE_COMPAT;
  // The flock(2) lock the sharing mode asks for, for an open that writes
  // (`writes`) or only reads: OF_SHARE_EXCLUSIVE and OF_SHARE_DENY_READ take an
  // exclusive lock, OF_SHARE_DENY_WRITE a shared one (an exclusive one when
  // writing), OF_SHARE_DENY_NONE and compatibility mode none.
  ShareLock lock(bool writes) const;
};
// nullopt for an access of 3, an unknown sharing mode, or a bit set that is
// neither access, sharing nor one of `other_bits` (the caller's own flags).
std::optional<OpenStyle> decode_open_style(unsigned style, unsigned other_bits);

// The HFILE of the _l* family is the file's descriptor. LZ32 handles start at
// this value, so descriptors are kept below it and the two never collide.
inline constexpr int kLzHandleBase = 0x40000000;

}  // namespace platform
