// Streaming decoding of one frame into a descriptor, from a descriptor or from
// memory, with the window bounded by kWindowLogMax.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <zstd.h>
#include <zstd_errors.h>

#include "posix/io.h"
#include "zstd/zstd_entry.h"

namespace zstd_entry {

namespace {

constexpr size_t kInputBuffer = 256 * 1024;
constexpr size_t kOutputBuffer = 256 * 1024;
// At most 4 + 1 + 1 + 4 + 8 bytes, so with this many in hand a header can be parsed in one go.
constexpr size_t kLongestHeader = 18;  // magic, descriptor, window, dictionary id, 8-byte size

struct ContextFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

Status status_of(size_t code) {
  switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_frameParameter_windowTooLarge: return Status::WindowTooLarge;
    case ZSTD_error_dictionary_wrong:
    case ZSTD_error_frameParameter_unsupported: return Status::Unsupported;
    case ZSTD_error_srcSize_wrong: return Status::SizeMismatch;
    default: return Status::Corrupt;
  }
}

// Adds the bytes that got out even when the write fails, so the caller's count stays exact, and
// leaves the error code in errno.
bool write_all(int fd, const uint8_t* data, size_t size, uint64_t* written) {
  size_t done = 0;
  const int err = posix::write_full(fd, data, size, &done);
  *written += done;
  errno = err;
  return err == 0;
}

// Where the frame's bytes come from: fill() tops `buffer` up and returns the
// bytes now in it, 0 at the end, or -1 on a read error.
class FdSource {
 public:
  explicit FdSource(int fd) : m_fd(fd), m_buffer(new uint8_t[kInputBuffer]) {}
  // The result points into m_buffer and the next call overwrites it, so all input must be used up
  // first. A failed read also gives size 0; only `failed` tells it from the end.
  ZSTD_inBuffer next(bool* failed) {
    const ssize_t n = posix::read_some(m_fd, m_buffer.get(), kInputBuffer);
    if (n < 0) *failed = true;
    return {m_buffer.get(), n > 0 ? size_t(n) : 0, 0};
  }
  // The first bytes, at least `want` unless the source ends first.
  ZSTD_inBuffer head(size_t want, bool* failed) {
    size_t have = 0;
    // One read may return less than asked, as from a pipe, so reads add up until the header fits.
    // A whole frame may be shorter than `want`, so an early end is no error here.
    while (have < want) {
      const ssize_t n = posix::read_some(m_fd, m_buffer.get() + have, kInputBuffer - have);
      if (n < 0) *failed = true;
      if (n <= 0) break;
      have += size_t(n);
    }
    return {m_buffer.get(), have, 0};
  }

 private:
  int m_fd;
  std::unique_ptr<uint8_t[]> m_buffer;
};

// Gives the whole span on the first call and an empty buffer after that, which run() takes as the
// end of the source.
class SpanSource {
 public:
  explicit SpanSource(std::span<const uint8_t> data) : m_data(data) {}
  ZSTD_inBuffer next(bool*) {
    ZSTD_inBuffer in{m_data.data(), m_data.size(), 0};
    m_data = {};
    return in;
  }
  ZSTD_inBuffer head(size_t, bool* failed) { return next(failed); }

 private:
  std::span<const uint8_t> m_data;
};

// Parses the header before decoding, so a refused frame writes nothing. The bytes from head() stay
// in `in` at position 0, because the decoder has to see the header too.
template <typename Source>
Status run(Source& source, int out_fd, uint64_t* written) {
  *written = 0;
  bool read_failed = false;
  ZSTD_inBuffer in = source.head(kLongestHeader, &read_failed);
  if (read_failed) return Status::ReadError;
  Header header;
  if (Status parsed = parse_header({static_cast<const uint8_t*>(in.src), in.size}, header); parsed != Status::Ok)
    return parsed;

  std::unique_ptr<ZSTD_DCtx, ContextFree> context(ZSTD_createDCtx());
  if (!context) return Status::WriteError;
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kWindowLogMax);
  std::unique_ptr<uint8_t[]> out_buffer(new uint8_t[kOutputBuffer]);
  uint64_t produced = 0;
  bool frame_done = false;
  bool output_full = false;  // the decoder may hold more output for the next call
  for (;;) {
    if (frame_done) {
      // Only the end of the source may follow the frame.
      if (in.pos < in.size) return Status::SizeMismatch;
      in = source.next(&read_failed);
      if (read_failed) return Status::ReadError;
      if (in.size == 0) break;
      return Status::SizeMismatch;
    }
    // With the last output buffer filled, the decoder is called again before more input is read.
    // Otherwise a source that is used up while output is still pending would be reported as
    // Truncated.
    if (in.pos == in.size && !output_full) {
      in = source.next(&read_failed);
      if (read_failed) return Status::ReadError;
      if (in.size == 0) return Status::Truncated;
    }
    ZSTD_outBuffer out{out_buffer.get(), kOutputBuffer, 0};
    const size_t result = ZSTD_decompressStream(context.get(), &out, &in);
    // Never more than the recorded size reaches the sink.
    const size_t keep = size_t(std::min<uint64_t>(out.pos, header.content_size - produced));
    if (!write_all(out_fd, out_buffer.get(), keep, written)) return Status::WriteError;
    produced += keep;
    // Tested after the write, so what was decoded before the error still reaches the sink and is
    // counted.
    if (ZSTD_isError(result)) return status_of(result);
    if (keep < out.pos) return Status::SizeMismatch;
    output_full = out.pos == out.size;
    frame_done = result == 0;  // decoded, checksum checked and flushed
  }
  // Extra output was caught in the loop; this catches a frame that ends short of its recorded
  // size.
  return produced == header.content_size ? Status::Ok : Status::SizeMismatch;
}

}  // namespace

Status decode_head(std::span<const uint8_t> frame, std::span<uint8_t> out, size_t* written) {
  *written = 0;
  Header header;
  if (Status parsed = parse_header(frame, header); parsed != Status::Ok) return parsed;
  std::unique_ptr<ZSTD_DCtx, ContextFree> context(ZSTD_createDCtx());
  if (!context) return Status::WriteError;
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kWindowLogMax);
  // The sink is cut to this size, so decoding stops once it is full. If it is 0, the loop is
  // skipped and the result is Ok with nothing written.
  const size_t want = size_t(std::min<uint64_t>(out.size(), header.content_size));
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  ZSTD_outBuffer sink{out.data(), want, 0};
  while (sink.pos < want) {
    const size_t before_in = in.pos, before_out = sink.pos;
    const size_t result = ZSTD_decompressStream(context.get(), &sink, &in);
    if (ZSTD_isError(result)) return status_of(result);
    if (result == 0 && sink.pos < want) return Status::SizeMismatch;
    // The whole frame was offered at once, so a call that neither takes input nor gives output
    // means the data has run out.
    if (in.pos == before_in && sink.pos == before_out) return Status::Truncated;
  }
  *written = sink.pos;
  return Status::Ok;
}

Status decode_fd(int in_fd, int out_fd, uint64_t* written) {
  // run() needs a real counter, while the caller's pointer may be null. The count is passed on for
  // errors as well.
  uint64_t count = 0;
  FdSource source(in_fd);
  Status status = run(source, out_fd, &count);
  if (written) *written = count;
  return status;
}

Status decode_to_fd(std::span<const uint8_t> frame, int out_fd, uint64_t* written) {
  uint64_t count = 0;
  SpanSource source(frame);
  Status status = run(source, out_fd, &count);
  if (written) *written = count;
  return status;
}

}  // namespace zstd_entry
