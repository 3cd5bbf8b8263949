// The signature block at the very end of a signed installer: the signature
// file's text, then a fixed footer. The signed message is every byte before
// the block, so an installer keeps its trailer where it was, and signing or
// re-signing never moves a byte the image's checksum covers. See FORMAT.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace signature {

inline constexpr uint8_t kFooterMagic[8] = {'Q', 'R', 'N', 'S', 'I', 'G', 0, 1};
inline constexpr uint32_t kFooterVersion = 1;
inline constexpr size_t kFooterSize = 16;
// A signature file with comments as long as minisign allows fits with room.
inline constexpr size_t kMaxBodySize = 8192;

struct SignedFile {
  std::span<const uint8_t> message;  // what the signature covers: the file without its block
  std::span<const uint8_t> body;     // the signature file's text; empty when unsigned
  bool is_signed = false;
};

// Splits a whole file. A file that does not end in the footer's magic is
// unsigned (the whole file is the message). A footer of another version, a
// body length out of bounds, or a message that ends in a second block is
// refused, with a reason, as nullopt.
std::optional<SignedFile> split_signed(std::span<const uint8_t> file, std::string* error);

// The file without its block; the whole file when unsigned or when the
// block is malformed (split_signed names why).
std::span<const uint8_t> signed_part(std::span<const uint8_t> file);

// The block for a signature file's text: the text, then the footer.
// Throws std::length_error for a body over kMaxBodySize.
std::vector<uint8_t> make_block(std::span<const uint8_t> body);

}  // namespace signature
