// Pieces of the IPC family shared by its files and by its tests: the per-user
// directory, the registry entries in it and the datagram that carries a post.
//
// Layout of the directory (private to the user, mode 0700):
//
//   <pid>.sock            the datagram socket of process <pid>; posts to any
//                         window whose handle carries <pid> go here
//   <pid>-<serial>.win    one registered top-level window of process <pid>,
//                         the low 32 bits of its handle being <serial>
//   .<pid>-<serial>.tmp   an entry being written; renamed over the .win file
//                         so that readers see either the old or the new entry
//
// An entry file is binary, in host byte order (only processes of this machine
// read it): a 40-byte EntryHeader, then the class name and the title, neither
// NUL-terminated. A process binds its socket before it writes any entry and
// removes its entries before its socket, so an entry whose socket refuses
// connections is stale.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/ipc.h"
#include "posix/unique_fd.h"

namespace platform::ipc {

// ---- the per-user directory -------------------------------------------------
enum class DirMode { OpenExisting, CreateIfMissing };

struct UserDir {
  posix::UniqueFd fd;  // open O_DIRECTORY descriptor, or none
  std::string path;    // the directory's path (also set on failure)
  DWORD error = 0;     // when fd is -1: ERROR_ACCESS_DENIED for an untrusted
                       // directory, ERROR_FILE_NOT_FOUND when it does not exist
};

// The directory this user's processes meet in: $XDG_RUNTIME_DIR/quorin-sfx
// when XDG_RUNTIME_DIR is an absolute path to a directory of the effective
// user with no group or other permissions, else quorin-sfx-<euid> in $TMPDIR
// (absolute) or /tmp. Opened only when it is a real directory (no link) owned
// by the effective user with no group or other permission bits.
UserDir open_user_dir(DirMode mode);
std::string user_dir_path();

// ---- names ------------------------------------------------------------------
std::string socket_name(pid_t pid);
std::string entry_name(HWND hwnd);
std::string temp_entry_name(HWND hwnd);
// "<pid>-<serial>.win" -> hwnd; nullopt for any other name.
std::optional<HWND> parse_entry_name(const char* name);
// "<pid>.sock" or ".<pid>-<serial>.tmp" -> pid; nullopt for any other name.
std::optional<pid_t> parse_socket_name(const char* name);
std::optional<pid_t> parse_temp_entry_name(const char* name);

// The address of `name` inside the directory. When the full path does not fit
// in sun_path it goes through /proc/self/fd/<dirfd>, which names the same
// directory in a few bytes.
bool socket_address(const UserDir& dir, const std::string& name, sockaddr_un* addr, socklen_t* len);

// ---- registry entries -------------------------------------------------------
struct EntryHeader {
  char magic[8];     // "QSFXWIN\0"
  uint32_t version;  // kEntryVersion
  uint32_t class_len;
  uint32_t title_len;
  uint32_t reserved;  // 0
  uint64_t hwnd;
  uint64_t created_ns;  // CLOCK_REALTIME at first registration; newest is found first
};
static_assert(sizeof(EntryHeader) == 40, "EntryHeader is 40 bytes");

inline constexpr uint32_t kEntryVersion = 1;
// Names longer than this are not registered: a reader never has to hold more.
inline constexpr uint32_t kMaxEntryText = 32 * 1024;

struct WindowEntry {
  HWND hwnd = nullptr;
  uint64_t created_ns = 0;
  std::string class_name;
  std::string title;
};

// Writes the entry to a temporary file and renames it over <pid>-<serial>.win.
// Returns 0 or an errno value.
int write_entry(int dirfd, const WindowEntry& entry);
// Reads and validates an entry (a regular file of the effective user whose
// contents agree with its name). `ino` receives the file's inode, so that a
// caller removing a stale entry can check it still removes that file.
std::optional<WindowEntry> read_entry(int dirfd, const char* name, ino_t* ino);
// Removes `name` if it is still the file with inode `ino`.
void remove_if_same(int dirfd, const char* name, ino_t ino);

// ---- the posted-message datagram --------------------------------------------
struct PostRecord {
  uint32_t magic;    // kPostMagic
  uint32_t version;  // kPostVersion
  uint64_t target;   // the window handle
  uint32_t message;
  uint32_t reserved;  // 0
  uint64_t wparam;
  uint64_t lparam;  // two's complement of the signed LPARAM
};
static_assert(sizeof(PostRecord) == 40, "PostRecord is 40 bytes, no padding");

inline constexpr uint32_t kPostMagic = 0x50534651u;  // "QFSP" in memory order
inline constexpr uint32_t kPostVersion = 1;

PostRecord make_post_record(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// True when `bytes` is exactly one well-formed record.
bool decode_post_record(const void* bytes, size_t size, PostRecord* out);

// ---- the channel (tests) ----------------------------------------------------
// How long post_remote waits for room when the receiver's queue is full.
inline constexpr int kPostWaitMs = 1000;

}  // namespace platform::ipc
