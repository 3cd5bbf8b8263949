// Longest-match search for the encoder: a binary tree of the strings starting at each
// position of the last window, rooted per 3-byte hash (the classic "bt" finder), which
// gives the exact longest match in about log(window) steps, also on repetitive data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "szdd/format_internal.h"

namespace szdd::detail {

struct Match {
  unsigned length = 0;    // 0 when no earlier string shares even a byte
  uint32_t distance = 0;  // 1..kWindowSize
};

class MatchFinder {
 public:
  // Trees are rooted per hash of 3 bytes; a window holds at most 4096 strings.
  static constexpr unsigned kHashBits = 14;
  // Bytes the buffer must hold beyond its last position: comparisons read 8 at a time.
  static constexpr size_t kPadding = 32;
  // Positions are kept as 32-bit values offset by kBase, so a buffer may not come near 4 GiB.
  static constexpr uint64_t kMaxBuffer = UINT32_MAX - 4 * kWindowSize;

  // `buffer` must stay valid, and hold kPadding readable bytes past the last position passed.
  explicit MatchFinder(const uint8_t* buffer);

  // Adds the string at `pos` to the tree and returns its longest match, at most
  // `max_length` bytes, among the strings of the kWindowSize positions before it.
  // Positions must be passed in increasing order, each exactly once, from 0.
  Match insert(size_t pos, unsigned max_length);

 private:
  // One slot pair per window position; the string a full window back shares the new
  // string's slot and is handled as the leaf it is (see insert).
  static constexpr uint32_t kTreeMask = kWindowSize - 1;
  // Stored positions are offset so that 0, the initial value, is always out of reach.
  static constexpr uint32_t kBase = 2 * kWindowSize;

  const uint8_t* m_buffer;
  std::vector<uint32_t> m_head;   // newest position per hash, the root of its tree
  std::vector<uint32_t> m_child;  // two children (smaller, greater) per position slot
};

}  // namespace szdd::detail
