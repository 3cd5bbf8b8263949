// libFuzzer target for the .RES reader and the installer trailer.
//
// Invariants checked on every input, beyond "no crash, no read outside":
// - what parses, serialises, and the serialised form parses to the same
//   entries and serialises to the same bytes again;
// - every parsed entry is found again by its own key;
// - locate_image accepts the input bound with a fresh trailer exactly when
//   the input parses, and an image it finds in the raw input lies inside it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "res/res_image.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool same_entries(const res::Image& a, const res::Image& b) {
  if (a.entries().size() != b.entries().size()) return false;
  for (size_t i = 0; i < a.entries().size(); ++i) {
    const res::Entry& x = a.entries()[i];
    const res::Entry& y = b.entries()[i];
    if (!x.type.matches(y.type) || !x.name.matches(y.name) || x.language != y.language ||
        x.memory_flags != y.memory_flags || x.data_version != y.data_version || x.version != y.version ||
        x.characteristics != y.characteristics || x.data.size() != y.data.size() ||
        (x.data.size() != 0 && std::memcmp(x.data.data(), y.data.data(), x.data.size()) != 0)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  std::string why;
  std::optional<res::Image> image = res::Image::parse(input, &why);
  check(image.has_value() == why.empty());
  if (image) {
    for (const res::Entry& e : image->entries()) {
      const res::Entry* found = image->find(e.type, e.name, e.language);
      check(found != nullptr && found->language == e.language);
    }
    const std::vector<uint8_t> written = image->serialize();
    std::optional<res::Image> again = res::Image::parse(written, nullptr);
    check(again.has_value() && same_entries(*image, *again) && again->serialize() == written);
  }

  // The input as an installer's image, behind a short stand-in executable.
  std::vector<uint8_t> file = {'E', 'L', 'F'};
  file.insert(file.end(), input.begin(), input.end());
  const std::vector<uint8_t> trailer = res::make_trailer(3, input);
  file.insert(file.end(), trailer.begin(), trailer.end());
  std::optional<res::Located> located = res::locate_image(file, nullptr);
  check(located.has_value() == image.has_value());
  if (located) check(located->image_offset == 3 && located->image.size() == size);

  // The raw input as a whole installer file: whatever it claims, a located
  // image lies inside it.
  if (std::optional<res::Located> raw = res::locate_image(input, nullptr)) {
    check(raw->image.data() >= data && raw->image.data() + raw->image.size() <= data + size - res::kTrailerSize);
  }
  return 0;
}
