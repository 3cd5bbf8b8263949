#include "trust/signature_check.h"

#include <string_view>

#include "kernel/module_file.h"
#include "kernel/publisher.h"
#include "kernel/run_outcome.h"
#include "signature/block.h"
#include "signature/verify.h"
#include "trust_internal.h"
#include "win32.h"

namespace platform::trust {
namespace {

// Shown in a box of the layer's own, or, unattended, on standard error
// through the same box; the program never runs.
int refuse(const std::string& reason) {
  MessageBoxA(nullptr, reason.c_str(), "Installer signature", MB_OK | MB_ICONERROR | MB_TASKMODAL);
  return outcome::kSignatureRefused;
}

}  // namespace

int check_signature_at_startup() {
  std::string error;
  const std::span<const uint8_t> file = module_file(&error);
  // No mapping: the resource reader reports it, as for any installer.
  if (file.empty()) return 0;
  const Policy policy = read_policy(system_folder() + "/policy");
  std::string why;
  const auto split = signature::split_signed(file, &why);
  if (!split) return refuse("This installer's signature block is damaged: " + why + ".");
  if (!split->is_signed) {
    if (policy == Policy::Required)
      return refuse("This installer is not signed, and this computer runs signed installers only.");
    return 0;
  }
  const std::string_view body(reinterpret_cast<const char*>(split->body.data()), split->body.size());
  const auto sig = signature::parse_signature(body, &why);
  if (!sig) return refuse("This installer's signature is damaged: " + why + ".");
  const std::string id = signature::key_id(sig->key_number);

  std::vector<const PinnedKey*> candidates;
  const std::vector<PinnedKey> keys = load_pinned_keys(trusted_key_folders());
  for (const PinnedKey& pinned : keys)
    if (pinned.key.key_number == sig->key_number) candidates.push_back(&pinned);
  if (candidates.empty()) {
    if (policy == Policy::Required)
      return refuse("This installer is signed by an unknown key " + id +
                    ", and this computer runs installers signed by its trusted keys only.");
    set_publisher_line("Signed by an unknown key " + id);
    return 0;
  }
  const signature::Hash hash = prehash_installer(split->message);
  for (const PinnedKey* pinned : candidates) {
    if (signature::verify(*sig, hash, pinned->key) == signature::Verdict::Valid) {
      set_publisher_line("Signed by " + printable(sig->trusted_comment) + " (key " + id + ")");
      return 0;
    }
  }
  return refuse("This installer has been changed since it was signed by key " + id + ".");
}

}  // namespace platform::trust
