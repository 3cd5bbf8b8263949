// One frame per entry: content size and checksum on, the window within what
// the decoders accept, long-distance matching once an input outgrows the
// level's own window.
#include <algorithm>
#include <bit>
#include <memory>

#include <zstd.h>

#include "zstd/zstd_entry.h"

namespace zstd_entry {

namespace {

struct ContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Below this size long mode finds nothing the regular window does not.
constexpr uint64_t kLongModeFrom = uint64_t{8} << 20;

}  // namespace

std::vector<uint8_t> encode(std::span<const uint8_t> data, const EncodeOptions& options) {
  std::unique_ptr<ZSTD_CCtx, ContextFree> context(ZSTD_createCCtx());
  if (!context) return {};
  const int level = std::clamp(options.level, 1, ZSTD_maxCLevel());
  bool ok = !ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level)) &&
            !ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)) &&
            !ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 1));
  if (ok && data.size() > kLongModeFrom) {
    const int window_log = std::min(kWindowLogMax, int(std::bit_width(uint64_t{data.size()} - 1)));
    ok = !ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, window_log)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1));
  }
  if (!ok) return {};
  std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
  const size_t size = ZSTD_compress2(context.get(), out.data(), out.size(), data.data(), data.size());
  if (ZSTD_isError(size)) return {};
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

}  // namespace zstd_entry
