// Constants and byte helpers shared by the encoder and the decoders (not installed API).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "szdd/szdd.h"

namespace szdd::detail {

inline constexpr size_t kSignatureSize = 8;
inline constexpr uint8_t kStandardSignature[kSignatureSize] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
inline constexpr uint8_t kQBasicSignature[kSignatureSize] = {'S', 'Z', ' ', 0x88, 0xF0, 0x27, 0x33, 0xD1};

inline constexpr uint32_t kWindowMask = kWindowSize - 1;
inline constexpr uint32_t kStandardStart = 4080;  // window slot the first output byte goes to
inline constexpr uint32_t kQBasicStart = 4078;
inline constexpr uint8_t kFill = ' ';  // the window starts out full of spaces

inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 18;

// The densest coding: a flag byte and eight two-byte pairs give eight 18-byte copies.
inline constexpr size_t kMaxGroupInput = 1 + 8 * 2;
inline constexpr size_t kMaxGroupOutput = 8 * kMaxMatch;

inline uint32_t window_start(Variant v) { return v == Variant::QBasic ? kQBasicStart : kStandardStart; }

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Upper bound of the bytes `compressed` bytes of LZSS data can expand to. A header that
// claims more cannot be honest, so callers refuse it before allocating anything.
inline uint64_t max_expansion(uint64_t compressed) {
  return (compressed + kMaxGroupInput - 1) / kMaxGroupInput * kMaxGroupOutput;
}

}  // namespace szdd::detail
