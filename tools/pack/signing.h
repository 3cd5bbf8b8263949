// Signing installers in minisign's formats: key pairs, the secret key's
// passphrase, the signature block at the installer's end and the detached
// .minisig beside it, and what verify and list say about a signature.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.h"
#include "signature/minisign.h"
#include "signature/signing.h"

namespace pack {

// Writes NAME.pub and NAME.key (mode 0600). With `ask_passphrase` the
// passphrase comes from $QUORIN_PACK_PASSPHRASE_FILE or, twice, from the
// terminal. Refuses to replace either file unless `force`.
Result<signature::KeyNumber> generate_keys(const std::string& name, bool ask_passphrase, bool force);

// Opens a secret key file (ours or minisign's), asking for its passphrase
// when it has one.
Result<signature::SecretKey> load_secret_key(const std::string& path);

Result<signature::PublicKey> load_public_key(const std::string& path);

struct SignRequest {
  std::string trusted_comment;  // empty: made from the product, version, title and time
  std::string product, version;
  bool detached = false;  // also INSTALLER.minisig, over the whole signed file
};

// Signs `path` in place (through a temporary file and a rename, its mode
// kept): an existing block is replaced, everything before it is signed.
Status sign_installer(const std::string& path, const signature::SecretKey& key, const SignRequest& request);

// The trusted comment made for an installer captioned `title`.
std::string make_trusted_comment(const std::string& title, const std::string& product, const std::string& version,
                                 int64_t unix_time);

struct SignatureReport {
  bool is_signed = false;
  std::string key_id, trusted_comment;
  std::string problem;  // a block that cannot be read, or a signature that does not verify
};

// What the file's block says, checked against `key` when one is given.
SignatureReport check_signature(std::span<const uint8_t> file, const signature::PublicKey* key);

// The SHA-256 of the whole file, in hexadecimal, for a published sum.
std::string sha256_hex(std::span<const uint8_t> file);

}  // namespace pack
