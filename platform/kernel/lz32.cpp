// LZ32 over the shared SZDD decoder: a source in SZDD form reads expanded,
// any other source is copied as it is, as LZ32 does. A source that starts
// with the zstd frame magic reads expanded too, under the same guarantees:
// the exact length its frame header records (a frame without one is refused)
// and memory bounded by a window of at most 128 MiB (larger ones are refused).
//
// Results: LZ handles are kLzHandleBase and up (never a descriptor, so never
// an HFILE of _lopen). Negative results:
//   LZERROR_BADINHANDLE (-1)  open failed (OFSTRUCT.nErrCode and the last
//                             error say why), or LZCopy's source is not an
//                             open LZ source
//   LZERROR_BADOUTHANDLE (-2) LZCopy's destination is not an open LZ destination
//   LZERROR_READ (-3)         the source could not be read, or its SZDD
//                             stream ends before its stated length
//   LZERROR_WRITE (-4)        the destination could not be written (disk full)
//   LZERROR_BADVALUE (-7)     an unsupported open style; an SZDD stream that
//                             is corrupt, longer than its stated length, or
//                             too long for LZCopy's LONG result
//   LZERROR_UNKNOWNALG (-8)   an SZDD header with a compression mode other than 'A'
//
// zstd frames: a frame cut short is LZERROR_READ; corrupt data, a wrong
// checksum, a length other than the recorded one, data after the frame, or a
// recorded length too long for LZCopy's result LZERROR_BADVALUE; a frame
// without its length, with a window over 128 MiB or needing a dictionary
// LZERROR_UNKNOWNALG.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "kernel_internal.h"
#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"
#include "posix/io.h"

namespace platform {
namespace {

enum class LzRole { ExpandingSource, ExpandingZstdSource, PlainSource, Destination };

struct LzFile {
  int fd = -1;
  LzRole role = LzRole::PlainSource;
};

std::mutex g_mutex;
std::map<INT, LzFile> g_files;
INT g_next = kLzHandleBase;

INT register_lz(LzFile file) {
  std::lock_guard lock(g_mutex);
  for (;;) {
    INT value = g_next;
    g_next = g_next == 0x7FFFFFFF ? kLzHandleBase : g_next + 1;
    if (g_files.emplace(value, file).second) return value;
  }
}

bool find_lz(INT handle, LzFile* out) {
  std::lock_guard lock(g_mutex);
  auto it = g_files.find(handle);
  if (it == g_files.end()) return false;
  *out = it->second;
  return true;
}

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

void fill_ofstruct(LPOFSTRUCT ofs, const std::string& path, DWORD error) {
  if (!ofs) return;
  ofs->cBytes = sizeof(OFSTRUCT);
  ofs->fFixedDisk = 1;
  ofs->nErrCode = static_cast<WORD>(error);
  ofs->Reserved1 = 0;
  ofs->Reserved2 = 0;
  // Cut to fit with its NUL; a longer path is still opened, only not recorded whole.
  size_t length = std::min(path.size(), sizeof ofs->szPathName - 1);
  memcpy(ofs->szPathName, path.data(), length);
  ofs->szPathName[length] = '\0';
}

// The SZDD status as an LZ32 result.
LONG lz_result(szdd::Status status) {
  switch (status) {
    case szdd::Status::Ok: return 0;
    case szdd::Status::UnsupportedMode: return LZERROR_UNKNOWNALG;
    case szdd::Status::Truncated:
    case szdd::Status::ReadError: return LZERROR_READ;
    case szdd::Status::WriteError:
    case szdd::Status::OutputTooSmall: return LZERROR_WRITE;
    case szdd::Status::NotSzdd:
    case szdd::Status::SizeMismatch: return LZERROR_BADVALUE;
  }
  return LZERROR_BADVALUE;
}

LONG copy_plain(int in_fd, int out_fd, uint64_t* written) {
  std::vector<char> buffer(64 * 1024);
  *written = 0;
  for (;;) {
    size_t got = 0, done = 0;
    if (posix::read_full(in_fd, buffer.data(), buffer.size(), &got) != 0) return LZERROR_READ;
    if (got == 0) return 0;
    if (posix::write_full(out_fd, buffer.data(), got, &done) != 0) return LZERROR_WRITE;
    *written += done;
  }
}

LONG expand(int in_fd, int out_fd, uint64_t* written) {
  // The header is read apart so that the length the decoder produced can be
  // held against it: a stream that stops early is never a success.
  uint8_t head[szdd::kHeaderSize];
  ssize_t got = pread(in_fd, head, sizeof head, 0);
  szdd::Header header;
  if (got < 0) return LZERROR_READ;
  szdd::Status parsed = szdd::parse_header(std::span<const uint8_t>(head, static_cast<size_t>(got)), header);
  if (parsed != szdd::Status::Ok) return parsed == szdd::Status::Truncated ? LZERROR_READ : lz_result(parsed);
  *written = 0;
  if (LONG result = lz_result(szdd::decode_fd(in_fd, out_fd, written)); result < 0) return result;
  if (*written < header.expanded_length) return LZERROR_READ;
  if (*written > header.expanded_length) return LZERROR_BADVALUE;
  return 0;
}

// The zstd status as an LZ32 result.
LONG lz_result(zstd_entry::Status status) {
  using zstd_entry::Status;
  switch (status) {
    case Status::Ok: return 0;
    case Status::NoContentSize:
    case Status::WindowTooLarge:
    case Status::Unsupported: return LZERROR_UNKNOWNALG;
    case Status::Truncated:
    case Status::ReadError: return LZERROR_READ;
    case Status::WriteError: return LZERROR_WRITE;
    case Status::NotZstd:
    case Status::Corrupt:
    case Status::SizeMismatch: return LZERROR_BADVALUE;
  }
  return LZERROR_BADVALUE;
}

LONG expand_zstd(int in_fd, int out_fd, uint64_t* written) {
  // The header decides before anything is written: a length LZCopy could not
  // report is refused rather than expanded.
  uint8_t head[18];
  ssize_t got = pread(in_fd, head, sizeof head, 0);
  if (got < 0) return LZERROR_READ;
  zstd_entry::Header header;
  zstd_entry::Status parsed =
      zstd_entry::parse_header(std::span<const uint8_t>(head, static_cast<size_t>(got)), header);
  if (parsed != zstd_entry::Status::Ok) return lz_result(parsed);
  if (header.content_size > 0x7FFFFFFFu) return LZERROR_BADVALUE;
  *written = 0;
  if (LONG result = lz_result(zstd_entry::decode_fd(in_fd, out_fd, written)); result < 0) return result;
  return *written == header.content_size ? 0 : LZERROR_BADVALUE;
}

}  // namespace
}  // namespace platform

