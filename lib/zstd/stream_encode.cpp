// One frame written piece by piece, with encode()'s parameters and the
// frame's content size pledged up front, so the header records it.
#include <algorithm>
#include <bit>

#include <zstd.h>

#include "zstd/zstd_entry.h"

namespace zstd_entry {

namespace {

// As in encode(): below this size long mode finds nothing the regular window does not.
constexpr uint64_t kLongModeFrom = uint64_t{8} << 20;

}  // namespace

StreamEncoder::StreamEncoder(uint64_t content_size, const EncodeOptions& options, unsigned threads) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  m_context = context;
  if (!context) return;
  const int level = std::clamp(options.level, 1, ZSTD_maxCLevel());
  bool ok = !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) &&
            !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)) &&
            !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1)) &&
            !ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context, content_size));
  // Workers, at least one, where the library has them: the frame is then the
  // same for any number of them. A library built without threads (Debian's
  // static one) compresses on the caller's thread, the same frame every time.
  if (ok) ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, int(std::max(1u, threads)));
  if (ok && content_size > kLongModeFrom) {
    const int window_log = std::min(kWindowLogMax, int(std::bit_width(content_size - 1)));
    ok = !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1));
  }
  m_ok = ok;
}

StreamEncoder::~StreamEncoder() { ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(m_context)); }

bool StreamEncoder::run(std::span<const uint8_t> data, bool last, std::vector<uint8_t>& out) {
  if (!m_ok) return false;
  auto* context = static_cast<ZSTD_CCtx*>(m_context);
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
  for (;;) {
    const size_t start = out.size();
    out.resize(start + ZSTD_CStreamOutSize());
    ZSTD_outBuffer buffer{out.data() + start, out.size() - start, 0};
    const size_t left = ZSTD_compressStream2(context, &buffer, &in, mode);
    out.resize(start + buffer.pos);
    if (ZSTD_isError(left)) return m_ok = false;
    // Continuing: done once the input is taken. Ending: once nothing is left to flush.
    if (last ? left == 0 : in.pos == in.size) return true;
  }
}

bool StreamEncoder::write(std::span<const uint8_t> data, std::vector<uint8_t>& out) { return run(data, false, out); }

bool StreamEncoder::finish(std::vector<uint8_t>& out) { return run({}, true, out); }

}  // namespace zstd_entry
