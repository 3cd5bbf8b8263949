// Public keys and signatures in the text formats of minisign: a comment
// line and a base64 line for a key, and for a signature an untrusted
// comment, the signature, the trusted comment and the signature over both.
// Parsing checks lengths and algorithms only; verify.h checks signatures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace signature {

using KeyNumber = std::array<uint8_t, 8>;
using Hash = std::array<uint8_t, 64>;  // BLAKE2b-512 of the signed message

// Ed25519, the only key algorithm; "ED" is its prehashed signature form,
// "Ed" the legacy one over the whole message (refused: it needs the message
// in one piece).
inline constexpr char kKeyAlgorithm[] = "Ed";
inline constexpr char kPrehashedAlgorithm[] = "ED";
inline constexpr size_t kMaxCommentSize = 1024;

struct PublicKey {
  KeyNumber key_number{};
  std::array<uint8_t, 32> key{};
  std::string comment;  // the untrusted comment line's text
};

struct Signature {
  std::array<uint8_t, 2> algorithm{'E', 'D'};
  KeyNumber key_number{};
  std::array<uint8_t, 64> signature{};
  std::string untrusted_comment;
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};  // over signature + trusted_comment
};

std::optional<PublicKey> parse_public_key(std::string_view text, std::string* error);
std::string format_public_key(const PublicKey& key);

// Refuses what cannot be checked: a missing line, a comment line without its
// prefix, base64 that does not decode to the right length, an algorithm
// other than "ED".
std::optional<Signature> parse_signature(std::string_view text, std::string* error);
std::string format_signature(const Signature& signature);

// The key id as minisign shows it: the key number read as a little-endian
// 64-bit number, in upper-case hexadecimal without leading zeros.
std::string key_id(const KeyNumber& number);

// Standard base64 with padding. Decoding succeeds only for text of exactly
// `size` bytes.
std::string base64_encode(std::span<const uint8_t> bytes);
bool base64_decode_exact(std::string_view text, uint8_t* out, size_t size);

// The first line of `text`, without its line ending (LF or CRLF); `text`
// moves past it.
std::string_view take_line(std::string_view& text);

}  // namespace signature
