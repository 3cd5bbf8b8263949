// Little-endian loads and stores shared by the reader, the writer and the
// trailer. Internal to lib/res. Callers check bounds before every load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace res::detail {

inline uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t load_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t load_u64(const uint8_t* p) {
  return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32);
}

inline void append_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  append_u16(out, static_cast<uint16_t>(v));
  append_u16(out, static_cast<uint16_t>(v >> 16));
}

inline void append_u64(std::vector<uint8_t>& out, uint64_t v) {
  append_u32(out, static_cast<uint32_t>(v));
  append_u32(out, static_cast<uint32_t>(v >> 32));
}

inline void pad_to_dword(std::vector<uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

constexpr uint64_t align_to_dword(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Upper-cases ASCII and the Latin-1 letters that have a Latin-1 capital,
// the folding used both for comparing names and for writing them.
inline char fold_upper(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 0x20);
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 0x20);
  return c;
}

}  // namespace res::detail
