#include "sign_commands.h"

#include <cstdio>

#include "installer.h"
#include "payload/checked_reader.h"

namespace pack {
namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

int failed(const std::string& message) {
  std::fprintf(stderr, "quorin-pack: %s\n", message.c_str());
  return kFailure;
}

int usage(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "quorin-pack: %s: %s\nTry 'quorin-pack --help' for more information.\n", command.c_str(),
               message.c_str());
  return kUsage;
}

}  // namespace

SignRequest sign_request(const Arguments& args) {
  SignRequest request;
  request.trusted_comment = args.trusted_comment;
  request.product = args.product;
  request.version = args.product_version;
  request.detached = args.detached;
  return request;
}

Result<signature::SecretKey> open_signing_key(const Arguments& args) { return load_secret_key(args.sign_key); }

int command_keygen(const std::string& name, const Arguments& args) {
  if (!args.positional.empty()) return usage(name, "unexpected argument '" + args.positional[0] + "'");
  if (args.output.empty()) return usage(name, "-o NAME is required (writes NAME.pub and NAME.key)");
  auto made = generate_keys(args.output, !args.no_passphrase, args.force);
  if (!made) return failed(made.error());
  std::printf("%s.pub, %s.key: key %s\n", args.output.c_str(), args.output.c_str(),
              signature::key_id(*made).c_str());
  return 0;
}

int command_sign(const std::string& name, const Arguments& args) {
  if (args.positional.size() != 1) return usage(name, "give one INSTALLER");
  if (args.key.empty()) return usage(name, "--key NAME.key is required");
  auto key = load_secret_key(args.key);
  if (!key) return failed(key.error());
  if (auto signed_ = sign_installer(args.positional[0], *key, sign_request(args)); !signed_)
    return failed(signed_.error());
  std::printf("%s: signed by key %s\n", args.positional[0].c_str(), signature::key_id(key->key_number).c_str());
  return 0;
}

std::string signature_listing(std::span<const uint8_t> file) {
  const SignatureReport report = check_signature(file, nullptr);
  if (!report.is_signed) return "Signature: none\n";
  if (!report.problem.empty()) return "Signature: unreadable (" + report.problem + ")\n";
  return "Signature: key " + report.key_id + "\nTrusted comment: " + payload::printable(report.trusted_comment) + "\n";
}

std::string signature_verdict(std::span<const uint8_t> file, const std::string& key_path,
                              std::vector<std::string>* failures) {
  std::string lines;
  std::optional<signature::PublicKey> key;
  if (!key_path.empty()) {
    auto loaded = load_public_key(key_path);
    if (!loaded) return failures->push_back(loaded.error()), lines;
    key = *loaded;
  }
  const SignatureReport report = check_signature(file, key ? &*key : nullptr);
  if (!report.problem.empty()) failures->push_back(report.problem);
  else if (!report.is_signed && key) failures->push_back("not signed");
  else if (!report.is_signed) lines += "Signature: none\n";
  else
    lines += std::string("Signature: ") + (key ? "good, " : "not checked (no --key), ") + "key " + report.key_id +
             ": " + payload::printable(report.trusted_comment) + "\n";
  lines += "SHA-256: " + sha256_hex(file) + "\n";
  return lines;
}

}  // namespace pack
