// The LZSS decoding core shared by the whole-buffer and the streaming decoder.
//
// Output goes straight into a flat buffer rather than a ring: a copy reads the bytes
// `distance` behind the write position, and a distance reaching in front of the
// buffer's readable start reads the spaces the window starts with. Two paths:
//  - decode_group_fast: one whole group (flag byte and its eight items) with no checks;
//    the caller guarantees kFastInput readable bytes of input and kFastOutputRoom bytes
//    of writable room (copies store up to kCopyStore bytes from where an item starts);
//  - decode_group_careful: one group with every byte checked, stopping exactly at the
//    expanded length; used near the ends of input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "format_internal.h"

namespace szdd::detail {

inline constexpr size_t kCopyStore = 24;  // widest store a match copy makes
inline constexpr size_t kFastOutputRoom = (8 - 1) * kMaxMatch + kCopyStore;
// A literal run is copied 8 bytes at a time, reading up to 7 bytes past the group.
inline constexpr size_t kFastInput = kMaxGroupInput + 7;

struct LzssState {
  const uint8_t* in;
  const uint8_t* in_end;
  uint8_t* out;
  uint8_t* base;  // first byte that may be read back; in front of it lie the initial spaces
  uint32_t bias;  // window slot of `base`
};

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Distance, 1..4096, from the write position back to window slot `pos`. Slot equal to
// the write slot means a full window back: the classic ring decoder reads a slot before
// overwriting it.
inline size_t match_distance(const LzssState& s, uint32_t pos) {
  uint32_t slot = uint32_t(s.out - s.base) + s.bias;
  return ((slot - pos - 1) & kWindowMask) + 1;
}

// Exact copy of `n` bytes, one at a time so that overlapping copies repeat their pattern,
// with spaces for the part in front of `base`.
inline void copy_match_exact(uint8_t* dst, const uint8_t* base, size_t dist, size_t n) {
  size_t behind = size_t(dst - base);
  for (size_t i = 0; i < n; ++i) dst[i] = dist > behind + i ? kFill : dst[ptrdiff_t(i) - ptrdiff_t(dist)];
}

// Copy of a match of `len` (3..18) from `dist` back with every byte in the buffer; may
// store up to kCopyStore bytes at dst, the excess being overwritten by later items.
inline void copy_match_wide(uint8_t* dst, size_t dist, unsigned len) {
  const uint8_t* src = dst - dist;
  if (__builtin_expect(dist >= len, 1)) {
    // No byte of the copy reads its own output: load everything before storing. Loads
    // past `len` may see bytes not yet decoded; they only land in the excess.
    uint64_t a = load64(src), b = load64(src + 8), c = load64(src + 16);
    store64(dst, a);
    store64(dst + 8, b);
    store64(dst + 16, c);
  } else if (dist >= 8) {
    // Overlapping, but each 8-byte step reads only bytes stored before it.
    store64(dst, load64(src));
    store64(dst + 8, load64(src + 8));
    store64(dst + 16, load64(src + 16));
  } else if (dist == 1) {
    std::memset(dst, src[0], kCopyStore);
  } else {
    for (unsigned i = 0; i < len; ++i) dst[i] = src[i];
  }
}

template <bool kMayReachSpaces>
inline void decode_group_fast(LzssState& s) {
  const uint8_t* in = s.in;
  uint8_t* out = s.out;
  unsigned flags = *in++;
  unsigned left = 8;
  // A run of literals is one 8-byte copy, whatever its length: the bytes past the run
  // are overwritten by what follows. Bits above the group are clear, so a run never
  // counts past the group's end.
  for (;;) {
    unsigned run = unsigned(__builtin_ctz(~flags));
    store64(out, load64(in));
    in += run;
    out += run;
    left -= run;
    if (left == 0) break;
    flags >>= run + 1;
    --left;
    unsigned b0 = in[0], b1 = in[1];
    in += 2;
    unsigned len = (b1 & 0x0F) + kMinMatch;
    uint32_t slot = uint32_t(out - s.base) + s.bias;
    size_t dist = ((slot - (b0 | (b1 & 0xF0) << 4) - 1) & kWindowMask) + 1;
    if (kMayReachSpaces && dist > size_t(out - s.base)) copy_match_exact(out, s.base, dist, len);
    else copy_match_wide(out, dist, len);
    out += len;
    if (left == 0) break;
  }
  s.in = in;
  s.out = out;
}

// One group with every byte checked; never produces more than `out_left` bytes, and the
// caller guarantees that much room. Returns the final status once decoding is over,
// nothing while it should go on.
inline std::optional<Status> decode_group_careful(LzssState& s, uint64_t& out_left) {
  // Once the length is produced, any byte left over is data the header does not account for.
  if (out_left == 0) return s.in == s.in_end ? Status::Ok : Status::SizeMismatch;
  if (s.in == s.in_end) return Status::Truncated;
  unsigned flags = *s.in++;
  for (int k = 0; k < 8; ++k, flags >>= 1) {
    if (out_left == 0) return s.in == s.in_end ? Status::Ok : Status::SizeMismatch;
    if (s.in == s.in_end) return Status::Truncated;
    if (flags & 1) {
      *s.out++ = *s.in++;
      --out_left;
      continue;
    }
    if (s.in_end - s.in < 2) {  // the stream stops inside a pair
      s.in = s.in_end;
      return Status::Truncated;
    }
    unsigned b0 = s.in[0], b1 = s.in[1];
    s.in += 2;
    unsigned len = (b1 & 0x0F) + kMinMatch;
    size_t dist = match_distance(s, b0 | (b1 & 0xF0) << 4);
    size_t n = len < out_left ? len : size_t(out_left);
    copy_match_exact(s.out, s.base, dist, n);
    s.out += n;
    out_left -= n;
    if (n < len) return Status::SizeMismatch;  // a copy that runs past the length
  }
  return std::nullopt;
}

}  // namespace szdd::detail
