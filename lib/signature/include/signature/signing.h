// Keys and signing, for the packer: new key pairs, minisign's secret key
// file (the key encrypted with a passphrase through scrypt, or stored as it
// is), and signatures in the prehashed form.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "signature/minisign.h"

namespace signature {

// A secret key in memory; wiped when it goes.
struct SecretKey {
  KeyNumber key_number{};
  std::array<uint8_t, 64> key{};
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& other) noexcept;
  ~SecretKey();
};

struct KeyFiles {
  std::string public_text;  // NAME.pub
  std::string secret_text;  // NAME.key
  KeyNumber key_number{};
};

// A new key pair. With a passphrase the secret key is encrypted as minisign
// encrypts it (scrypt with its cost for sensitive data: 1 GiB of memory);
// without, stored as minisign -W stores it.
KeyFiles generate_key_files(const std::optional<std::string>& passphrase);

// Whether a secret key file needs a passphrase; nullopt (with a reason) when
// it is not a secret key file.
std::optional<bool> secret_key_needs_passphrase(std::string_view text, std::string* error);

// Opens a secret key file; `passphrase` is ignored for an unencrypted one.
// A wrong passphrase is found by the key's own checksum.
std::optional<SecretKey> open_secret_key(std::string_view text, const std::string& passphrase, std::string* error);

// The prehashed signature of a message whose BLAKE2b-512 is `message_hash`.
Signature sign(const SecretKey& key, const Hash& message_hash, std::string trusted_comment,
               std::string untrusted_comment);

}  // namespace signature
