// The keys the machine and the user pin, and the machine's policy: files a
// stranger could have written are passed over, with a warning.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trust_internal.h"

namespace platform::trust {
namespace {

constexpr size_t kMaxFileSize = 4096;

void warn(const std::string& text) { std::fprintf(stderr, "quorin-sfx: warning: %s\n", text.c_str()); }

// A file's text, when it may be trusted; nullopt, with the reason, when not.
std::optional<std::string> read_trusted_file(const std::string& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *why = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) != 0) *why = std::strerror(errno);
  else if (*why = untrusted_because(st, false); why->empty()) {
    if (st.st_size > static_cast<off_t>(kMaxFileSize)) *why = "larger than a key file";
    else {
      text.resize(static_cast<size_t>(st.st_size));
      size_t got = 0;
      while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      if (got != text.size()) *why = "cannot be read whole";
    }
  }
  ::close(fd);
  if (!why->empty()) return std::nullopt;
  return text;
}

std::string trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return "";
  const size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

std::string untrusted_because(const struct stat& st, bool folder) {
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return folder ? "not a folder" : "not a regular file";
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "owned by another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by other users";
  return "";
}

std::vector<std::string> trusted_key_folders() {
  std::vector<std::string> folders = {system_folder() + "/trusted.d"};
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config && config[0] == '/') folders.push_back(std::string(config) + "/quorin-sfx/trusted.d");
  else if (home && home[0] == '/') folders.push_back(std::string(home) + "/.config/quorin-sfx/trusted.d");
  return folders;
}

std::vector<PinnedKey> load_pinned_keys(const std::vector<std::string>& folders) {
  std::vector<PinnedKey> keys;
  for (const std::string& folder : folders) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) continue;  // no folder: no keys from it
    if (std::string why = untrusted_because(st, true); !why.empty()) {
      warn("ignoring the key folder " + folder + ": " + why);
      continue;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pub") == 0 && name[0] != '.') names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      std::string why;
      const auto text = read_trusted_file(path, &why);
      std::optional<signature::PublicKey> key;
      if (text) key = signature::parse_public_key(*text, &why);
      if (!key) {
        warn("ignoring the key " + path + ": " + why);
        continue;
      }
      keys.push_back({std::move(*key), path});
    }
  }
  return keys;
}

Policy read_policy(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return Policy::Optional;
  std::string why;
  const auto text = read_trusted_file(path, &why);
  if (!text) {
    warn("the policy " + path + " cannot be trusted (" + why + "): signatures are required");
    return Policy::Required;
  }
  Policy policy = Policy::Optional;
  for (std::string_view line : signature::text_lines(*text)) {
    line = line.substr(0, line.find('#'));
    if (trim(line).empty()) continue;
    const size_t equals = line.find('=');
    const std::string name = trim(line.substr(0, equals));
    const std::string value = equals == std::string_view::npos ? "" : trim(line.substr(equals + 1));
    if (name == "signatures" && value == "optional") continue;
    if (name != "signatures" || value != "required")
      warn("the policy " + path + " has a line not understood, '" + trim(line) + "': signatures are required");
    policy = Policy::Required;
  }
  return policy;
}

std::string printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace platform::trust
