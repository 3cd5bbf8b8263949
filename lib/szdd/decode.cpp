// Whole-buffer decoding: straight into the caller's buffer.
#include <algorithm>

#include "lzss_decoder.h"
#include "szdd/szdd.h"

namespace szdd {

namespace {

// Decodes the LZSS data in `s` until `length` bytes stand at `s.base`.
Status decode_lzss(detail::LzssState& s, uint64_t length) {
  using namespace detail;
  uint8_t* const end = s.base + length;
  // Fast groups while a whole group fits both ways. Copies can reach the initial spaces
  // only within the first window of output, so only that stretch pays for the check.
  for (;;) {
    size_t groups = std::min(size_t(s.in_end - s.in) / kFastInput, size_t(end - s.out) / kFastOutputRoom);
    if (groups == 0) break;
    size_t produced = size_t(s.out - s.base);
    if (produced < kWindowSize) {
      groups = std::min(groups, (kWindowSize - produced) / kMaxGroupOutput + 1);
      for (size_t g = 0; g < groups; ++g) decode_group_fast<true>(s);
    } else {
      for (size_t g = 0; g < groups; ++g) decode_group_fast<false>(s);
    }
  }
  uint64_t left = uint64_t(end - s.out);
  for (;;) {
    if (auto status = decode_group_careful(s, left)) return *status;
  }
}

}  // namespace

Status decode(std::span<const uint8_t> file, std::span<uint8_t> out, size_t* written) {
  if (written) *written = 0;
  Header header;
  if (Status st = parse_header(file, header); st != Status::Ok) return st;
  if (out.size() < header.expanded_length) return Status::OutputTooSmall;
  detail::LzssState s{file.data() + header.size, file.data() + file.size(), out.data(), out.data(),
                      detail::window_start(header.variant)};
  Status st = decode_lzss(s, header.expanded_length);
  if (written) *written = size_t(s.out - s.base);
  return st;
}

Status decode(std::span<const uint8_t> file, std::vector<uint8_t>& out) {
  out.clear();
  Header header;
  if (Status st = parse_header(file, header); st != Status::Ok) return st;
  // A hostile header may claim up to 4 GiB; never allocate more than the data can
  // expand to. Short of the claimed length, the stream is truncated in any case.
  uint64_t reachable = detail::max_expansion(file.size() - header.size);
  uint64_t capacity = std::min<uint64_t>(header.expanded_length, reachable);
  out.resize(size_t(capacity));
  detail::LzssState s{file.data() + header.size, file.data() + file.size(), out.data(), out.data(),
                      detail::window_start(header.variant)};
  Status st = decode_lzss(s, capacity);
  if (capacity < header.expanded_length && st != Status::Truncated) st = Status::Truncated;
  out.resize(size_t(s.out - s.base));
  return st;
}

}  // namespace szdd
