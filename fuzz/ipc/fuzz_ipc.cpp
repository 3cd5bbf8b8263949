// libFuzzer target for what reaches a process from other processes of its user:
// datagrams on its message socket and the window entries in the per-user
// directory. The process has one window; the input is sent to its own socket
// (from a socket of this process, so the sender is the same user) and read by
// the layer's drain, or written as another process's window entry and read by
// FindWindowA's lookup.
//
// Input: the first byte's top bit chooses. Clear: up to 16 datagrams, each a
// kind byte and then
//   kind % 2 == 0: a length byte and that many raw bytes;
//   kind % 2 == 1: a 40-byte post record whose target field is then rewritten
//                  by a selector byte: this window, another serial of this
//                  process, or left as given (another process).
// kind & 2 attaches a descriptor (SCM_RIGHTS), which must be refused and closed.
// The handle of this run's window differs from run to run, so inputs name it
// by the selector rather than by value, and a saved corpus replays anywhere.
// Set: the rest is the contents of an entry file of a process that is not
// running, with a fixed pid in its name.
//
// Invariants: the messages queued are a subsequence, in order, of the
// well-formed records sent to this window, and every one of those with a
// private number (WM_USER and above) is queued; no descriptor is left open;
// an entry accepted agrees with its bytes and its name; the lookup never
// returns a window of a process that does not run.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ipc/ipc_internal.h"
#include "private_dir.h"
#include "posix/io.h"
#include "posix/open_at.h"

using namespace platform::ipc;

namespace {

HWND g_window = nullptr;
UserDir g_dir;
sockaddr_un g_addr;
socklen_t g_addr_len = 0;
int g_sender = -1;
int g_null_fd = -1;

// No process runs with this pid (above the kernel's largest, 2^22).
constexpr pid_t kAbsentPid = 0x7ffffff0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "ipc fuzz: %s\n", what);
    std::abort();
  }
}

size_t open_descriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool empty() const { return m_pos >= m_size; }
  uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  std::vector<uint8_t> take(size_t n) {
    n = std::min(n, m_size - m_pos);
    std::vector<uint8_t> out(m_data + m_pos, m_data + m_pos + n);
    m_pos += n;
    return out;
  }
  std::vector<uint8_t> rest() { return take(m_size - m_pos); }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

void take_messages(std::vector<MSG>& got) {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) got.push_back(msg);
}

void send_datagram(const std::vector<uint8_t>& bytes, bool with_fd, std::vector<MSG>& got) {
  iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  msghdr mh{};
  mh.msg_name = &g_addr;
  mh.msg_namelen = g_addr_len;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
  if (with_fd) {
    mh.msg_control = control;
    mh.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &g_null_fd, sizeof(int));
  }
  // The receiving queue holds a few datagrams only: when it is full, what has
  // arrived is taken in first, as the message loop would.
  for (;;) {
    ssize_t n = sendmsg(g_sender, &mh, MSG_DONTWAIT);
    if (n >= 0) {
      check(n == (ssize_t)bytes.size(), "a datagram was sent in part");
      return;
    }
    check(errno == EAGAIN, "sendmsg to this process's socket");
    take_messages(got);
  }
}

