// zstd entries: one zstd frame per entry, as the packer writes them and LZ32
// expands them. See FORMAT.md.
//
// Safety: the decoders never produce more than the frame header's content size,
// refuse frames that do not record it, and refuse windows over kWindowLogMax, so
// memory stays bounded whatever the input holds. Hostile data yields an error
// status, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zstd_entry {

inline constexpr uint8_t kMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
// The largest window a frame may ask for: 2^27 bytes (128 MiB), the limit
// zstd itself applies by default and the window of its long mode.
inline constexpr int kWindowLogMax = 27;
// The shortest frame the encoder can write (an empty one without checksum),
// a lower bound of an entry's size.
inline constexpr size_t kMinFrameSize = 9;
inline constexpr int kDefaultLevel = 19;

enum class Status {
  Ok,
  NotZstd,         // no zstd frame magic
  NoContentSize,   // the frame header does not record the content size
  WindowTooLarge,  // the frame asks for a window over 2^kWindowLogMax
  Unsupported,     // a frame this decoder does not take (a dictionary, a reserved bit)
  Corrupt,         // the data is not a valid frame, or its checksum does not match
  Truncated,       // the frame ends before its content is complete
  SizeMismatch,    // the content differs from the header's size, or bytes follow the frame
  ReadError,       // streaming: the source failed
  WriteError,      // streaming: the sink failed
};

const char* status_text(Status status);

struct Header {
  uint64_t content_size = 0;
  uint64_t window_size = 0;
  bool checksum = false;
};

// True when `data` starts with the zstd frame magic (the rest may still be bad).
bool has_magic(std::span<const uint8_t> data);

// Parses the frame header at the start of `data`: NotZstd without the magic,
// Truncated when the data stops inside the header, NoContentSize, WindowTooLarge
// or Unsupported for frames the decoders refuse (with `header` filled in as far as read).
Status parse_header(std::span<const uint8_t> data, Header& header);

// Streaming decode of one frame from one descriptor to another with memory
// bounded by the window and two fixed buffers. The source must hold exactly one
// frame. Ok only when the frame decodes cleanly, its checksum (when present)
// matches, and it yields exactly the header's content size. Decoded bytes are
// written also when the status is an error (the caller discards them).
// `*written` (may be null) receives the bytes written.
Status decode_fd(int in_fd, int out_fd, uint64_t* written);

// The same from a frame in memory.
Status decode_to_fd(std::span<const uint8_t> frame, int out_fd, uint64_t* written);

// The first out.size() bytes of the frame's content (fewer when the content is
// shorter), without decoding the rest: for a look at what an entry starts with.
// Ok when `*written` bytes came out cleanly; the frame's end is not checked.
Status decode_head(std::span<const uint8_t> frame, std::span<uint8_t> out, size_t* written);

struct EncodeOptions {
  int level = kDefaultLevel;  // 1..22
};

// Encodes `data` as one frame with its content size and a checksum, its window
// within kWindowLogMax; long-distance matching for inputs larger than the
// level's own window. Deterministic. An empty vector when the encoder fails
// (no frame is empty).
std::vector<uint8_t> encode(std::span<const uint8_t> data, const EncodeOptions& options = {});

// The same frame parameters for an input given piece by piece, of
// `content_size` bytes in all (the header records it; a different total is
// an error). `threads` workers (at least one) compress it where the library
// has threads, else the calling thread does; the frame does not depend on
// their number, though it may differ from encode()'s. Memory: the level's
// window (up to 2^kWindowLogMax) and tables, per worker.
class StreamEncoder {
 public:
  StreamEncoder(uint64_t content_size, const EncodeOptions& options, unsigned threads);
  ~StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // Appends what the frame has ready to `out`; false once the encoder failed.
  bool write(std::span<const uint8_t> data, std::vector<uint8_t>& out);
  // Ends the frame.
  bool finish(std::vector<uint8_t>& out);

 private:
  bool run(std::span<const uint8_t> data, bool last, std::vector<uint8_t>& out);
  void* m_context = nullptr;
  bool m_ok = false;
};

}  // namespace zstd_entry
