// minisign's secret key file: an untrusted comment line, then base64 of
//   "Ed", KDF ("Sc" for scrypt, or two zero bytes), "B2",
//   salt (32), opslimit (8, LE), memlimit (8, LE),
//   key number (8), secret key (64), checksum (32)
// where the last 104 bytes are XORed with scrypt(passphrase, salt) when
// encrypted, and the checksum is BLAKE2b-256 of "Ed", key number, secret key
// (zeros in a key minisign -W leaves unencrypted).
#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <cstring>
#include <vector>

#include "signature/signing.h"

namespace signature {
namespace {

// The sum of the fields listed above: 54 bytes that stay in the clear and 104 that a passphrase
// seals.
constexpr size_t kFileSize = 158;
constexpr size_t kSealedAt = 54;  // the key number, key and checksum
constexpr size_t kSealedSize = 104;
constexpr char kScrypt[] = "Sc";
constexpr char kChecksum[] = "B2";

template <typename T>
std::optional<T> fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return std::nullopt;
}

void put_le64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t le64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 8; i-- > 0;) value = value << 8 | p[i];
  return value;
}

// Hashes the algorithm, key number and secret key in this fixed order. A wrong passphrase unseals
// to different bytes, so the sum computed from them no longer matches the one stored beside them.
std::array<uint8_t, 32> key_checksum(const uint8_t* key_number, const uint8_t* key) {
  std::array<uint8_t, 32> sum{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sum.size());
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(kKeyAlgorithm), 2);
  crypto_generichash_update(&state, key_number, 8);
  crypto_generichash_update(&state, key, 64);
  crypto_generichash_final(&state, sum.data(), sum.size());
  return sum;
}

// XORs the sealed part with the passphrase's scrypt stream; false when
// scrypt cannot run (the memory it asks for).
bool apply_passphrase(uint8_t* file, const std::string& passphrase) {
  std::array<uint8_t, kSealedSize> stream{};
  // The salt at 6 and the costs at 38 and 46 lie before the sealed part, so they can be read while
  // the key is still encrypted. Taking the costs from the file lets a key made with other costs
  // open too.
  if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), passphrase.data(), passphrase.size(), file + 6,
                                         le64(file + 38), static_cast<size_t>(le64(file + 46))) != 0)
    return false;
  // XOR undoes itself, so the same call seals the key in generate_key_files and unseals it in
  // open_secret_key.
  for (size_t i = 0; i < kSealedSize; ++i) file[kSealedAt + i] ^= stream[i];
  sodium_memzero(stream.data(), stream.size());
  return true;
}

// Returns the 158 bytes with the sealed part still sealed. They may hold a key in the clear, so
// the callers wipe them when done.
std::optional<std::vector<uint8_t>> decode_file(std::string_view text, std::string* error) {
  const std::string_view first = take_line(text), second = take_line(text);
  if (first.substr(0, 19) != "untrusted comment: ")
    return fail<std::vector<uint8_t>>(error, "not a secret key file");
  std::vector<uint8_t> bytes(kFileSize);
  if (!base64_decode_exact(second, bytes.data(), bytes.size()) || std::memcmp(bytes.data(), kKeyAlgorithm, 2) != 0 ||
      std::memcmp(bytes.data() + 4, kChecksum, 2) != 0)
    return fail<std::vector<uint8_t>>(error, "not an Ed25519 secret key file");
  // Two zero bytes mean unencrypted, and otherwise only scrypt is let through. The callers rely on
  // this when they take a nonzero byte here to mean scrypt.
  const bool plain = bytes[2] == 0 && bytes[3] == 0;
  if (!plain && std::memcmp(bytes.data() + 2, kScrypt, 2) != 0)
    return fail<std::vector<uint8_t>>(error, "the secret key is encrypted in a way this packer does not know");
  return bytes;
}

}  // namespace

// Moving an array copies it, so the source is wiped at once and only one object holds the key
// afterwards.
SecretKey::SecretKey(SecretKey&& other) noexcept : key_number(other.key_number), key(other.key) {
  sodium_memzero(other.key.data(), other.key.size());
}

SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

