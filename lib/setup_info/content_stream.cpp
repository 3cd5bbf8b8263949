/*
 * Turns stored bytes into installed ones, either one entry at a time through ExpandEntry or from
 * one long stream through SolidReader. The reader picks its decoder once, in adopt, from the
 * leading bytes. After that, refill keeps one decoded chunk in m_out, and the copying methods
 * drain it through m_out_pos, so successive calls continue where the last one stopped. A caller
 * runs open or adopt first, then copies, then calls finish to learn whether the stream ended where
 * the files did. Failures come back as false with the reason in the error string.
 */
#include "setup_info/content_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix/io.h"
#include "posix/open_at.h"
#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

namespace setup {

namespace {

const uint8_t kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
const uint8_t kXzMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr size_t kChunk = 1 << 20;

// Must run before any other call that can change errno, since the text is built from its current
// value.
std::string ErrnoText() { return std::strerror(errno); }

bool WriteAll(int fd, const uint8_t* data, size_t size, std::string& error) {
  if (!posix::write_exact(fd, data, size)) return error = "write failed: " + ErrnoText(), false;
  return true;
}

// A whole buffer, or what is left before the end; false with errno set.
bool ReadChunk(int fd, uint8_t* data, size_t size, size_t* got) {
  // read_full hands back an error number rather than setting errno; storing it there lets callers
  // build their message with ErrnoText.
  const int err = posix::read_full(fd, data, size, got);
  errno = err;
  return err == 0;
}

// Null when allocation fails, which the caller has to check. A frame whose window exceeds the
// limit makes ZSTD_decompressStream return an error, so it surfaces in refill.
ZSTD_DCtx* NewBoundedDecoder() {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (dctx != nullptr) ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kMaxZstdWindowLog);
  return dctx;
}

}  // namespace

int OpenRegularFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return error = "cannot open " + path + ": " + ErrnoText(), -1;
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  // O_NONBLOCK was needed only so that opening a FIFO returns at once; F_SETFL with 0 clears it
  // again, leaving later reads ordinary.
  if (!stated || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    // The reason is saved before close, which may overwrite errno, and restored for both the
    // message and the caller.
    const int saved = stated && !S_ISREG(st.st_mode) ? EINVAL : errno;
    ::close(fd);
    errno = saved;
    return error = saved == EINVAL ? path + " is not a regular file" : "cannot open " + path + ": " + ErrnoText(), -1;
  }
  return fd;
}

bool ReadRegularFile(const std::string& path, uint64_t max_size, std::string& bytes, std::string& error) {
  const int fd = OpenRegularFile(path, error);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  // Refuses by the stated size first, so an oversized file costs no reading.
  if (ok && (uint64_t)st.st_size > max_size) {
    error = path + " is larger than " + std::to_string(max_size) + " bytes";
    ok = false;
  }
  // Read to the end, but never past the bound, should the file grow meanwhile.
  bytes.clear();
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = "cannot read " + path + ": " + ErrnoText(), ok = false;
    if (n <= 0) break;
    bytes.append(buffer, (size_t)n);
    // Checked after each append, so `bytes` exceeds the bound by at most one buffer before the
    // loop stops. On failure it may hold partial content.
    if (bytes.size() > max_size) error = path + " is larger than " + std::to_string(max_size) + " bytes", ok = false;
  }
  ::close(fd);
  return ok;
}

SolidReader::~SolidReader() {
  if (m_dctx != nullptr) ZSTD_freeDCtx(m_dctx);
  if (m_xz) lzma_end(&m_lzma);
}

bool SolidReader::open(const std::string& path, std::string& error) {
  const int fd = OpenRegularFile(path, error);
  if (fd < 0) return false;
  return adopt(fd, error);
}

// A negative `fd` is reported with the errno its failed open left behind. Otherwise m_fd owns the
// descriptor from here on, also when a later step fails.
bool SolidReader::adopt(int fd, std::string& error) {
  if (fd < 0) return error = "cannot read: " + ErrnoText(), false;
  m_fd.reset(fd);
  uint8_t magic[6] = {};
  size_t got = 0;
  posix::pread_full(m_fd.get(), magic, 6, 0, &got);  // an unreadable file fails at the first refill
  // Four bytes suffice here, while the xz test needs all six. With neither signature, m_dctx stays
  // null and m_xz false, which refill takes as plain bytes.
  const bool zstd = got >= 4 && std::memcmp(magic, kZstdMagic, 4) == 0;
  m_out.resize(kChunk);
  if (got == 6 && std::memcmp(magic, kXzMagic, 6) == 0) {
    // Flags of 0 leave out LZMA_CONCATENATED, so decoding stops after the first xz stream and
    // refill_xz can refuse whatever follows. The memory limit is reported later, by lzma_code.
    if (const lzma_ret rc = lzma_stream_decoder(&m_lzma, kMaxXzMemory, 0); rc != LZMA_OK)
      return error = XzStartError(rc), false;
    m_xz = true;
    m_in.resize(kChunk);
  }
  if (zstd) {
    m_dctx = NewBoundedDecoder();
    if (m_dctx == nullptr) return error = "out of memory", false;
    m_in.resize(ZSTD_DStreamInSize());
    m_input = {m_in.data(), 0, 0};
  }
  return true;
}

