// Checking a signature: the message's BLAKE2b-512, fed piece by piece, and
// the two Ed25519 signatures over it and over the trusted comment.
#pragma once

#include <sodium/crypto_generichash_blake2b.h>

#include <span>

#include "signature/minisign.h"

namespace signature {

class Prehash {
 public:
  Prehash();
  Prehash(const Prehash&) = default;  // a copy continues from the same point
  void update(std::span<const uint8_t> bytes);
  Hash finish();

 private:
  crypto_generichash_blake2b_state m_state;
};

Hash prehash(std::span<const uint8_t> message);

enum class Verdict {
  Valid,
  OtherKey,        // the signature names another key
  ContentChanged,  // the message is not the one signed
  CommentChanged,  // the trusted comment is not the one signed
};

Verdict verify(const Signature& signature, const Hash& message_hash, const PublicKey& key);

}  // namespace signature
