#include "trust/signature_check.h"

#include <cstdio>
#include <string_view>

#include "kernel/module_file.h"
#include "kernel/publisher.h"
#include "kernel/run_outcome.h"
#include "res/res_image.h"
#include "signature/block.h"
#include "signature/verify.h"
#include "trust_internal.h"
#include "win32.h"

namespace platform::trust {
namespace {

// `format` takes one string.
Verdict refused(const char* format, const char* detail) {
  char reason[1024];
  std::snprintf(reason, sizeof reason, format, detail);
  return {true, reason, {}};
}

}  // namespace

Verdict check_signature() {
  std::string error;
  const std::span<const uint8_t> file = module_file(&error);
  // No mapping: the resource reader reports it, as for any installer.
  if (file.empty()) return {};
  const Policy policy = read_policy(system_folder() + "/policy");
  const auto split = signature::split_signed(file, &error);
  if (!split) return refused("This installer's signature block is damaged: %s.", error.c_str());
  if (!split->is_signed) {
    // The policy is for installers: a program of the layer that carries no
    // payload (quorin-setup, started by a signed installer) is not one.
    if (policy == Policy::Optional || !res::ends_in_trailer(file)) return {};
    return refused("This installer is not signed, and this computer runs signed installers only.%s", "");
  }
  const std::string_view body(reinterpret_cast<const char*>(split->body.data()), split->body.size());
  const auto sig = signature::parse_signature(body, &error);
  if (!sig) return refused("This installer's signature is damaged: %s.", error.c_str());
  const std::string id = signature::key_id(sig->key_number);

  const std::vector<signature::PublicKey> keys = load_pinned_keys(trusted_key_folders());
  bool known = false;
  std::optional<signature::Hash> hash;
  for (const signature::PublicKey& pinned : keys) {
    if (pinned.key_number != sig->key_number) continue;
    known = true;
    if (!hash) hash = prehash_installer(split->message);
    if (signature::verify(*sig, *hash, pinned) == signature::Verdict::Valid)
      return {false, {}, "Signed by " + printable(sig->trusted_comment) + " (key " + id + ")"};
  }
  if (known) return refused("This installer has been changed since it was signed by key %s.", id.c_str());
  if (policy == Policy::Required)
    return refused("This installer is signed by an unknown key %s, and this computer runs installers signed by its "
                   "trusted keys only.",
                   id.c_str());
  return {false, {}, "Signed by an unknown key " + id};
}

int check_signature_at_startup() {
  const Verdict verdict = check_signature();
  if (!verdict.refused) {
    if (!verdict.publisher.empty()) set_publisher_line(verdict.publisher);
    return 0;
  }
  // A box of the layer's own, or, unattended, the same box on standard
  // error; the program never runs.
  MessageBoxA(nullptr, verdict.reason.c_str(), "Installer signature", MB_OK | MB_ICONERROR | MB_TASKMODAL);
  return outcome::kSignatureRefused;
}

}  // namespace platform::trust