bool SolidReader::refill_xz(std::string& error) {
  // Loops because a call may consume input, such as headers, without yielding output.
  while (m_out_len == 0) {
    if (m_lzma.avail_in == 0 && !m_input_done) {
      size_t n = 0;
      if (!ReadChunk(m_fd.get(), m_in.data(), m_in.size(), &n))
        return error = "cannot read the solid stream: " + ErrnoText(), false;
      m_lzma.next_in = m_in.data();
      m_lzma.avail_in = n;
      // Only a read of zero bytes marks the end; a short chunk is still decoded first.
      if (n == 0) m_input_done = true;
    }
    // Reached on a refill after the stream's end: the step above has fetched more input if there
    // was none, so an empty buffer here means the file is at its end too.
    if (m_xz_ended) {
      if (m_lzma.avail_in == 0) return true;
      return error = "the solid stream holds more than its files", false;
    }
    m_lzma.next_out = m_out.data();
    m_lzma.avail_out = m_out.size();
    // LZMA_FINISH tells the decoder that no more input will come, so a stream cut short is
    // reported instead of waiting for more.
    const lzma_ret rc = lzma_code(&m_lzma, m_input_done ? LZMA_FINISH : LZMA_RUN);
    m_out_len = m_out.size() - m_lzma.avail_out;
    if (rc == LZMA_STREAM_END) {
      m_xz_ended = true;
      m_frame_open = false;
      if (m_lzma.avail_in != 0) return error = "the solid stream holds more than its files", false;
      return true;
    }
    if (rc == LZMA_MEMLIMIT_ERROR) return error = "the solid stream needs more memory than setup allows", false;
    if (rc == LZMA_BUF_ERROR) return error = "the solid stream is truncated", false;
    if (rc != LZMA_OK) return error = "the solid stream is damaged (xz error " + std::to_string((int)rc) + ")", false;
    m_frame_open = true;
    if (m_input_done && m_out_len == 0) return error = "the solid stream is truncated", false;
  }
  return true;
}

// Call only once m_out is used up, as its contents are discarded. Success with m_out_len still 0
// means the end of the stream; callers test for that separately from failure.
bool SolidReader::refill(std::string& error) {
  m_out_pos = m_out_len = 0;
  if (m_xz) return refill_xz(error);
  if (m_dctx == nullptr) {
    if (!ReadChunk(m_fd.get(), m_out.data(), m_out.size(), &m_out_len))
      return error = "cannot read the solid stream: " + ErrnoText(), false;
    return true;
  }
  // Decode until some output appears or the input is spent.
  while (m_out_len == 0) {
    if (m_input.pos == m_input.size && !m_input_done) {
      size_t n = 0;
      if (!ReadChunk(m_fd.get(), m_in.data(), m_in.size(), &n))
        return error = "cannot read the solid stream: " + ErrnoText(), false;
      m_input = {m_in.data(), n, 0};
      if (n == 0) m_input_done = true;
    }
    if (m_input.pos == m_input.size && m_input_done) return true;
    ZSTD_outBuffer output = {m_out.data(), m_out.size(), 0};
    const size_t rc = ZSTD_decompressStream(m_dctx, &output, &m_input);
    if (ZSTD_isError(rc)) return error = std::string("the solid stream is damaged: ") + ZSTD_getErrorName(rc), false;
    // ZSTD_decompressStream returns 0 only when a frame is fully decoded and flushed. If the input
    // ends while this is true, the stream was cut inside a frame.
    m_frame_open = rc != 0;
    m_out_len = output.pos;
  }
  return true;
}