INT LZOpenFileA(LPSTR lpFileName, LPOFSTRUCT lpReOpenBuf, WORD wStyle) {
  using platform::LzFile;
  using platform::LzRole;
  std::string path = platform::absolute_path(platform::posix_path(lpFileName));
  std::optional<platform::OpenStyle> style = platform::decode_open_style(wStyle, OF_CREATE);
  bool create = (wStyle & OF_CREATE) != 0;
  if (!lpFileName || !style) {
    SetLastError(ERROR_INVALID_PARAMETER);
    platform::fill_ofstruct(lpReOpenBuf, path, ERROR_INVALID_PARAMETER);
    return lpFileName ? LZERROR_BADVALUE : LZERROR_BADINHANDLE;
  }
  bool destination = create || style->access != OF_READ;
  int flags = destination ? (O_RDWR | (create ? O_CREAT : 0)) : O_RDONLY;
  int fd = platform::open_shared(path, flags, 0644, style->lock(destination),
                                 create ? platform::Truncate::Yes : platform::Truncate::No);
  if (fd < 0) {
    DWORD error = fd == -EWOULDBLOCK ? ERROR_SHARING_VIOLATION : platform::win32_error_from_errno(-fd);
    SetLastError(error);
    platform::fill_ofstruct(lpReOpenBuf, path, error);
    return LZERROR_BADINHANDLE;
  }
  LzFile file;
  file.fd = fd;
  if (destination) {
    file.role = LzRole::Destination;
  } else {
    uint8_t head[szdd::kHeaderSize];
    ssize_t got = pread(fd, head, sizeof head, 0);
    std::span<const uint8_t> start(head, got > 0 ? static_cast<size_t>(got) : 0);
    file.role = szdd::has_signature(start)     ? LzRole::ExpandingSource
                : zstd_entry::has_magic(start) ? LzRole::ExpandingZstdSource
                                               : LzRole::PlainSource;
  }
  platform::fill_ofstruct(lpReOpenBuf, path, ERROR_SUCCESS);
  return platform::register_lz(file);
}

LONG LZCopy(INT hfSource, INT hfDest) {
  using platform::LzRole;
  platform::LzFile source, dest;
  if (!platform::find_lz(hfSource, &source) || source.role == LzRole::Destination) return LZERROR_BADINHANDLE;
  if (!platform::find_lz(hfDest, &dest) || dest.role != LzRole::Destination) return LZERROR_BADOUTHANDLE;
  if (lseek(source.fd, 0, SEEK_SET) < 0) return LZERROR_READ;
  if (platform::file_fault(platform::FileCall::Expand, nullptr) != 0) return LZERROR_WRITE;
  uint64_t written = 0;
  LONG result = source.role == LzRole::ExpandingSource       ? platform::expand(source.fd, dest.fd, &written)
                : source.role == LzRole::ExpandingZstdSource ? platform::expand_zstd(source.fd, dest.fd, &written)
                                                             : platform::copy_plain(source.fd, dest.fd, &written);
  if (result < 0) return result;
  if (written > 0x7FFFFFFFu) return LZERROR_BADVALUE;
  return static_cast<LONG>(written);
}

void LZClose(INT hFile) {
  int fd = -1;
  {
    std::lock_guard lock(platform::g_mutex);
    auto it = platform::g_files.find(hFile);
    if (it == platform::g_files.end()) return;
    fd = it->second.fd;
    platform::g_files.erase(it);
  }
  close(fd);
}
