/*
 * Makes the two signatures of a signature file: one over the message's hash, then one over that
 * signature and the trusted comment, which is why their order is fixed.
 */
#include <sodium.h>

#include <stdexcept>
#include <vector>

#include "signature/signing.h"

namespace signature {

Signature sign(const SecretKey& key, const Hash& message_hash, std::string trusted_comment,
               std::string untrusted_comment) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  Signature sig;
  sig.key_number = key.key_number;
  sig.trusted_comment = std::move(trusted_comment);
  sig.untrusted_comment = std::move(untrusted_comment);
  crypto_sign_detached(sig.signature.data(), nullptr, message_hash.data(), message_hash.size(), key.key.data());
  // The 64 signature bytes come first, then the comment's text without its prefix, exactly as
  // verify rebuilds them.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  crypto_sign_detached(sig.global_signature.data(), nullptr, global.data(), global.size(), key.key.data());
  return sig;
}

}  // namespace signature
