// The three calls of liblzma that reading an xz stream needs, resolved from
// the system's liblzma.so.5 when first used, for the released stub: only its
// --check and --extract of an xz tree decode xz, and linking the decoder in
// would cost every installer about 70 KiB. Linked ahead of the static
// library, these definitions keep its objects out of the stub. Without the
// system library the decoder cannot start (LZMA_PROG_ERROR); zstd trees and
// everything else are unaffected.
#include <dlfcn.h>
#include <lzma.h>

#include <mutex>

namespace {

struct Lzma {
  lzma_ret (*stream_decoder)(lzma_stream*, uint64_t, uint32_t) = nullptr;
  lzma_ret (*code)(lzma_stream*, lzma_action) = nullptr;
  void (*end)(lzma_stream*) = nullptr;
};

const Lzma& lzma() {
  static Lzma loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("liblzma.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    Lzma found;
    found.stream_decoder = reinterpret_cast<decltype(found.stream_decoder)>(dlsym(library, "lzma_stream_decoder"));
    found.code = reinterpret_cast<decltype(found.code)>(dlsym(library, "lzma_code"));
    found.end = reinterpret_cast<decltype(found.end)>(dlsym(library, "lzma_end"));
    if (found.stream_decoder && found.code && found.end) loaded = found;
  });
  return loaded;
}

}  // namespace

extern "C" {

lzma_ret lzma_stream_decoder(lzma_stream* strm, uint64_t memlimit, uint32_t flags) noexcept {
  return lzma().stream_decoder ? lzma().stream_decoder(strm, memlimit, flags) : LZMA_PROG_ERROR;
}

lzma_ret lzma_code(lzma_stream* strm, lzma_action action) noexcept {
  return lzma().code ? lzma().code(strm, action) : LZMA_PROG_ERROR;
}

void lzma_end(lzma_stream* strm) noexcept {
  if (lzma().end) lzma().end(strm);
}

}  // extern "C"
