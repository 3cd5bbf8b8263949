/*
 * Expands one compressed entry from memory into a descriptor, or only checks it. expand_entry
 * picks the decoder by the leading magic: zstd decodes straight from the span, while SZDD goes
 * through an anonymous file. Both parse the header before decoding and say in their errors how far
 * decoding got. Output written before a failure is not taken back here, so the caller has to
 * discard it.
 */
#include "inspect/entry_expansion.h"

#include "posix/io.h"
#include "posix/open_at.h"
#include "posix/unique_fd.h"
#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace inspect {

using posix::UniqueFd;

int anonymous_file(const char* name) {
  const long fd = ::syscall(SYS_memfd_create, name, MFD_CLOEXEC);
  // Only a kernel without the call leads to the fallback; other failures, such as too many open
  // files, return -1 with errno intact.
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  const char* tmp = std::getenv("TMPDIR");
  // O_TMPFILE takes a folder, not a file name. An empty TMPDIR counts as unset.
  return ::open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

Result<uint64_t> expand_zstd_entry(std::span<const uint8_t> entry, int out_fd) {
  zstd_entry::Header header;
  if (const zstd_entry::Status status = zstd_entry::parse_header(entry, header); status != zstd_entry::Status::Ok)
    return fail(std::string("zstd: ") + zstd_entry::status_text(status));
  // sink owns a descriptor only when checking; the caller's out_fd is used but not closed.
  posix::UniqueFd sink(out_fd < 0 ? posix::open_at(AT_FDCWD, "/dev/null", O_WRONLY) : posix::UniqueFd());
  if (out_fd < 0 && !sink) return fail("/dev/null: " + errno_text(errno));
  uint64_t written = 0;
  const zstd_entry::Status status = zstd_entry::decode_to_fd(entry, out_fd < 0 ? sink.get() : out_fd, &written);
  // Handled apart because the cause is in errno, not in the stream.
  if (status == zstd_entry::Status::WriteError) return fail("zstd: " + errno_text(errno));
  if (status != zstd_entry::Status::Ok)
    return fail(std::string("zstd: ") + zstd_entry::status_text(status) + " (expanded " + std::to_string(written) +
                " of " + std::to_string(header.content_size) + " bytes)");
  return written;
}

Result<uint64_t> expand_entry(std::span<const uint8_t> entry, int out_fd) {
  if (zstd_entry::has_magic(entry)) return expand_zstd_entry(entry, out_fd);
  szdd::Header header;
  if (const szdd::Status status = szdd::parse_header(entry, header); status != szdd::Status::Ok)
    return fail(std::string("SZDD: ") + szdd::status_text(status));

  // The streaming decoder reads a descriptor to its end, so the entry's
  // bytes, and only those, are put in an anonymous in-memory file.
  UniqueFd source(anonymous_file("quorin-entry"));
  if (!source) return fail("an anonymous file: " + errno_text(errno));
  if (!posix::write_exact(source.get(), entry.data(), entry.size())) return fail("memfd: " + errno_text(errno));
  // Writing left the position at the end, where the decoder would find nothing to read.
  if (::lseek(source.get(), 0, SEEK_SET) != 0) return fail("memfd: " + errno_text(errno));

  posix::UniqueFd sink(out_fd < 0 ? posix::open_at(AT_FDCWD, "/dev/null", O_WRONLY) : posix::UniqueFd());
  if (out_fd < 0 && !sink) return fail("/dev/null: " + errno_text(errno));
  uint64_t written = 0;
  const szdd::Status status = szdd::decode_fd(source.get(), out_fd < 0 ? sink.get() : out_fd, &written);
  if (status != szdd::Status::Ok)
    return fail(std::string("SZDD: ") + szdd::status_text(status) + " (expanded " + std::to_string(written) + " of " +
                std::to_string(header.expanded_length) + " bytes)");
  // A stream can decode without error and still differ in length from its header, so the two are
  // compared.
  if (written != header.expanded_length)
    return fail("SZDD: expanded to " + std::to_string(written) + " bytes, the header says " +
                std::to_string(header.expanded_length));
  return written;
}

}  // namespace inspect
