// Longest-match search for the encoder: a binary search tree of the strings starting at
// each position of the last window, one tree per 3-byte hash, which gives the exact
// longest match in about log(window) steps, also on repetitive data.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format_internal.h"

namespace szdd::detail {

struct Match {
  unsigned length = 0;    // exact when 3 or more; below that, possibly short of the truth
  uint32_t distance = 0;  // 1..kWindowSize when length > 0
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
  // Only strings with the same hash of their first 3 bytes are compared, so a longest
  // match under 3 bytes may be reported shorter; those are no use to the format anyway.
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

namespace match_detail {

// Hash of the 3 bytes at `p` (4 are readable: the buffer is padded).
inline uint32_t hash3(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return ((v & 0xFFFFFF) * 2654435761u) >> (32 - MatchFinder::kHashBits);
}

// Length of the common prefix of `a` and `b`, known to be at least `len`, capped at `max`.
inline unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned len, unsigned max) {
  while (len < max) {
    uint64_t x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    if (uint64_t diff = x ^ y) {
      len += unsigned(__builtin_ctzll(diff)) / 8;
      break;
    }
    len += 8;
  }
  return std::min(len, max);
}

}  // namespace match_detail

inline MatchFinder::MatchFinder(const uint8_t* buffer)
    : m_buffer(buffer), m_head(size_t(1) << kHashBits, 0), m_child(2 * (kTreeMask + 1), 0) {}

inline Match MatchFinder::insert(size_t pos, unsigned max_length) {
  const uint8_t* cur = m_buffer + pos;
  const uint32_t self = uint32_t(pos) + kBase;
  uint32_t& root = m_head[match_detail::hash3(cur)];
  uint32_t candidate = root;
  root = self;

  // The new string becomes the root; walking down, every visited node goes to its
  // smaller or its greater side, and the walk follows the side that can still hold
  // strings between it and the new one. Prefixes known common on both sides are skipped.
  uint32_t* smaller = &m_child[2 * (self & kTreeMask)];
  uint32_t* greater = smaller + 1;
  unsigned len_smaller = 0, len_greater = 0;
  Match best;
  for (;;) {
    uint32_t distance = self - candidate;
    // Children are always older than their parent, so one node out of the window
    // means its whole subtree is: cut it off.
    if (distance > kWindowSize) {
      *smaller = *greater = 0;
      break;
    }
    const uint8_t* other = m_buffer + (candidate - kBase);
    unsigned len = match_detail::common_length(other, cur, std::min(len_smaller, len_greater), max_length);
    if (len > best.length) best = {len, distance};
    if (distance == kWindowSize) {
      // The oldest string in reach: it leaves the window with this step, its children
      // already have, and its slot is the new string's. Compare it, but do not keep it.
      *smaller = *greater = 0;
      break;
    }
    uint32_t* pair = &m_child[2 * (candidate & kTreeMask)];
    if (len == max_length) {
      // Equal as far as any match can go: the new string replaces the old one.
      *smaller = pair[0];
      *greater = pair[1];
      break;
    }
    if (other[len] < cur[len]) {
      *smaller = candidate;
      smaller = &pair[1];
      candidate = *smaller;
      len_smaller = len;
    } else {
      *greater = candidate;
      greater = &pair[0];
      candidate = *greater;
      len_greater = len;
    }
  }
  return best;
}

}  // namespace szdd::detail