void run_datagrams(Input& in) {
  std::vector<PostRecord> to_us;  // well-formed records for this window, in order
  std::vector<MSG> got;           // what the queue gave, in order
  for (int n = 0; n < 16 && !in.empty(); ++n) {
    const uint8_t kind = in.byte();
    const bool with_fd = (kind & 2) != 0;
    std::vector<uint8_t> bytes;
    if (kind % 2 == 0) {
      bytes = in.take(in.byte());
    } else {
      bytes = in.take(sizeof(PostRecord));
      bytes.resize(sizeof(PostRecord));
      const uint8_t selector = in.byte();
      uint64_t target;
      std::memcpy(&target, bytes.data() + offsetof(PostRecord, target), sizeof(target));
      if (selector % 3 == 0) target = (uint64_t)(uintptr_t)g_window;
      if (selector % 3 == 1) target = ((uint64_t)(uint32_t)getpid() << 32) | (uint32_t)target;
      std::memcpy(bytes.data() + offsetof(PostRecord, target), &target, sizeof(target));
    }
    send_datagram(bytes, with_fd, got);
    PostRecord record;
    if (!with_fd && decode_post_record(bytes.data(), bytes.size(), &record) &&
        record.target == (uint64_t)(uintptr_t)g_window)
      to_us.push_back(record);
  }

  take_messages(got);
  size_t next = 0;
  for (const MSG& m : got) {
    check(m.hwnd == g_window, "a message for another window was queued");
    // Records that were not queued may only be ones the layer is free to drop.
    while (next < to_us.size() && !(to_us[next].message == m.message && to_us[next].wparam == (uint64_t)m.wParam &&
                                    to_us[next].lparam == (uint64_t)(int64_t)m.lParam)) {
      check(to_us[next].message < WM_USER, "a private message sent to the window was not queued");
      ++next;
    }
    check(next < to_us.size(), "a message was queued that no well-formed record carried");
    ++next;
  }
  for (; next < to_us.size(); ++next)
    check(to_us[next].message < WM_USER, "a private message sent to the window was not queued");
}

void run_entry(Input& in) {
  const uint32_t serial = in.byte();
  const HWND named = (HWND)((((uintptr_t)(uint32_t)kAbsentPid) << 32) | serial);
  const std::string name = entry_name(named);
  const std::vector<uint8_t> bytes = in.rest();
  posix::UniqueFd fd = posix::open_at(g_dir.fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  check(fd && posix::write_exact(fd.get(), bytes.data(), bytes.size()), "writing the entry file");
  fd.reset();

  ino_t ino = 0;
  std::optional<WindowEntry> entry = read_entry(g_dir.fd.get(), name.c_str(), &ino);
  if (entry) {
    EntryHeader header;
    check(bytes.size() >= sizeof(header), "an entry shorter than its header was accepted");
    std::memcpy(&header, bytes.data(), sizeof(header));
    check(entry->hwnd == named && header.hwnd == (uint64_t)(uintptr_t)named, "an entry disagrees with its name");
    check(bytes.size() == sizeof(header) + header.class_len + header.title_len &&
              entry->class_name.size() == header.class_len && entry->title.size() == header.title_len &&
              std::memcmp(entry->class_name.data(), bytes.data() + sizeof(header), header.class_len) == 0 &&
              std::memcmp(entry->title.data(), bytes.data() + sizeof(header) + header.class_len, header.title_len) == 0,
          "an accepted entry's texts are not its bytes");
    // Its process does not run: the lookup passes over it, whatever it names.
    check(find_remote_window(entry->class_name.c_str(), entry->title.c_str()) == nullptr,
          "a window of a process that does not run was found");
  }
  check(find_remote_window(nullptr, nullptr) == nullptr, "a window of a process that does not run was found");
  unlinkat(g_dir.fd.get(), name.c_str(), 0);
}

}  // namespace

// The per-user directory goes to a private folder; this process's one window
// keeps its socket bound for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz_support::make_private_dir("ipc");
  setenv("TMPDIR", dir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  g_window = CreateWindowExA(0, "Static", "fuzzed", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleA(nullptr),
                             nullptr);
  check(g_window != nullptr && socket_fd() >= 0, "the window and its socket");
  g_dir = open_user_dir(DirMode::OpenExisting);
  check(g_dir.fd.valid(), "the per-user directory");
  check(socket_address(g_dir, socket_name(getpid()), &g_addr, &g_addr_len), "the socket's address");
  g_sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  g_null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  check(g_sender >= 0 && g_null_fd >= 0, "the sending socket");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t descriptors = open_descriptors();
  Input in(data, size);
  if (size > 0 && (data[0] & 0x80)) {
    in.byte();
    run_entry(in);
  } else {
    run_datagrams(in);
  }
  check(open_descriptors() == descriptors, "a descriptor was left open");
  return 0;
}
