#include "szdd/match_finder.h"

#include <algorithm>
#include <cstring>

namespace szdd::detail {

namespace {

uint32_t hash3(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  return (v * 2654435761u) >> (32 - MatchFinder::kHashBits);
}

// Length of the common prefix of `a` and `b`, known to be at least `len`, capped at `max`.
unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned len, unsigned max) {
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

}  // namespace

MatchFinder::MatchFinder(const uint8_t* buffer)
    : m_buffer(buffer), m_head(size_t(1) << kHashBits, 0), m_child(2 * (kTreeMask + 1), 0) {}

Match MatchFinder::insert(size_t pos, unsigned max_length) {
  const uint8_t* cur = m_buffer + pos;
  const uint32_t self = uint32_t(pos) + kBase;
  uint32_t& root = m_head[hash3(cur)];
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
    unsigned len = common_length(other, cur, std::min(len_smaller, len_greater), max_length);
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
