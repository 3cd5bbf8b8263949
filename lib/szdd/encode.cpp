// Encoding: the exact optimal parse of the format. Every item costs a flag bit plus its
// bytes (9 bits a literal, 17 a copy) whatever its distance, so knowing the longest match
// at each position is enough: any shorter length at the same distance is a match too, and
// a backward pass over the costs picks the cheapest way through the input.
#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format_internal.h"
#include "match_finder.h"
#include "szdd/szdd.h"

namespace szdd {

namespace {

using namespace detail;

constexpr unsigned kLiteralBits = 9;
constexpr unsigned kMatchBits = 17;

struct Parse {
  std::vector<uint8_t> length;     // per position: longest match, then the chosen length (1: literal)
  std::vector<uint16_t> distance;  // per position: distance of that match
};

// Longest match at every position of `data`, over a copy of it behind the window the
// decoder holds when it reaches `data`: the `history` bytes that came before it in the
// stream, after as many of the spaces the window starts with as the history leaves room
// for. Copies may reach into that window but end within `data`.
Parse find_matches(std::span<const uint8_t> history, std::span<const uint8_t> data) {
  const size_t n = data.size();
  const size_t h = std::min(history.size(), kWindowSize);
  std::vector<uint8_t> buffer(kWindowSize + n + MatchFinder::kPadding, 0);
  std::memset(buffer.data(), kFill, kWindowSize - h);
  if (h) std::memcpy(buffer.data() + kWindowSize - h, history.data() + history.size() - h, h);
  if (n) std::memcpy(buffer.data() + kWindowSize, data.data(), n);
  const size_t total = kWindowSize + n;

  MatchFinder finder(buffer.data());
  for (size_t p = 0; p < kWindowSize; ++p) finder.insert(p, unsigned(std::min<size_t>(kMaxMatch, total - p)));

  Parse parse{std::vector<uint8_t>(n, 0), std::vector<uint16_t>(n, 0)};
  for (size_t i = 0; i < n; ++i) {
    unsigned max_length = unsigned(std::min<size_t>(kMaxMatch, n - i));
    if (max_length < kMinMatch) break;  // too close to the end for any copy
    Match m = finder.insert(kWindowSize + i, max_length);
    if (m.length >= kMinMatch) {
      parse.length[i] = uint8_t(m.length);
      parse.distance[i] = uint16_t(m.distance);
    }
  }
  return parse;
}

// Backward pass: the cheapest coding of each suffix. The choice at a position is the
// cheapest of a literal and copies of 3..longest bytes, each followed by the cheapest
// coding of what remains; only the next 18 suffix costs are needed.
//
// Costs of suffixes less than 18 positions apart differ by a few hundred bits at most,
// so they are kept modulo 2^16 and compared as differences. Each candidate becomes a
// 16-bit key, its cost relative to the literal's above its tie-break, and the cheapest
// key wins: among equal costs the longest copy, which leaves fewer items to decode.
class ChoicePass {
 public:
  void run(Parse& parse) {
    for (size_t i = parse.length.size(); i-- > 0;) {
      const uint16_t* next = &m_cost[i % kRing];  // next[k]: cost from position i + k
      const uint16_t literal = uint16_t(next[1] + kLiteralBits);
      unsigned key = key_for(kOffset, 1);
      if (unsigned longest = parse.length[i]; longest >= kMinMatch)
        key = std::min(key, best_copy(next, literal, longest));
      const uint16_t cost = uint16_t(literal + (key >> 5) - kOffset);
      m_cost[i % kRing] = m_cost[i % kRing + kRing] = cost;
      parse.length[i] = uint8_t(31 - (key & 31));
    }
  }

 private:
  static constexpr size_t kRing = 32;  // written twice over: the next 18 are contiguous
  static_assert(kRing > kMaxMatch);
  static constexpr unsigned kOffset = 512;  // keeps relative costs positive
  static constexpr unsigned key_for(unsigned relative, unsigned len) { return relative << 5 | (31 - len); }

