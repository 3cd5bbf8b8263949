/*
 * Reads and writes public keys and signatures as text. The parsers cut the text with take_line,
 * strip the comment prefixes, decode the base64 lines into fixed-size buffers and copy the fields
 * out by offset; the format functions join the same fields in the same order. A refusal goes
 * through fail, which stores the reason if the caller asked for one and yields nullopt.
 */
#include "signature/minisign.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace signature {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

int sextet(char c) {
  // strchr also finds the string's terminating NUL, so without the test below a zero byte in the
  // text would come back as 64.
  const char* at = std::strchr(kAlphabet, c);
  return c != '\0' && at ? static_cast<int>(at - kAlphabet) : -1;
}

template <typename T>
std::optional<T> fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return std::nullopt;
}

// A comment line's text after its prefix, or nullopt.
std::optional<std::string> comment(std::string_view line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  return std::string(line.substr(prefix.size()));
}

}  // namespace

std::string_view take_line(std::string_view& text) {
  const size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  // Without a newline the rest of the text is the last line and text becomes empty. Further calls
  // then return empty lines, which is how the parsers notice missing ones.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - at);
    uint32_t group = uint32_t{bytes[at]} << 16;
    if (n > 1) group |= uint32_t{bytes[at + 1]} << 8;
    if (n > 2) group |= bytes[at + 2];
    // n input bytes give n + 1 characters and the rest is padding: the single byte 0x4D makes the
    // sextets 19 and 16, so "TQ==".
    for (size_t i = 0; i < 4; ++i) out.push_back(i <= n ? kAlphabet[(group >> (18 - 6 * i)) & 63] : '=');
  }
  return out;
}

bool base64_decode_exact(std::string_view text, uint8_t* out, size_t size) {
  // Padding takes at most two bytes off the last group, so the full groups may exceed size by 0 to
  // 2. For 74 bytes only 100 characters pass: 25 groups hold 75 bytes, and the final equality then
  // demands one '='.
  if (text.size() % 4 != 0 || text.size() / 4 * 3 < size || text.size() / 4 * 3 > size + 2) return false;
  size_t written = 0;
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // Padding counts only at the end of the last group; an '=' anywhere else reaches sextet and
    // fails there.
    const size_t pad = last ? (text[at + 3] == '=') + (text[at + 2] == '=') : 0;
    uint32_t group = 0;
    for (size_t i = 0; i < 4; ++i) {
      const int value = i >= 4 - pad ? 0 : sextet(text[at + i]);
      if (value < 0) return false;
      group = group << 6 | static_cast<uint32_t>(value);
    }
    for (size_t i = 0; i < 3 - pad; ++i) {
      // Tested before each write, so a line with too little padding cannot run past the caller's
      // buffer.
      if (written == size) return false;
      out[written++] = static_cast<uint8_t>(group >> (16 - 8 * i));
    }
  }
  return written == size;
}

std::string key_id(const KeyNumber& number) {
  uint64_t value = 0;
  // Going from the last byte down makes it the most significant: 01 02 and six zero bytes give
  // 0x201, shown as "201".
  for (size_t i = number.size(); i-- > 0;) value = value << 8 | number[i];
  char text[17];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

std::optional<PublicKey> parse_public_key(std::string_view text, std::string* error) {
  // Declarators in one declaration are initialised left to right, so the two calls take the lines
  // in order.
  const std::string_view first = take_line(text), second = take_line(text);
  if (second.empty()) return fail<PublicKey>(error, "a public key is two lines");
  const auto untrusted = comment(first, kUntrusted);
  if (!untrusted) return fail<PublicKey>(error, "a public key starts with an untrusted comment line");
  // Algorithm (2), key number (8), key (32).
  uint8_t bytes[42];
  if (!base64_decode_exact(second, bytes, sizeof bytes)) return fail<PublicKey>(error, "the public key's line is not a key");
  if (std::memcmp(bytes, kKeyAlgorithm, 2) != 0) return fail<PublicKey>(error, "the public key is not an Ed25519 key");
  PublicKey key;
  key.comment = *untrusted;
  std::memcpy(key.key_number.data(), bytes + 2, 8);
  std::memcpy(key.key.data(), bytes + 10, 32);
  return key;
}

std::string format_public_key(const PublicKey& key) {
  std::vector<uint8_t> bytes(kKeyAlgorithm, kKeyAlgorithm + 2);
  bytes.insert(bytes.end(), key.key_number.begin(), key.key_number.end());
  bytes.insert(bytes.end(), key.key.begin(), key.key.end());
  return std::string(kUntrusted) + key.comment + "\n" + base64_encode(bytes) + "\n";
}

std::optional<Signature> parse_signature(std::string_view text, std::string* error) {
  std::string_view lines[4];
  for (std::string_view& line : lines) line = take_line(text);
  // Lines run out from the end, so a text with fewer than four leaves the last one empty.
  if (lines[3].empty()) return fail<Signature>(error, "a signature is four lines");
  // Trailing blank lines are accepted; a later line with content is not.
  while (!text.empty())
    if (!take_line(text).empty()) return fail<Signature>(error, "text after the signature's four lines");
  Signature sig;
  const auto untrusted = comment(lines[0], kUntrusted);
  const auto trusted = comment(lines[2], kTrusted);
  if (!untrusted || !trusted) return fail<Signature>(error, "a signature's comment line lacks its prefix");
  if (untrusted->size() > kMaxCommentSize || trusted->size() > kMaxCommentSize)
    return fail<Signature>(error, "a signature's comment is too long");
  // Algorithm (2), key number (8), signature (64).
  uint8_t main[74];
  if (!base64_decode_exact(lines[1], main, sizeof main) ||
      !base64_decode_exact(lines[3], sig.global_signature.data(), sig.global_signature.size()))
    return fail<Signature>(error, "a signature line is not a signature");
  std::memcpy(sig.algorithm.data(), main, 2);
  if (std::memcmp(sig.algorithm.data(), kPrehashedAlgorithm, 2) != 0)
    return fail<Signature>(error, "the signature is not of the prehashed Ed25519 form (ED)");
  std::memcpy(sig.key_number.data(), main + 2, 8);
  std::memcpy(sig.signature.data(), main + 10, 64);
  sig.untrusted_comment = *untrusted;
  sig.trusted_comment = *trusted;
  return sig;
}

std::string format_signature(const Signature& sig) {
  std::vector<uint8_t> main(sig.algorithm.begin(), sig.algorithm.end());
  main.insert(main.end(), sig.key_number.begin(), sig.key_number.end());
  main.insert(main.end(), sig.signature.begin(), sig.signature.end());
  return std::string(kUntrusted) + sig.untrusted_comment + "\n" + base64_encode(main) + "\n" + std::string(kTrusted) +
         sig.trusted_comment + "\n" + base64_encode(sig.global_signature) + "\n";
}

}  // namespace signature
