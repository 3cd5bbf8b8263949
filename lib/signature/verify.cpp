// libsodium's BLAKE2b and Ed25519 check need no sodium_init(): it picks
// faster implementations where there is a choice and seeds the random
// generator, and brings in every primitive with it, which a stub that only
// checks signatures has no use for.
#include "signature/verify.h"

#include <sodium/crypto_sign_ed25519.h>

#include <string>

namespace signature {

Prehash::Prehash() { crypto_generichash_blake2b_init(&m_state, nullptr, 0, 64); }

void Prehash::update(std::span<const uint8_t> bytes) {
  crypto_generichash_blake2b_update(&m_state, bytes.data(), bytes.size());
}

Hash Prehash::finish() {
  Hash hash{};
  crypto_generichash_blake2b_final(&m_state, hash.data(), hash.size());
  return hash;
}

Hash prehash(std::span<const uint8_t> message) {
  Prehash state;
  state.update(message);
  return state.finish();
}

Verdict verify(const Signature& sig, const Hash& message_hash, const PublicKey& key) {
  if (sig.key_number != key.key_number) return Verdict::OtherKey;
  if (crypto_sign_ed25519_verify_detached(sig.signature.data(), message_hash.data(), message_hash.size(),
                                          key.key.data()) != 0)
    return Verdict::ContentChanged;
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_ed25519_verify_detached(sig.global_signature.data(), reinterpret_cast<const uint8_t*>(global.data()),
                                          global.size(), key.key.data()) != 0)
    return Verdict::CommentChanged;
  return Verdict::Valid;
}

}  // namespace signature
