// The pieces of the signature check, apart for the tests.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signature/minisign.h"

namespace platform::trust {

// The machine's folder: /etc/quorin-sfx, unless a test replaced it
// (trust/testing.h).
std::string system_folder();

// The folders of pinned keys, the machine's first: SYSTEM/trusted.d and
// $XDG_CONFIG_HOME/quorin-sfx/trusted.d (~/.config when unset or relative).
std::vector<std::string> trusted_key_folders();

// Why a file or folder may not be trusted ("" when it may): it must be a
// regular file (or a folder), owned by root or by the user running, and
// writable by nobody else.
const char* untrusted_because(const struct stat& st, bool folder);

// Every *.pub in `folders` that is a key and may be trusted; each file
// passed over is named on standard error with the reason.
std::vector<signature::PublicKey> load_pinned_keys(const std::vector<std::string>& folders);

enum class Policy { Optional, Required };
// SYSTEM/policy: `signatures = required` or `signatures = optional`, with
// blank lines and # comments. No file: optional. A file that cannot be
// trusted or read, or whose setting is not understood, counts as required
// (named on standard error): a policy meant strict never turns lax by
// mistake.
Policy read_policy(const std::string& path);

// The BLAKE2b-512 of `message` (the installer without its signature block,
// a prefix of the mapped executable), hashing the image in the same pass
// that checks its CRC-32 and loads the resources.
signature::Hash prehash_installer(std::span<const uint8_t> message);

// A comment made safe to show on one line, as UTF-8: control characters and
// bytes that are not UTF-8 become '?'.
std::string printable(const std::string& text);

}  // namespace platform::trust