KeyFiles generate_key_files(const std::optional<std::string>& passphrase) {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  KeyFiles files;
  PublicKey pub;
  SecretKey secret;
  // libsodium's 64-byte secret key is the 32-byte seed followed by the public key; the self-check
  // in open_secret_key depends on that.
  crypto_sign_keypair(pub.key.data(), secret.key.data());
  // The key number is random, not derived from the key: a label that pairs signatures with their
  // key.
  randombytes_buf(pub.key_number.data(), pub.key_number.size());
  secret.key_number = pub.key_number;
  files.key_number = pub.key_number;
  pub.comment = "quorin-pack public key " + key_id(pub.key_number);
  files.public_text = format_public_key(pub);

  std::vector<uint8_t> file(kFileSize, 0);
  std::memcpy(file.data(), kKeyAlgorithm, 2);
  if (passphrase) std::memcpy(file.data() + 2, kScrypt, 2);
  std::memcpy(file.data() + 4, kChecksum, 2);
  // The salt and costs are filled in for an unencrypted key as well, where open_secret_key does
  // not use them.
  randombytes_buf(file.data() + 6, 32);
  put_le64(file.data() + 38, crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE);
  put_le64(file.data() + 46, crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE);
  std::memcpy(file.data() + kSealedAt, secret.key_number.data(), 8);
  std::memcpy(file.data() + kSealedAt + 8, secret.key.data(), 64);
  // The checksum has to be in place before apply_passphrase runs, since it is sealed together with
  // the key.
  const auto sum = key_checksum(secret.key_number.data(), secret.key.data());
  std::memcpy(file.data() + kSealedAt + 72, sum.data(), sum.size());
  if (passphrase && !apply_passphrase(file.data(), *passphrase)) {
    sodium_memzero(file.data(), file.size());
    throw std::runtime_error("scrypt could not run (not enough memory?)");
  }
  files.secret_text = std::string("untrusted comment: quorin-pack ") + (passphrase ? "encrypted" : "unencrypted") +
                      " secret key\n" + base64_encode(file) + "\n";
  sodium_memzero(file.data(), file.size());
  return files;
}

std::optional<bool> secret_key_needs_passphrase(std::string_view text, std::string* error) {
  // Only the KDF bytes are needed for the answer, so scrypt does not run here and no passphrase is
  // required.
  auto bytes = decode_file(text, error);
  if (!bytes) return std::nullopt;
  const bool encrypted = (*bytes)[2] != 0 || (*bytes)[3] != 0;
  sodium_memzero(bytes->data(), bytes->size());
  return encrypted;
}

std::optional<SecretKey> open_secret_key(std::string_view text, const std::string& passphrase, std::string* error) {
  if (sodium_init() < 0) return fail<SecretKey>(error, "libsodium could not start");
  auto bytes = decode_file(text, error);
  if (!bytes) return std::nullopt;
  uint8_t* file = bytes->data();
  const bool encrypted = file[2] != 0 || file[3] != 0;
  // Unseals in place. From here on the buffer can hold the key in the clear, so it is wiped on the
  // failure path here and again before the final result is decided.
  if (encrypted && !apply_passphrase(file, passphrase)) {
    sodium_memzero(file, kFileSize);
    return fail<SecretKey>(error, "scrypt could not run with the key's cost (not enough memory?)");
  }
  SecretKey key;
  std::memcpy(key.key_number.data(), file + kSealedAt, 8);
  std::memcpy(key.key.data(), file + kSealedAt + 8, 64);
  const auto sum = key_checksum(key.key_number.data(), key.key.data());
  bool intact = sodium_memcmp(sum.data(), file + kSealedAt + 72, sum.size()) == 0;
  // minisign -W records no checksum (zeros) for a key it does not encrypt:
  // the key is then checked against itself, its public half against its seed.
  if (!intact && !encrypted && sodium_is_zero(file + kSealedAt + 72, 32)) {
    std::array<uint8_t, 32> pub{};
    std::array<uint8_t, 64> again{};
    // The seed is the first half of key.key. Deriving the pair from it again must reproduce all 64
    // bytes; if either half was altered, the public half no longer fits the seed.
    crypto_sign_seed_keypair(pub.data(), again.data(), key.key.data());
    intact = sodium_memcmp(again.data(), key.key.data(), again.size()) == 0;
    sodium_memzero(again.data(), again.size());
  }
  // The key fields are copied and the checksum has been compared, so nothing reads the buffer
  // after this.
  sodium_memzero(file, kFileSize);
  if (!intact)
    return fail<SecretKey>(error, encrypted ? "wrong passphrase for the secret key" : "the secret key is damaged");
  // SecretKey cannot be copied, so this moves it into the optional, and the move wipes the local
  // one.
  return key;
}

}  // namespace signature
