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

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - at);
    uint32_t group = uint32_t{bytes[at]} << 16;
    if (n > 1) group |= uint32_t{bytes[at + 1]} << 8;
    if (n > 2) group |= bytes[at + 2];
    for (size_t i = 0; i < 4; ++i) out.push_back(i <= n ? kAlphabet[(group >> (18 - 6 * i)) & 63] : '=');
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const size_t pad = last ? (text[at + 3] == '=') + (text[at + 2] == '=') : 0;
    uint32_t group = 0;
    for (size_t i = 0; i < 4; ++i) {
      const int value = i >= 4 - pad ? 0 : sextet(text[at + i]);
      if (value < 0) return std::nullopt;
      group = group << 6 | static_cast<uint32_t>(value);
    }
    for (size_t i = 0; i < 3 - pad; ++i) out.push_back(static_cast<uint8_t>(group >> (16 - 8 * i)));
  }
  return out;
}

std::string key_id(const KeyNumber& number) {
  uint64_t value = 0;
  for (size_t i = number.size(); i-- > 0;) value = value << 8 | number[i];
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
  return text;
}

std::optional<PublicKey> parse_public_key(std::string_view text, std::string* error) {
  const auto lines = text_lines(text);
  if (lines.size() < 2) return fail<PublicKey>(error, "a public key is two lines");
  const auto untrusted = comment(lines[0], kUntrusted);
  if (!untrusted) return fail<PublicKey>(error, "a public key starts with an untrusted comment line");
  const auto bytes = base64_decode(lines[1]);
  if (!bytes || bytes->size() != 42) return fail<PublicKey>(error, "the public key's line is not a key");
  if (std::memcmp(bytes->data(), kKeyAlgorithm, 2) != 0)
    return fail<PublicKey>(error, "the public key is not an Ed25519 key");
  PublicKey key;
  key.comment = *untrusted;
  std::copy_n(bytes->begin() + 2, 8, key.key_number.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::string format_public_key(const PublicKey& key) {
  std::vector<uint8_t> bytes(kKeyAlgorithm, kKeyAlgorithm + 2);
  bytes.insert(bytes.end(), key.key_number.begin(), key.key_number.end());
  bytes.insert(bytes.end(), key.key.begin(), key.key.end());
  return std::string(kUntrusted) + key.comment + "\n" + base64_encode(bytes) + "\n";
}

std::optional<Signature> parse_signature(std::string_view text, std::string* error) {
  const auto lines = text_lines(text);
  if (lines.size() < 4) return fail<Signature>(error, "a signature is four lines");
  for (size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return fail<Signature>(error, "text after the signature's four lines");
  Signature sig;
  const auto untrusted = comment(lines[0], kUntrusted);
  const auto trusted = comment(lines[2], kTrusted);
  if (!untrusted || !trusted) return fail<Signature>(error, "a signature's comment line lacks its prefix");
  if (untrusted->size() > kMaxCommentSize || trusted->size() > kMaxCommentSize)
    return fail<Signature>(error, "a signature's comment is too long");
  const auto main = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  if (!main || main->size() != 74 || !global || global->size() != 64)
    return fail<Signature>(error, "a signature line is not a signature");
  std::copy_n(main->begin(), 2, sig.algorithm.begin());
  if (std::memcmp(sig.algorithm.data(), kPrehashedAlgorithm, 2) != 0)
    return fail<Signature>(error, "the signature is not of the prehashed Ed25519 form (ED)");
  std::copy_n(main->begin() + 2, 8, sig.key_number.begin());
  std::copy_n(main->begin() + 10, 64, sig.signature.begin());
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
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
