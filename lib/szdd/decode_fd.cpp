// Streaming decoding from one descriptor to another in bounded memory: a large input
// buffer, and an output buffer that keeps the last window of output in front of the
// bytes being decoded so copies never need a ring.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "lzss_decoder.h"
#include "posix/io.h"
#include "szdd/szdd.h"

namespace szdd {

namespace {

using namespace detail;

constexpr size_t kInputBuffer = 256 * 1024;
constexpr size_t kOutputChunk = 256 * 1024;
constexpr size_t kOutputBuffer = kWindowSize + kOutputChunk;

class StreamDecoder {
 public:
  StreamDecoder(int in_fd, int out_fd)
      : m_in_fd(in_fd), m_out_fd(out_fd), m_in(new uint8_t[kInputBuffer]), m_out(new uint8_t[kOutputBuffer]) {}

  Status run();
  uint64_t written() const { return m_written; }

 private:
  size_t in_left() const { return size_t(m_state.in_end - m_state.in); }
  size_t out_room() const { return size_t(m_out.get() + kOutputBuffer - m_state.out); }
  bool refill(size_t want);
  bool flush();
  bool make_room();
  bool at_eof_after_output();

  int m_in_fd;
  int m_out_fd;
  std::unique_ptr<uint8_t[]> m_in;
  std::unique_ptr<uint8_t[]> m_out;
  LzssState m_state{};
  uint8_t* m_unwritten = nullptr;  // first decoded byte not yet handed to out_fd
  uint64_t m_written = 0;
  bool m_eof = false;
  bool m_read_failed = false;
};

// Tops the input buffer up until `want` bytes are waiting or the source ends.
bool StreamDecoder::refill(size_t want) {
  size_t left = in_left();
  if (left >= want || m_eof) return true;
  std::memmove(m_in.get(), m_state.in, left);
  m_state.in = m_in.get();
  m_state.in_end = m_in.get() + left;
  while (left < want) {
    uint8_t* end = m_in.get() + left;
    const ssize_t n = posix::read_some(m_in_fd, end, kInputBuffer - left);
    if (n < 0) {
      m_read_failed = true;
      return false;
    }
    if (n == 0) {
      m_eof = true;
      break;
    }
    left += size_t(n);
    m_state.in_end = m_in.get() + left;
  }
  return true;
}

bool StreamDecoder::flush() {
  size_t done = 0;
  const int err = posix::write_full(m_out_fd, m_unwritten, size_t(m_state.out - m_unwritten), &done);
  m_unwritten += done;
  m_written += done;
  errno = err;
  return err == 0;
}

// Writes the chunk out and moves the last window of output to the front of the buffer.
bool StreamDecoder::make_room() {
  if (!flush()) return false;
  size_t shift = size_t(m_state.out - m_out.get()) - kWindowSize;
  std::memmove(m_out.get(), m_state.out - kWindowSize, kWindowSize);
  m_state.out -= shift;
  m_unwritten = m_state.out;
  m_state.bias += uint32_t(shift);  // slots of bytes stay the same while their addresses move
  return true;
}

// After the expanded length: true when the source holds nothing more.
bool StreamDecoder::at_eof_after_output() {
  if (in_left() > 0) return false;
  refill(1);
  return in_left() == 0;
}

Status StreamDecoder::run() {
  m_state.in = m_state.in_end = m_in.get();
  if (!refill(kHeaderSize)) return Status::ReadError;
  Header header;
  Status st = parse_header({m_state.in, in_left()}, header);
  if (st != Status::Ok) return st;
  m_state.in += header.size;

  // Spaces in front of the first output byte stand for the window's initial fill.
  std::memset(m_out.get(), kFill, kWindowSize);
  m_state.base = m_out.get();
  m_state.out = m_unwritten = m_out.get() + kWindowSize;
  m_state.bias = window_start(header.variant) - uint32_t(kWindowSize);

  uint64_t left = header.expanded_length;
  std::optional<Status> done;
  while (!done) {
    if (!refill(kFastInput)) {
      done = Status::ReadError;
      break;
    }
    if (out_room() < kFastOutputRoom && !make_room()) return Status::WriteError;
    size_t groups = std::min({in_left() / kFastInput, out_room() / kFastOutputRoom,
                              size_t(std::min<uint64_t>(left / kFastOutputRoom, SIZE_MAX))});
    if (groups > 0) {
      uint8_t* before = m_state.out;
      for (size_t g = 0; g < groups; ++g) decode_group_fast<false>(m_state);
      left -= uint64_t(m_state.out - before);
      continue;
    }
    // Near either end: one checked group. It reads at most what refill made available
    // and produces at most a group, for which make_room left room.
    done = decode_group_careful(m_state, left);
  }
  st = *done;
  // The length is complete: anything still coming from the source is excess data, and
  // a source that fails to say whether there is any cannot be vouched for.
  if (st == Status::Ok) {
    bool at_end = at_eof_after_output();
    st = m_read_failed ? Status::ReadError : at_end ? Status::Ok : Status::SizeMismatch;
  }
  // Decoded bytes are handed on in every case; the status says whether to trust them.
  if (!flush()) return Status::WriteError;
  return st;
}

}  // namespace

Status decode_fd(int in_fd, int out_fd, uint64_t* written) {
  StreamDecoder decoder(in_fd, out_fd);
  Status st = decoder.run();
  if (written) *written = decoder.written();
  return st;
}

}  // namespace szdd