  // Cheapest key among copies of 3..longest bytes.
  static unsigned best_copy(const uint16_t* next, uint16_t literal, unsigned longest) {
#if defined(__SSE2__)
    // 16 lanes for lengths 3..18; lanes past `longest` are pushed out of reach.
    const __m128i base = _mm_set1_epi16(int16_t(literal - kMatchBits - kOffset));
    const __m128i lo_len = _mm_setr_epi16(3, 4, 5, 6, 7, 8, 9, 10);
    const __m128i hi_len = _mm_setr_epi16(11, 12, 13, 14, 15, 16, 17, 18);
    const __m128i ties = _mm_set1_epi16(31);
    const __m128i limit = _mm_set1_epi16(int16_t(longest));
    const __m128i never = _mm_set1_epi16(INT16_MAX);
    auto lanes = [&](const uint16_t* costs, __m128i len) {
      __m128i rel = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(costs)), base);
      __m128i k = _mm_or_si128(_mm_slli_epi16(rel, 5), _mm_sub_epi16(ties, len));
      __m128i out = _mm_cmpgt_epi16(len, limit);
      return _mm_or_si128(_mm_and_si128(out, never), _mm_andnot_si128(out, k));
    };
    __m128i m = _mm_min_epi16(lanes(next + 3, lo_len), lanes(next + 11, hi_len));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return unsigned(uint16_t(_mm_cvtsi128_si32(m)));
#else
    unsigned best = UINT32_MAX;
    for (unsigned len = kMinMatch; len <= longest; ++len) {
      unsigned rel = uint16_t(next[len] + kMatchBits + kOffset - literal);
      best = std::min(best, key_for(rel, len));
    }
    return best;
#endif
  }

  uint16_t m_cost[2 * kRing] = {};
};

// The items of one block, without their flag bytes: the joiner groups them by eight.
EncodedBlock put_items(std::span<const uint8_t> data, const Parse& parse, uint64_t position) {
  EncodedBlock block;
  block.bytes.resize(data.size());
  block.literal.assign(data.size() / 8 + 1, 0);
  uint8_t* out = block.bytes.data();
  size_t items = 0;
  for (size_t i = 0; i < data.size();) {
    unsigned len = parse.length[i];
    if (len == 1) {
      block.literal[items / 8] |= uint8_t(1u << (items % 8));
      *out++ = data[i];
    } else {
      // The decoder names the source by its window slot, not by its distance.
      uint32_t slot = uint32_t(kStandardStart + position + i - parse.distance[i]) & kWindowMask;
      *out++ = uint8_t(slot);
      *out++ = uint8_t((slot >> 4 & 0xF0) | (len - kMinMatch));
    }
    i += len;
    ++items;
  }
  block.bytes.resize(size_t(out - block.bytes.data()));
  block.literal.resize(items / 8 + 1);
  block.items = items;
  return block;
}

}  // namespace

std::array<uint8_t, kHeaderSize> encode_header(uint32_t length, uint8_t last_char) {
  std::array<uint8_t, kHeaderSize> header{};
  std::memcpy(header.data(), kStandardSignature, kSignatureSize);
  header[8] = 'A';
  header[9] = last_char;
  store_le32(header.data() + 10, length);
  return header;
}

EncodedBlock encode_block(std::span<const uint8_t> history, std::span<const uint8_t> data, uint64_t position) {
  Parse parse = find_matches(history, data);
  ChoicePass().run(parse);
  return put_items(data, parse, position);
}

void ItemJoiner::join(std::span<const uint8_t> bytes, std::span<const uint8_t> literal, size_t items,
                      std::vector<uint8_t>& out) {
  const uint8_t* next = bytes.data();
  for (size_t k = 0; k < items; ++k) {
    if (m_items == 8) flush(out);
    if (literal[k / 8] >> (k % 8) & 1) {
      m_group[0] |= uint8_t(1u << m_items);
      m_group[m_used++] = *next++;
    } else {
      m_group[m_used++] = *next++;
      m_group[m_used++] = *next++;
    }
    ++m_items;
  }
}

void ItemJoiner::finish(std::vector<uint8_t>& out) {
  if (m_items) flush(out);
}

void ItemJoiner::flush(std::vector<uint8_t>& out) {
  out.insert(out.end(), m_group, m_group + m_used);
  m_group[0] = 0;
  m_used = 1;
  m_items = 0;
}

std::vector<uint8_t> encode(std::span<const uint8_t> data, const EncodeOptions& options) {
  static_assert(kMaxEncodeInput + kWindowSize + MatchFinder::kPadding <= MatchFinder::kMaxBuffer);
  if (data.size() > kMaxEncodeInput) return {};
  const auto header = encode_header(uint32_t(data.size()), options.last_char);
  std::vector<uint8_t> out(header.begin(), header.end());
  // At worst every byte is a literal: a flag byte for every eight.
  out.reserve(kHeaderSize + data.size() + (data.size() + 7) / 8);
  ItemJoiner joiner;
  joiner.join(encode_block({}, data, 0), out);
  joiner.finish(out);
  return out;
}

}  // namespace szdd
