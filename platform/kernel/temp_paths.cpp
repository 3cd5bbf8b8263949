// The temporary directory and temporary file names.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "kernel_internal.h"

namespace platform {
namespace {

// Somebody who could rename or replace what we make in the folder `st`:
// another user owning it (root aside), or group or others writing it
// without the sticky bit.
bool others_can_change(const struct stat& st) {
  if (st.st_uid != geteuid() && st.st_uid != 0) return true;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

// A candidate is used when it is a directory on a file system that lets
// programs run: the setup program is started from inside it. A path holding
// '\' is passed over, since the file calls would read it as a separator.
bool usable_temp_dir(const std::string& path) {
  if (path.empty() || path.find('\\') != std::string::npos) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (others_can_change(st)) return false;
  struct statvfs vfs {};
  if (statvfs(path.c_str(), &vfs) != 0) return false;
  return (vfs.f_flag & ST_NOEXEC) == 0;
}

// Absolute, with exactly one '/' at the end.
std::string normalized_dir(std::string path) {
  if (path.front() != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return {};
    path = std::string(cwd) + "/" + path;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") path += '/';
  return path;
}

// `dir` (absolute, ending in '/') with its links resolved, or "" when it is
// to be passed over: a link on the way that another user owns (root aside)
// could be re-pointed at any time, and so could a folder on the resolved
// way that others can change.
std::string resolved_dir(const std::string& dir) {
  for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    struct stat st {};
    if (lstat(dir.substr(0, slash).c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode) && st.st_uid != geteuid() && st.st_uid != 0) return {};
  }
  char* real = realpath(dir.c_str(), nullptr);
  if (!real) return {};
  const std::string resolved = normalized_dir(real);
  free(real);
  // Every folder above it, too (the folder itself is judged by usable_temp_dir).
  for (size_t slash = resolved.find('/', 1); slash + 1 < resolved.size(); slash = resolved.find('/', slash + 1)) {
    struct stat st {};
    if (stat(slash == 0 ? "/" : resolved.substr(0, slash).c_str(), &st) != 0 || others_can_change(st)) return {};
  }
  return resolved;
}

// The path handed out is the resolved one: re-pointing a link in TMPDIR
// after it was asked for changes nothing of what the caller was given.
std::optional<std::string> temp_dir() {
  const char* env = getenv("TMPDIR");
  for (const std::string& candidate : {std::string(env ? env : ""), std::string("/tmp"), std::string("/var/tmp")}) {
    if (candidate.empty()) continue;
    const std::string dir = normalized_dir(candidate);
    const std::string resolved = dir.empty() ? std::string() : resolved_dir(dir);
    if (!resolved.empty() && usable_temp_dir(resolved)) return resolved;
  }
  return std::nullopt;
}

// <dir><'/' unless dir ends in a separator><up to 3 prefix chars><HEX>.TMP
std::string compose_temp_name(const char* dir, const char* prefix, unsigned number) {
  std::string name = dir;
  if (!name.empty() && name.back() != '/' && name.back() != '\\') name += '/';
  if (prefix) name.append(prefix, strnlen(prefix, 3));
  char digits[8];
  snprintf(digits, sizeof digits, "%X", number & 0xFFFFu);
  name += digits;
  name += ".TMP";
  return name;
}

}  // namespace
}  // namespace platform

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::optional<std::string> dir = platform::temp_dir();
  if (!dir) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  DWORD needed = static_cast<DWORD>(dir->size() + 1);
  if (!lpBuffer || nBufferLength < needed) return needed;
  memcpy(lpBuffer, dir->c_str(), needed);
  return needed - 1;
}

UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto deliver = [&](const std::string& name) {
    memcpy(lpTempFileName, name.c_str(), name.size() + 1);  // after the length check; may alias lpPathName
  };
  if (uUnique != 0) {
    std::string name = platform::compose_temp_name(lpPathName, lpPrefixString, uUnique);
    if (name.size() + 1 > MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    deliver(name);
    return uUnique;
  }
  if (platform::termination_requested()) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return 0;
  }
  unsigned start = GetTickCount() & 0xFFFFu;
  if (start == 0) start = 1;
  unsigned number = start;
  do {
    std::string name = platform::compose_temp_name(lpPathName, lpPrefixString, number);
    if (name.size() + 1 > MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    int fd = platform::open_resolved(platform::posix_path(name.c_str()), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      close(fd);  // only the name is wanted
      deliver(name);
      return number;
    }
    if (fd != -EEXIST) {
      platform::set_last_error_from_errno(-fd);
      return 0;
    }
    number = number == 0xFFFFu ? 1 : number + 1;
  } while (number != start);
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}
