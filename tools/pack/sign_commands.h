// The signing commands (keygen, sign) and what create, list and verify add
// for signatures, as run_cli runs them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli_arguments.h"
#include "result.h"
#include "signing.h"

namespace pack {

int command_keygen(const std::string& name, const Arguments& args);
int command_sign(const std::string& name, const Arguments& args);

// create --sign: the key is opened (its passphrase asked) before anything is
// packed, and the installer signed once it is whole.
Result<signature::SecretKey> open_signing_key(const Arguments& args);
SignRequest sign_request(const Arguments& args);

// list's lines about the signature.
std::string signature_listing(std::span<const uint8_t> file);

// verify's lines about the signature and the file's SHA-256; what does not
// verify against --key (or cannot be read) goes to `failures`.
std::string signature_verdict(std::span<const uint8_t> file, const std::string& key_path,
                              std::vector<std::string>* failures);

}  // namespace pack
