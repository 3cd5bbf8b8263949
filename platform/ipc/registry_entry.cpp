// Names in the per-user directory and the entry file of one registered window.
// Readers trust nothing in a file beyond what they check: its owner, its size
// and that its contents agree with its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ipc_internal.h"
#include "posix/io.h"
#include "posix/open_at.h"

namespace platform::ipc {
namespace {

constexpr char kEntryMagic[8] = {'Q', 'S', 'F', 'X', 'W', 'I', 'N', '\0'};

uint32_t serial_of(HWND hwnd) { return (uint32_t)((uintptr_t)hwnd & 0xffffffffu); }

// The pid passes through uint32_t before widening, so no sign bits spill into the upper half; pid
// 5 with serial 7 gives 0x500000007, which owner_pid and serial_of split back into 5 and 7.
HWND make_hwnd(pid_t pid, uint32_t serial) { return (HWND)((((uintptr_t)(uint32_t)pid) << 32) | serial); }

// Parses decimal digits from `*p` up to a byte that is not a digit. No sign,
// no leading zero (so each number has one spelling and one file name).
bool parse_number(const char** p, uint64_t max, uint64_t* out) {
  const char* s = *p;
  if (*s < '0' || *s > '9' || (*s == '0' && s[1] >= '0' && s[1] <= '9')) return false;
  uint64_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 + (uint64_t)(*s - '0');
    // Checking after every digit keeps value at or below max before the next multiplication, so 64
    // bits cannot overflow with the 32-bit limits used here. With max 4294967295, the text
    // 4294967296 fails on its last digit.
    if (value > max) return false;
  }
  *p = s;
  *out = value;
  return true;
}

// Limits the number to what a positive pid_t holds and refuses 0, so a parsed name cannot yield a
// zero or negative pid.
bool parse_pid(const char** p, pid_t* pid) {
  uint64_t value;
  if (!parse_number(p, 0x7fffffff, &value) || value == 0) return false;
  *pid = (pid_t)value;
  return true;
}

// On failure *p and *pid may already have been changed, so callers must discard both when this
// returns false.
bool parse_pid_serial(const char** p, pid_t* pid, uint32_t* serial) {
  uint64_t value;
  if (!parse_pid(p, pid) || **p != '-') return false;
  ++*p;
  if (!parse_number(p, 0xffffffffu, &value)) return false;
  *serial = (uint32_t)value;
  return true;
}

}  // namespace

std::string socket_name(pid_t pid) { return std::to_string(pid) + ".sock"; }

std::string entry_name(HWND hwnd) {
  return std::to_string(owner_pid(hwnd)) + "-" + std::to_string(serial_of(hwnd)) + ".win";
}

std::string temp_entry_name(HWND hwnd) {
  return "." + std::to_string(owner_pid(hwnd)) + "-" + std::to_string(serial_of(hwnd)) + ".tmp";
}

std::optional<HWND> parse_entry_name(const char* name) {
  pid_t pid;
  uint32_t serial;
  // The parser leaves name at the first unread byte, so comparing the rest with the suffix makes
  // the whole name count: 5-7.win is accepted, 5-7.win.bak is not.
  if (!parse_pid_serial(&name, &pid, &serial) || strcmp(name, ".win") != 0) return std::nullopt;
  return make_hwnd(pid, serial);
}

std::optional<pid_t> parse_socket_name(const char* name) {
  pid_t pid;
  if (!parse_pid(&name, &pid) || strcmp(name, ".sock") != 0) return std::nullopt;
  return pid;
}

std::optional<pid_t> parse_temp_entry_name(const char* name) {
  pid_t pid;
  uint32_t serial;
  // An empty name stops at the first test, before the advanced pointer is read.
  if (*name++ != '.' || !parse_pid_serial(&name, &pid, &serial) || strcmp(name, ".tmp") != 0) return std::nullopt;
  return pid;
}

