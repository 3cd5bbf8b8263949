#include "module_mapping.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kernel/module_file.h"
#include "kernel_internal.h"
#include "res/res_image.h"

namespace platform {
namespace {

constexpr size_t kReleasePiece = 8 << 20;

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::atomic<const ModuleMapping*> g_mapped{nullptr};

// Set only while load_module_image() runs, on the thread that runs it.
ImagePieceObserver g_observer = nullptr;
void* g_observer_context = nullptr;

}  // namespace

const ModuleMapping& module_mapping() {
  static const ModuleMapping* mapping = [] {
    auto* m = new ModuleMapping;
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      m->error = std::string("cannot open the running executable: ") + strerror(errno);
      return m;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
      m->error = "cannot size the running executable";
      close(fd);
      return m;
    }
    void* base = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) {
      m->error = std::string("cannot map the running executable: ") + strerror(errno);
      close(fd);
      return m;
    }
    // The descriptor stays open: writes of the payload's bytes copy from it.
    m->base = static_cast<const uint8_t*>(base);
    m->size = static_cast<size_t>(st.st_size);
    m->fd = fd;
    g_mapped.store(m);
    return m;
  }();
  return *mapping;
}

bool copy_from_module(int out_fd, const void* buffer, size_t size, size_t* done, int* error) {
  // Only a mapping that exists already: a write never maps the executable.
  const ModuleMapping* mapped = g_mapped.load();
  if (!mapped) return false;
  const ModuleMapping& m = *mapped;
  const auto* p = static_cast<const uint8_t*>(buffer);
  // Compared as offsets, so that no pointer past the mapping is formed.
  if (m.fd < 0 || size == 0 || p < m.base || static_cast<size_t>(p - m.base) > m.size ||
      size > m.size - static_cast<size_t>(p - m.base))
    return false;
  loff_t offset = static_cast<loff_t>(p - m.base);
  *done = 0;
  *error = 0;
  while (*done < size) {
    // The system call itself: glibc's wrapper carries the symbol version
    // GLIBC_2.27, which would keep the stub from loading on older C
    // libraries; a kernel without the call answers ENOSYS, handled below.
    const ssize_t n = ::syscall(SYS_copy_file_range, m.fd, &offset, out_fd, nullptr, size - *done, 0u);
    if (n > 0) {
      *done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int why = n < 0 ? errno : 0;
    // Files the kernel cannot copy between (another file system on older
    // kernels, a special file, no such call): written the ordinary way.
    if (why == EXDEV || why == EINVAL || why == ENOSYS || why == EOPNOTSUPP || why == EBADF || n == 0) {
      if (*done == 0) return false;
      size_t more = 0;
      *error = write_full(out_fd, p + *done, size - *done, &more);
      *done += more;
      return true;
    }
    *error = why;
    return true;
  }
  return true;
}

uint32_t checksum_and_release(std::span<const uint8_t> bytes) {
  uint32_t crc = 0;
  for (size_t at = 0; at < bytes.size(); at += kReleasePiece) {
    const auto piece = bytes.subspan(at, std::min(kReleasePiece, bytes.size() - at));
    crc = res::crc32(piece, crc);
    if (g_observer) g_observer(g_observer_context, piece);
    release_module_pages(piece.data(), piece.size());
  }
  return crc;
}

std::span<const uint8_t> module_file(std::string* error) {
  const ModuleMapping& m = module_mapping();
  if (!m.base && error) *error = m.error;
  return m.base ? std::span<const uint8_t>(m.base, m.size) : std::span<const uint8_t>();
}

std::string load_module_image(ImagePieceObserver observer, void* context) {
  g_observer = observer;
  g_observer_context = context;
  std::string error = module_image_error();
  g_observer = nullptr;
  g_observer_context = nullptr;
  return error;
}

void release_module_pages(const void* buffer, size_t size) {
  const ModuleMapping* mapped = g_mapped.load();
  if (!mapped) return;
  const ModuleMapping& m = *mapped;
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (!m.base || p < m.base || static_cast<size_t>(p - m.base) > m.size ||
      size > m.size - static_cast<size_t>(p - m.base))
    return;
  // Only whole pages inside the range: a page shared with bytes still to be
  // read stays mapped.
  const size_t page = page_size();
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace platform
