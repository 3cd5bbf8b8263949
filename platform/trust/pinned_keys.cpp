// The keys the machine and the user pin, and the machine's policy: files a
// stranger could have written are passed over, with a warning. Written
// plainly: this is code every installer carries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "posix/io.h"
#include "posix/unique_fd.h"
#include "text/utf8.h"
#include "trust_internal.h"

namespace platform::trust {
namespace {

// Gathers the public keys from the machine's and the user's key folders, reads the policy file,
// and makes text printable for messages. Key files and the policy go through the same
// read_trusted_file, which opens first and then checks the open descriptor, so the checks and the
// read concern the same file. A refusal works differently for each: a refused key is left out,
// while a refused policy makes signatures required. What is simply absent is no error: a missing
// folder gives no keys and a missing policy file means Optional.
constexpr size_t kMaxFileSize = 4096;

void warn(const char* what, const std::string& path, const char* why) {
  std::fprintf(stderr, "quorin-sfx: warning: %s %s: %s\n", what, path.c_str(), why);
}

// A file's text, when it may be trusted; false, with the reason, when not.
bool read_trusted_file(const std::string& path, std::string* text, const char** why) {
  // O_NOFOLLOW makes the open fail with ELOOP if the last part of the path is a symbolic link.
  // O_NONBLOCK keeps a FIFO from blocking the start-up until a writer comes; the file type check
  // then refuses it.
  const posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    *why = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
    return false;
  }
  struct stat st {};
  *why = ::fstat(fd.get(), &st) != 0 ? std::strerror(errno) : untrusted_because(st, false);
  // The size is looked at only if no earlier reason was found, so the first reason is the one
  // reported. A file of exactly 4096 bytes still passes.
  if (!**why && st.st_size > static_cast<off_t>(kMaxFileSize)) *why = "too large";
  if (**why) return false;
  char buffer[kMaxFileSize];
  size_t got = 0;
  // The buffer bounds the read, so a file that grows after the size check still yields at most
  // 4096 bytes.
  if (const int error = posix::read_full(fd.get(), buffer, sizeof buffer, &got); error != 0) {
    *why = std::strerror(error);
    return false;
  }
  text->assign(buffer, got);
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// `line` is "NAME = VALUE" with any blanks around either.
bool line_is(std::string_view line, std::string_view name, std::string_view value) {
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  // Only a prefix is compared here; the '=' demanded after any blanks is what refuses a longer
  // name such as "signaturesx = required".
  if (line.substr(0, name.size()) != name) return false;
  line.remove_prefix(name.size());
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  if (line.empty() || line.front() != '=') return false;
  line.remove_prefix(1);
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  // The value must match to the last character, case included: "required now" and "Required" are
  // both refused.
  return line == value;
}

}  // namespace

// Returns the first reason found. Root and the effective user may own the file or folder, and
// neither group nor others may write to it: mode 0644 passes, 0664 does not.
const char* untrusted_because(const struct stat& st, bool folder) {
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return folder ? "not a folder" : "not a regular file";
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "owned by another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by other users";
  return "";
}

std::vector<std::string> trusted_key_folders() {
  std::vector<std::string> folders = {system_folder() + "/trusted.d"};
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CONFIG_HOME is treated as if it were unset and HOME is tried. If neither is an
  // absolute path, only the machine's folder is searched.
  if (config && config[0] == '/') folders.push_back(std::string(config) + "/quorin-sfx/trusted.d");
  else if (home && home[0] == '/') folders.push_back(std::string(home) + "/.config/quorin-sfx/trusted.d");
  return folders;
}

std::vector<signature::PublicKey> load_pinned_keys(const std::vector<std::string>& folders) {
  std::vector<signature::PublicKey> keys;
  for (const std::string& folder : folders) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) continue;  // no folder: no keys from it
    // lstat does not follow links, so a key folder that is itself a symbolic link is refused as
    // not a folder.
    if (const char* why = untrusted_because(st, true); *why) {
      warn("ignoring the key folder", folder, why);
      continue;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir)) {
      const size_t length = std::strlen(entry->d_name);
      // Skips hidden names, "." and ".." among them, and whatever does not end in ".pub". The
      // length test also keeps the comparison from starting before the name.
      if (entry->d_name[0] == '.' || length <= 4 || std::strcmp(entry->d_name + length - 4, ".pub") != 0) continue;
      const std::string path = folder + "/" + entry->d_name;
      std::string text, reason;
      const char* why = "";
      std::optional<signature::PublicKey> key;
      if (read_trusted_file(path, &text, &why)) {
        key = signature::parse_public_key(text, &reason);
        // `why` points into `reason`, so `reason` must outlive the warning below; both are
        // declared in the same round of the loop.
        why = reason.c_str();
      }
      if (key) keys.push_back(*key);
      else warn("ignoring the key", path, why);
    }
    ::closedir(dir);
  }
  // Keys stand in the order of the folders, and one pinned in two places appears twice.
  return keys;
}

Policy read_policy(const std::string& path) {
  struct stat st {};
  // Only a file that does not exist gives Optional. Any other lstat error goes on to the read, and
  // a dangling link, which lstat does find, is refused there, so both cases can end in Required.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return Policy::Optional;
  std::string text;
  const char* why = "";
  if (!read_trusted_file(path, &text, &why)) {
    warn("signatures are required: the policy cannot be trusted,", path, why);
    return Policy::Required;
  }
  // Nothing in the loop sets this back to Optional, so one line asking for signatures, or one not
  // understood, decides the result whatever the other lines say. A file with only blanks and
  // comments leaves it Optional.
  Policy policy = Policy::Optional;
  for (std::string_view rest = text; !rest.empty();) {
    std::string_view line = signature::take_line(rest);
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string_view::npos || line_is(line, "signatures", "optional")) continue;
    if (!line_is(line, "signatures", "required"))
      warn("signatures are required: a line not understood in", path, std::string(line).c_str());
    policy = Policy::Required;
  }
  return policy;
}

// Code points below 0x20 and 0x7F become '?', so "a\nb" gives "a?b". Where decoding reports length
// 0, one '?' stands for one byte and the loop moves on by that byte, so it cannot stall.
std::string printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const text::Utf8Decoded decoded = text::decode_utf8(text, i);
    const bool shown = decoded.length && decoded.code >= 0x20 && decoded.code != 0x7F;
    out.append(shown ? text.substr(i, decoded.length) : "?");
    i += decoded.length ? decoded.length : 1;
  }
  return out;
}

}  // namespace platform::trust