bool SolidReader::copy_to(int out_fd, uint64_t size, std::string& error) {
  while (size > 0) {
    if (m_out_pos == m_out_len) {
      if (!refill(error)) return false;
      if (m_out_len == 0) return error = "the solid stream ends too early", false;
    }
    // Takes the smaller of what the file needs and what is buffered. With a full plain chunk of
    // 1048576 bytes, a file of 1500000 takes all of it, then 451424 bytes of the next; m_out_pos
    // stays at 451424, where the following file begins.
    const size_t n = (size_t)std::min<uint64_t>(size, m_out_len - m_out_pos);
    if (!WriteAll(out_fd, m_out.data() + m_out_pos, n, error)) return false;
    m_out_pos += n;
    size -= n;
  }
  return true;
}

bool SolidReader::copy_rest(int out_fd, uint64_t& written, std::string& error) {
  for (;;) {
    // Bytes left over from an earlier copy_to are written before anything new is decoded.
    if (m_out_pos == m_out_len && !refill(error)) return false;
    if (m_out_len == 0) break;
    if (!WriteAll(out_fd, m_out.data() + m_out_pos, m_out_len - m_out_pos, error)) return false;
    written += m_out_len - m_out_pos;
    m_out_pos = m_out_len;
  }
  // Running out of output is not proof of a complete stream, so an unfinished frame is refused
  // here, after its decoded bytes have already been written.
  if (m_frame_open) return error = "the stream is truncated", false;
  return true;
}

bool SolidReader::finish(std::string& error) {
  if (m_out_pos != m_out_len) return error = "the solid stream holds more than its files", false;
  // Taking the last file's bytes does not show that the stream is over; one more refill lets the
  // decoder reach its end and reveals any surplus output.
  if (!refill(error)) return false;
  if (m_out_len != 0) return error = "the solid stream holds more than its files", false;
  if (m_frame_open) return error = "the solid stream is truncated", false;
  return true;
}

std::string XzStartError(int lzma_status) {
  return lzma_status == LZMA_MEM_ERROR ? "out of memory" : "no xz decoder (the system's liblzma.so.5 is missing)";
}

bool ExpandEntry(int in_fd, int out_fd, uint64_t expected, std::string& error) {
  uint8_t head[32] = {};
  // pread leaves the file offset alone, so the copying branch below still starts with these bytes.
  // A file shorter than the buffer just gives a shorter span.
  const ssize_t got = ::pread(in_fd, head, sizeof head, 0);
  if (got < 0) return error = "cannot read: " + ErrnoText(), false;
  const std::span<const uint8_t> start(head, (size_t)got);
  const bool checked = expected != UINT64_MAX;
  const auto differs = [&](uint64_t stated) {
    error = "the entry expands to " + std::to_string(stated) + " bytes, not the " + std::to_string(expected) + " listed";
    return false;
  };
  // The decoders write no more than their header states: a header that
  // states another size than the tree's is refused before a byte is written.
  uint64_t written = 0;
  szdd::Header szdd_header;
  zstd_entry::Header zstd_header;
  if (szdd::has_signature(start)) {
    // A header that does not parse is not reported here; decode_fd then runs and its status gives
    // the reason.
    if (checked && szdd::parse_header(start, szdd_header) == szdd::Status::Ok && szdd_header.expanded_length != expected)
      return differs(szdd_header.expanded_length);
    const szdd::Status status = szdd::decode_fd(in_fd, out_fd, &written);
    if (status != szdd::Status::Ok) return error = std::string("cannot expand: ") + szdd::status_text(status), false;
  } else if (zstd_entry::has_magic(start)) {
    if (checked && zstd_entry::parse_header(start, zstd_header) == zstd_entry::Status::Ok &&
        zstd_header.content_size != expected)
      return differs(zstd_header.content_size);
    const zstd_entry::Status status = zstd_entry::decode_fd(in_fd, out_fd, &written);
    if (status != zstd_entry::Status::Ok)
      return error = std::string("cannot expand: ") + zstd_entry::status_text(status), false;
  } else {
    std::vector<uint8_t> buffer(kChunk);
    for (;;) {
      size_t n = 0;
      if (!ReadChunk(in_fd, buffer.data(), buffer.size(), &n)) return error = "cannot read: " + ErrnoText(), false;
      if (n == 0) break;
      // `written` never passes `expected`, so the subtraction cannot wrap. With 1048600 listed and
      // 1048576 written, 24 remain, and a read of 30 is refused before any of it is written.
      if (checked && (uint64_t)n > expected - written) return error = "the entry holds more than the " + std::to_string(expected) + " bytes listed", false;
      if (!WriteAll(out_fd, buffer.data(), (size_t)n, error)) return false;
      written += (uint64_t)n;
    }
  }
  // Catches an entry that ends early, which the check while copying lets through.
  if (checked && written != expected)
    return error = "expanded to " + std::to_string(written) + " bytes instead of " + std::to_string(expected), false;
  return true;
}

}  // namespace setup
