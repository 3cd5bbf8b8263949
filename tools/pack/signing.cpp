#include "signing.h"

#include <sodium/crypto_hash_sha256.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "installer.h"
#include "mapped_file.h"
#include "output_file.h"
#include "passphrase.h"
#include "signature/block.h"
#include "signature/verify.h"
#include "text/windows1252.h"

namespace pack {
namespace {

constexpr uint64_t kMaxKeyFile = 64 * 1024;
constexpr char kUntrustedComment[] = "signature from quorin-pack secret key";

Result<std::string> read_small(const std::string& path) {
  auto file = MappedFile::open(path, kMaxKeyFile);
  if (!file) return fail(file.error());
  return std::string(reinterpret_cast<const char*>(file->bytes().data()), file->bytes().size());
}

Status write_text(const std::string& path, const std::string& text, mode_t mode) {
  auto out = OutputFile::create(path, mode);
  if (!out) return fail(out.error());
  if (auto written = out->write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}); !written)
    return written;
  return out->commit();
}

}  // namespace

Result<signature::KeyNumber> generate_keys(const std::string& name, bool ask_passphrase, bool force) {
  const std::string pub = name + ".pub", key = name + ".key";
  struct stat st {};
  if (!force)
    for (const std::string& path : {pub, key})
      if (::lstat(path.c_str(), &st) == 0) return fail(path + " exists; give --force to replace it");
  std::optional<std::string> passphrase;
  if (ask_passphrase) {
    auto typed = read_passphrase("Passphrase for the new secret key", true);
    if (!typed) return fail(typed.error());
    passphrase = std::move(*typed);
  }
  signature::KeyFiles files;
  try {
    files = signature::generate_key_files(passphrase);
  } catch (const std::exception& e) {
    if (passphrase) wipe(*passphrase);
    return fail(e.what());
  }
  if (passphrase) wipe(*passphrase);
  // The secret key first: a public key without its secret one is of no use.
  Status written = write_text(key, files.secret_text, 0600);
  wipe(files.secret_text);
  if (!written) return fail(written.error());
  if (auto done = write_text(pub, files.public_text, 0644); !done) return fail(done.error());
  return files.key_number;
}

Result<signature::SecretKey> load_secret_key(const std::string& path) {
  auto text = read_small(path);
  if (!text) return fail(text.error());
  std::string why;
  const auto needs = signature::secret_key_needs_passphrase(*text, &why);
  if (!needs) return wipe(*text), fail(path + ": " + why);
  std::string passphrase;
  if (*needs) {
    auto typed = read_passphrase("Passphrase for " + path, false);
    if (!typed) return wipe(*text), fail(typed.error());
    passphrase = std::move(*typed);
  }
  auto key = signature::open_secret_key(*text, passphrase, &why);
  wipe(passphrase);
  wipe(*text);
  if (!key) return fail(path + ": " + why);
  return std::move(*key);
}

Result<signature::PublicKey> load_public_key(const std::string& path) {
  auto text = read_small(path);
  if (!text) return fail(text.error());
  std::string why;
  auto key = signature::parse_public_key(*text, &why);
  if (!key) return fail(path + ": " + why);
  return *key;
}

std::string make_trusted_comment(const std::string& title, const std::string& product, const std::string& version,
                                 int64_t unix_time) {
  char when[32] = "";
  const time_t t = static_cast<time_t>(unix_time);
  struct tm utc {};
  if (gmtime_r(&t, &utc)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  std::string comment = product.empty() ? title : product;
  if (!version.empty()) comment += " " + version;
  if (!product.empty() && product != title) comment += " (" + title + ")";
  comment += std::string(", signed ") + when;
  if (comment.size() > signature::kMaxCommentSize) comment.resize(signature::kMaxCommentSize);
  return comment;
}

Status sign_installer(const std::string& path, const signature::SecretKey& key, const SignRequest& request) {
  auto installer = Installer::open(path);
  if (!installer) return fail(installer.error());
  const std::span<const uint8_t> file = (*installer)->file();
  std::string why;
  const auto split = signature::split_signed(file, &why);
  if (!split) return fail(path + ": " + why);
  std::string comment = request.trusted_comment;
  if (comment.empty()) {
    const auto title = (*installer)->title();
    std::string_view caption(reinterpret_cast<const char*>(title.data()), title.size());
    caption = caption.substr(0, caption.find('\0'));
    comment = make_trusted_comment(text::windows1252_to_utf8(caption), request.product, request.version,
                                   static_cast<int64_t>(std::time(nullptr)));
  }
  if (comment.find_first_of("\r\n") != std::string::npos) return fail("a trusted comment is one line");
  if (comment.size() > signature::kMaxCommentSize) return fail("the trusted comment is longer than 1024 bytes");

  signature::Prehash hash;
  hash.update(split->message);
  signature::Prehash whole = hash;  // continues over the block, for the detached signature
  const signature::Signature sig = signature::sign(key, hash.finish(), comment, kUntrustedComment);
  const std::string body = signature::format_signature(sig);
  const std::vector<uint8_t> block =
      signature::make_block({reinterpret_cast<const uint8_t*>(body.data()), body.size()});

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(path + ": " + errno_text(errno));
  auto out = OutputFile::create(path, 0755);
  if (!out) return fail(out.error());
  ::fchmod(out->fd(), st.st_mode & 07777);
  for (std::span<const uint8_t> part : {split->message, std::span<const uint8_t>(block)})
    if (auto written = out->write(part); !written) return written;
  if (request.detached) {
    whole.update(block);
    const signature::Signature detached = signature::sign(key, whole.finish(), comment, kUntrustedComment);
    if (auto written = write_text(path + ".minisig", signature::format_signature(detached), 0644); !written)
      return written;
  }
  return out->commit();
}

SignatureReport check_signature(std::span<const uint8_t> file, const signature::PublicKey* key) {
  SignatureReport report;
  std::string why;
  const auto split = signature::split_signed(file, &why);
  if (!split) {
    report.is_signed = true;
    report.problem = "signature block: " + why;
    return report;
  }
  if (!split->is_signed) return report;
  report.is_signed = true;
  const std::string_view body(reinterpret_cast<const char*>(split->body.data()), split->body.size());
  const auto sig = signature::parse_signature(body, &why);
  if (!sig) {
    report.problem = "signature: " + why;
    return report;
  }
  report.key_id = signature::key_id(sig->key_number);
  report.trusted_comment = sig->trusted_comment;
  if (!key) return report;
  switch (signature::verify(*sig, signature::prehash(split->message), *key)) {
    case signature::Verdict::Valid: break;
    case signature::Verdict::OtherKey:
      report.problem = "signed by key " + report.key_id + ", not by the given key " + signature::key_id(key->key_number);
      break;
    case signature::Verdict::ContentChanged:
      report.problem = "the installer has been changed since it was signed by key " + report.key_id;
      break;
    case signature::Verdict::CommentChanged:
      report.problem = "the trusted comment has been changed since it was signed by key " + report.key_id;
      break;
  }
  return report;
}

std::string sha256_hex(std::span<const uint8_t> file) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, file.data(), file.size());
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, sum);
  std::string hex;
  char pair[3];
  for (unsigned char byte : sum) std::snprintf(pair, sizeof pair, "%02x", byte), hex += pair;
  return hex;
}

}  // namespace pack
