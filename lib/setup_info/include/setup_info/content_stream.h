// The bytes of what setup installs, as the installer leaves them in its
// working folder: an entry stored as SZDD or as a zstd frame, or as it is;
// and the solid stream, one zstd or xz stream (or plain bytes) holding the tree's
// files one after the other, read front to back straight into place.
#pragma once

#include <lzma.h>
#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "posix/unique_fd.h"

namespace setup {

// The largest zstd window setup accepts (2^27 = 128 MiB, what long-distance
// matching uses); a frame that asks for more is refused, not allocated.
inline constexpr int kMaxZstdWindowLog = 27;
// The most memory an xz stream may ask of its decoder: xz -9's 64 MiB
// dictionary fits with room to spare; a stream that needs more is refused.
inline constexpr uint64_t kMaxXzMemory = 256ull << 20;

// Opens `path` for reading only when it is a regular file: a FIFO or a
// device would block the reader or never end. The open itself does not
// wait (O_NONBLOCK) and follows no link. -1 with `error` otherwise, errno
// kept from the failing call (ENOENT for a missing file).
int OpenRegularFile(const std::string& path, std::string& error);

// The whole of the regular file `path`, when it holds at most `max_size`
// bytes; a larger one is refused before it is read.
bool ReadRegularFile(const std::string& path, uint64_t max_size, std::string& bytes, std::string& error);

// Writes the expansion of the entry open on `in_fd` to `out_fd`: SZDD and zstd
// are expanded, anything else copied. With `expected` other than UINT64_MAX
// the result must be exactly that long.
bool ExpandEntry(int in_fd, int out_fd, uint64_t expected, std::string& error);

// Why an xz decoder could not start (lzma_stream_decoder's status): out of
// memory, or, where liblzma is loaded at run time, no liblzma on the system.
std::string XzStartError(int lzma_status);

class SolidReader {
 public:
  SolidReader() = default;
  SolidReader(const SolidReader&) = delete;
  SolidReader& operator=(const SolidReader&) = delete;
  ~SolidReader();

  bool open(const std::string& path, std::string& error);
  // Reads from `fd` (owned from now on) at its current offset.
  bool adopt(int fd, std::string& error);
  // The next `size` bytes of the stream, written to `out_fd`.
  bool copy_to(int out_fd, uint64_t size, std::string& error);
  // Everything left, to `out_fd`; adds the bytes written to `written`.
  bool copy_rest(int out_fd, uint64_t& written, std::string& error);
  // True when the stream has been read exactly to its end.
  bool finish(std::string& error);

 private:
  bool refill(std::string& error);  // more decoded bytes into m_out

  bool refill_xz(std::string& error);

  posix::UniqueFd m_fd;
  ZSTD_DCtx* m_dctx = nullptr;
  bool m_xz = false;
  lzma_stream m_lzma = LZMA_STREAM_INIT;
  std::vector<uint8_t> m_in, m_out;
  ZSTD_inBuffer m_input = {};
  size_t m_out_pos = 0, m_out_len = 0;
  bool m_input_done = false;
  bool m_frame_open = false;  // inside a frame that has not ended yet
  bool m_xz_ended = false;
};

}  // namespace setup