bool socket_address(const UserDir& dir, const std::string& name, sockaddr_un* addr, socklen_t* len) {
  memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::string path = dir.path + "/" + name;
  // This form resolves through the open descriptor, so dir.fd must stay open until the caller has
  // bound or connected. The >= in both tests reserves a byte for the terminating NUL.
  if (path.size() >= sizeof(addr->sun_path)) path = "/proc/self/fd/" + std::to_string(dir.fd.get()) + "/" + name;
  if (path.size() >= sizeof(addr->sun_path)) return false;
  memcpy(addr->sun_path, path.data(), path.size());
  *len = (socklen_t)(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

int write_entry(int dirfd, const WindowEntry& entry) {
  // The same limits that read_entry enforces, so no entry is written that a reader would refuse
  // for its text lengths.
  if (entry.class_name.size() > kMaxEntryText || entry.title.size() > kMaxEntryText) return ENAMETOOLONG;
  EntryHeader header{};
  memcpy(header.magic, kEntryMagic, sizeof(header.magic));
  header.version = kEntryVersion;
  header.class_len = (uint32_t)entry.class_name.size();
  header.title_len = (uint32_t)entry.title.size();
  header.hwnd = (uint64_t)(uintptr_t)entry.hwnd;
  header.created_ns = entry.created_ns;

  std::vector<char> bytes(sizeof(header) + entry.class_name.size() + entry.title.size());
  memcpy(bytes.data(), &header, sizeof(header));
  memcpy(bytes.data() + sizeof(header), entry.class_name.data(), entry.class_name.size());
  memcpy(bytes.data() + sizeof(header) + entry.class_name.size(), entry.title.data(), entry.title.size());

  const std::string temp = temp_entry_name(entry.hwnd);
  // The temporary name is fixed per window, so O_TRUNC clears whatever an interrupted write left
  // under it.
  posix::UniqueFd fd = posix::open_at(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (!fd) return errno;
  size_t done = 0;
  int err = posix::write_full(fd.get(), bytes.data(), bytes.size(), &done);
  // A failed close counts as a failed write, but an earlier write error is kept as the one to
  // report.
  if (!fd.close() && err == 0) err = errno;
  // The rename happens only after a complete write and close, so a failure up to here leaves any
  // earlier entry of this window in place.
  if (err == 0 && renameat(dirfd, temp.c_str(), dirfd, entry_name(entry.hwnd).c_str()) != 0) err = errno;
  if (err != 0) unlinkat(dirfd, temp.c_str(), 0);
  return err;
}

std::optional<WindowEntry> read_entry(int dirfd, const char* name, ino_t* ino) {
  std::optional<HWND> named = parse_entry_name(name);
  if (!named) return std::nullopt;
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the S_ISREG test
  // below then rejects it.
  posix::UniqueFd fd = posix::open_at(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return std::nullopt;
  struct stat st;
  EntryHeader header;
  std::vector<char> text;
  // The checks use the opened descriptor, not the name, so they describe the very file that is
  // read. The upper size bound also caps the buffer: 40 + 2 * 32768 = 65576 bytes, plus one.
  bool ok = fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            (size_t)st.st_size >= sizeof(header) && (size_t)st.st_size <= sizeof(header) + 2 * kMaxEntryText;
  size_t done = 0;
  if (ok) {
    // One read of the whole file plus a byte: a file that grew meanwhile is
    // caught by the length check below instead of being half read.
    std::vector<char> bytes((size_t)st.st_size + 1);
    ok = posix::read_full(fd.get(), bytes.data(), bytes.size(), &done) == 0 && done == (size_t)st.st_size;
    if (ok) {
      memcpy(&header, bytes.data(), sizeof(header));
      // The two lengths must account for every byte: a class of 6 and a title of 5 need a file of
      // exactly 51. Comparing the handle with the one in the name rejects an entry stored under
      // another window's name.
      ok = memcmp(header.magic, kEntryMagic, sizeof(kEntryMagic)) == 0 && header.version == kEntryVersion &&
           header.reserved == 0 && header.class_len <= kMaxEntryText && header.title_len <= kMaxEntryText &&
           done == sizeof(header) + header.class_len + header.title_len && header.hwnd == (uint64_t)(uintptr_t)*named;
      if (ok) text.assign(bytes.begin() + sizeof(header), bytes.begin() + (ptrdiff_t)done);
    }
  }
  fd.reset();
  // Past this return the header is filled and text holds exactly class_len + title_len bytes,
  // which the assignments below rely on.
  if (!ok) return std::nullopt;
  if (ino != nullptr) *ino = st.st_ino;
  WindowEntry entry;
  entry.hwnd = *named;
  entry.created_ns = header.created_ns;
  entry.class_name.assign(text.data(), header.class_len);
  entry.title.assign(text.data() + header.class_len, header.title_len);
  return entry;
}

void remove_if_same(int dirfd, const char* name, ino_t ino) {
  struct stat st;
  // An entry replaced through write_entry's rename is a different file, so an inode mismatch
  // leaves the newer entry alone; a name that is already gone is ignored.
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == ino) unlinkat(dirfd, name, 0);
}

}  // namespace platform::ipc
