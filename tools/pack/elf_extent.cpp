#include "installer.h"

#include <algorithm>

namespace pack {
namespace {

// Little-endian field of `width` bytes at `at`, or nullopt past the end.
std::optional<uint64_t> field(std::span<const uint8_t> bytes, uint64_t at, unsigned width) {
  if (at > bytes.size() || bytes.size() - at < width) return std::nullopt;
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

}  // namespace

std::optional<uint64_t> elf_extent(std::span<const uint8_t> bytes) {
  if (bytes.size() < 52 || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
    return std::nullopt;
  const bool is64 = bytes[4] == 2;
  if ((bytes[4] != 1 && !is64) || bytes[5] != 1) return std::nullopt;  // 32/64-bit, little-endian
  const unsigned word = is64 ? 8 : 4;
  const auto phoff = field(bytes, is64 ? 0x20 : 0x1C, word);
  const auto shoff = field(bytes, is64 ? 0x28 : 0x20, word);
  const auto ehsize = field(bytes, is64 ? 0x34 : 0x28, 2);
  const auto phentsize = field(bytes, is64 ? 0x36 : 0x2A, 2);
  const auto phnum = field(bytes, is64 ? 0x38 : 0x2C, 2);
  const auto shentsize = field(bytes, is64 ? 0x3A : 0x2E, 2);
  const auto shnum = field(bytes, is64 ? 0x3C : 0x30, 2);
  if (!phoff || !shoff || !ehsize || !phentsize || !phnum || !shentsize || !shnum) return std::nullopt;

  // Offsets are 64-bit values from the file: a part must end within the
  // file, checked by subtraction so that offset + size cannot wrap.
  uint64_t extent = *ehsize;
  const auto reach = [&](uint64_t offset, uint64_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    extent = std::max(extent, offset + size);
    return true;
  };
  if (*phnum && !reach(*phoff, *phnum * *phentsize)) return std::nullopt;
  if (*shnum && !reach(*shoff, *shnum * *shentsize)) return std::nullopt;
  for (uint64_t i = 0; i < *phnum; ++i) {
    const uint64_t at = *phoff + i * *phentsize;
    const auto offset = field(bytes, at + (is64 ? 8 : 4), word);
    const auto size = field(bytes, at + (is64 ? 0x20 : 0x10), word);
    if (!offset || !size || !reach(*offset, *size)) return std::nullopt;
  }
  constexpr uint64_t kNoBits = 8;  // a section that takes no room in the file
  for (uint64_t i = 0; i < *shnum; ++i) {
    const uint64_t at = *shoff + i * *shentsize;
    const auto type = field(bytes, at + 4, 4);
    const auto offset = field(bytes, at + (is64 ? 0x18 : 0x10), word);
    const auto size = field(bytes, at + (is64 ? 0x20 : 0x14), word);
    if (!type || !offset || !size) return std::nullopt;
    if (*type != kNoBits && !reach(*offset, *size)) return std::nullopt;
  }
  return extent;
}

}  // namespace pack
