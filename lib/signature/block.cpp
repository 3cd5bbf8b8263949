/*
 * Separates a file from the signature block at its end, and builds such blocks. split_signed works
 * backwards from the last 16 bytes: the magic decides whether there is a block, then the version
 * and body length place the boundary between message and body. signed_part reduces that result to
 * the message, and make_block writes the layout split_signed reads.
 */
#include "signature/block.h"

#include <cstring>
#include <stdexcept>

namespace signature {
namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool ends_in_magic(std::span<const uint8_t> bytes) {
  return bytes.size() >= kFooterSize && std::memcmp(bytes.data() + bytes.size() - kFooterSize, kFooterMagic, 8) == 0;
}

}  // namespace

std::optional<SignedFile> split_signed(std::span<const uint8_t> file, std::string* error) {
  SignedFile result;
  result.message = file;
  if (!ends_in_magic(file)) return result;
  const uint8_t* footer = file.data() + file.size() - kFooterSize;
  const auto fail = [&](const char* why) -> std::optional<SignedFile> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (le32(footer + 8) != kFooterVersion) return fail("a signature block of an unknown version");
  const uint32_t body_size = le32(footer + 12);
  // The magic check has shown at least kFooterSize bytes, so the subtraction cannot wrap. In a
  // 1000-byte file a body of 300 leaves a message of 684 bytes, with the footer at 984.
  if (body_size == 0 || body_size > kMaxBodySize || body_size > file.size() - kFooterSize)
    return fail("the signature block's length is out of bounds");
  const size_t message_size = file.size() - kFooterSize - body_size;
  result.message = file.first(message_size);
  result.body = file.subspan(message_size, body_size);
  result.is_signed = true;
  // Signing replaces a block; a second one is never written.
  if (ends_in_magic(result.message)) return fail("two signature blocks");
  return result;
}

std::span<const uint8_t> signed_part(std::span<const uint8_t> file) {
  const auto split = split_signed(file, nullptr);
  return split ? split->message : file;
}

std::vector<uint8_t> make_block(std::span<const uint8_t> body) {
  if (body.empty() || body.size() > kMaxBodySize) throw std::length_error("signature block body out of bounds");
  std::vector<uint8_t> block(body.begin(), body.end());
  block.insert(block.end(), kFooterMagic, kFooterMagic + 8);
  // Both numbers go out low byte first, as le32 reads them: a 300-byte body ends the block in 2C
  // 01 00 00.
  for (const uint32_t value : {kFooterVersion, static_cast<uint32_t>(body.size())})
    for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<uint8_t>(value >> shift));
  return block;
}

}  // namespace signature
