// One pass over a large installer: the kernel's checksum pass over the image
// shows each piece here before it gives its pages back, so the image is read
// once for both its CRC-32 and the signature's hash. Only the bytes around
// the image (the executable part, the trailer) are read here.
#include "kernel/module_file.h"
#include "signature/verify.h"
#include "trust_internal.h"

namespace platform::trust {
namespace {

struct Feed {
  signature::Prehash hash;
  std::span<const uint8_t> message;
  size_t fed = 0;  // bytes of `message` hashed so far, in order

  void up_to(size_t end) {
    if (end <= fed) return;
    hash.update(message.subspan(fed, end - fed));
    fed = end;
  }
};

void observe(void* context, std::span<const uint8_t> piece) {
  Feed& feed = *static_cast<Feed*>(context);
  const uint8_t* base = feed.message.data();
  if (piece.data() < base || static_cast<size_t>(piece.data() - base) > feed.message.size()) return;
  const size_t start = static_cast<size_t>(piece.data() - base);
  if (start < feed.fed || piece.size() > feed.message.size() - start) return;  // never out of order
  feed.up_to(start + piece.size());
}

}  // namespace

signature::Hash prehash_installer(std::span<const uint8_t> message) {
  Feed feed;
  feed.message = message;
  // An image the resource reader loaded before, or refused before its
  // checksum, leaves the hash to the pass below: correct, only slower.
  load_module_image(observe, &feed);
  feed.up_to(message.size());
  return feed.hash.finish();
}

}  // namespace platform::trust
