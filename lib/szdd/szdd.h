// SZDD: the compressed-file format of the classic COMPRESS/EXPAND tools
// (LZSS over a 4096-byte window pre-filled with spaces). See FORMAT.md.
//
// Safety: no function here reads past the input it is given or writes past the
// output it is given, whatever the input holds. Hostile data yields an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace szdd {

inline constexpr size_t kHeaderSize = 14;       // "SZDD" 88 F0 27 33, mode, last char, u32 length
inline constexpr size_t kQBasicHeaderSize = 12; // "SZ" 20 88 F0 27 33 D1, u32 length
inline constexpr size_t kWindowSize = 4096;

enum class Status {
  Ok,
  NotSzdd,          // no SZDD (or QBasic variant) signature
  UnsupportedMode,  // signature present, compression mode is not 'A'
  Truncated,        // the stream ends before the header's length has been produced
  SizeMismatch,     // the stream holds more data than the header's length accounts for
  OutputTooSmall,   // the caller's buffer is shorter than the header's length
  ReadError,        // streaming: the source failed
  WriteError,       // streaming: the sink failed
};

const char* status_text(Status status);

enum class Variant { Standard, QBasic };

struct Header {
  Variant variant = Variant::Standard;
  uint8_t mode = 'A';        // Standard only
  uint8_t last_char = 0;     // Standard only; 0 when not recorded
  uint32_t expanded_length = 0;
  size_t size = kHeaderSize; // bytes the header takes in the file
};

// True when `data` starts with either signature (the rest may still be bad).
bool has_signature(std::span<const uint8_t> data);

// Parses the header at the start of `data`.
Status parse_header(std::span<const uint8_t> data, Header& header);

// Whole-buffer decode of a complete SZDD file into `out`, which must hold at
// least header.expanded_length bytes. `*written` receives the bytes produced
// (also on error, as far as decoding got).
Status decode(std::span<const uint8_t> file, std::span<uint8_t> out, size_t* written);

// Convenience: decode into a vector sized from the header.
Status decode(std::span<const uint8_t> file, std::vector<uint8_t>& out);

// Streaming decode from one file descriptor to another with memory bounded by
// the window and a fixed buffer. `*written` receives the bytes written.
Status decode_fd(int in_fd, int out_fd, uint64_t* written);

struct EncodeOptions {
  uint8_t last_char = 0;  // recorded in the header (compressed-name convention)
};

// Encodes `data` as a complete SZDD file (header + LZSS), parsed for the best
// ratio the format allows. Inputs over 4 GiB - 1 cannot be recorded.
std::vector<uint8_t> encode(std::span<const uint8_t> data, const EncodeOptions& options = {});

}  // namespace szdd
