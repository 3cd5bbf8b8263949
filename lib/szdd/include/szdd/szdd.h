// SZDD: the compressed-file format of the classic COMPRESS/EXPAND tools
// (LZSS over a 4096-byte window pre-filled with spaces). See FORMAT.md.
//
// Safety: no function here reads past the input it is given or writes past the
// output it is given, whatever the input holds; the decoders never produce more than
// the header's expanded length. Hostile data yields an error status, never a crash.
// Both header forms are read: the standard one and the QBasic variant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace szdd {

inline constexpr size_t kHeaderSize = 14;        // "SZDD" 88 F0 27 33, mode, last char, u32 length
inline constexpr size_t kQBasicHeaderSize = 12;  // "SZ" 20 88 F0 27 33 D1, u32 length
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
  uint8_t mode = 'A';     // Standard only
  uint8_t last_char = 0;  // Standard only; 0 when not recorded
  uint32_t expanded_length = 0;
  size_t size = kHeaderSize;  // bytes the header takes in the file
};

// True when `data` starts with either signature (the rest may still be bad).
bool has_signature(std::span<const uint8_t> data);

// Parses the header at the start of `data`: NotSzdd without a signature, Truncated
// when the data stops inside the header, UnsupportedMode (with `header` filled in)
// for a mode other than 'A'.
Status parse_header(std::span<const uint8_t> data, Header& header);

// Whole-buffer decode of a complete SZDD file into `out`, which must hold at
// least header.expanded_length bytes (else OutputTooSmall, nothing written); bytes of
// `out` past that length are left untouched. `*written` (may be null) receives the
// bytes produced, also on error, as far as decoding got. The result is Ok only when
// the data yields exactly the expanded length: Truncated when it ends short of it,
// SizeMismatch when it goes on past it (output then stops at the length).
Status decode(std::span<const uint8_t> file, std::span<uint8_t> out, size_t* written);

// Convenience: decode into a vector sized from the header, but never larger than the
// data could expand to at the format's best ratio (a hostile header may claim 4 GiB).
// On error `out` holds what was decoded, as the span form would have produced.
Status decode(std::span<const uint8_t> file, std::vector<uint8_t>& out);

// Streaming decode from one file descriptor to another (pipes or files) with memory
// bounded by the window and two fixed buffers (about 0.5 MB). Statuses as decode();
// ReadError/WriteError leave errno from the failing call. Once the header is read,
// decoded bytes are written also when the status is an error (the caller discards
// them); before that nothing is. `*written` (may be null) receives the bytes written.
Status decode_fd(int in_fd, int out_fd, uint64_t* written);

struct EncodeOptions {
  uint8_t last_char = 0;  // recorded in the header (compressed-name convention)
};

// Largest input encode() takes: the header records 32 bits of length, and the match
// finder keeps 32-bit positions with a little headroom.
inline constexpr uint64_t kMaxEncodeInput = 0xFFFFFFFFull - 32 * 1024;

// Encodes `data` as a complete SZDD file (header with mode 'A', LZSS), parsed for the
// best ratio the format allows: an exact optimal parse over lengths 3..18 and distances
// up to the whole window, the initial spaces included. An empty input gives the header
// alone. An input over kMaxEncodeInput gives an empty vector (no valid file is empty).
// Works in memory: about five times the input.
std::vector<uint8_t> encode(std::span<const uint8_t> data, const EncodeOptions& options = {});

// ---- block encoding, for encoders that stream or share the work -----------------
// A long input is encoded block by block: each block is parsed on its own, with the
// kWindowSize input bytes before it as the window its copies may reach into, and the
// parse ends at the block's end. The blocks' items are then joined in order under
// one run of flag bytes. Blocks are independent, so they may be encoded on several
// threads; the result depends only on where the blocks begin and end. A single block
// over the whole input is what encode() writes.

// The items of one block: their bytes (one per literal, two per copy) and one flag bit
// per item (low bit first, set for a literal), not yet grouped under flag bytes.
struct EncodedBlock {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> literal;
  size_t items = 0;
};

// The header of a standard SZDD file (mode 'A') of `length` expanded bytes.
std::array<uint8_t, kHeaderSize> encode_header(uint32_t length, uint8_t last_char);

// Encodes `data`, which begins `position` bytes into the input; `history` holds the
// input bytes just before it (only its last kWindowSize count; fewer than that at
// the input's start, where the spaces of the initial window make up the rest).
// About five times the block's size in memory. Safe to call from several threads.
EncodedBlock encode_block(std::span<const uint8_t> history, std::span<const uint8_t> data, uint64_t position);

// Groups the items of consecutive blocks under their flag bytes.
class ItemJoiner {
 public:
  // Appends a block's items to `out`; the last group may stay open for the next block.
  void join(std::span<const uint8_t> bytes, std::span<const uint8_t> literal, size_t items, std::vector<uint8_t>& out);
  void join(const EncodedBlock& block, std::vector<uint8_t>& out) {
    join(block.bytes, block.literal, block.items, out);
  }
  // Appends the last, partly filled, group.
  void finish(std::vector<uint8_t>& out);

 private:
  void flush(std::vector<uint8_t>& out);
  uint8_t m_group[1 + 8 * 2] = {};
  size_t m_used = 1;
  unsigned m_items = 0;
};

}  // namespace szdd
