// The temporary directory and temporary file names.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "kernel_internal.h"

namespace platform {
namespace {

// A candidate is used when it is a directory on a file system that lets
// programs run: the setup program is started from inside it. A path holding
// '\' is passed over, since the file calls would read it as a separator.
bool usable_temp_dir(const std::string& path) {
  if (path.empty() || path.find('\\') != std::string::npos) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Somebody who could rename or replace what we make in it: another user
  // owning it (root aside), or group or others writing it without the
  // sticky bit.
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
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

std::optional<std::string> temp_dir() {
  const char* env = getenv("TMPDIR");
  std::string candidates[] = {env ? env : "", "/tmp", "/var/tmp"};
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    std::string dir = normalized_dir(candidate);
    if (!dir.empty() && usable_temp_dir(dir)) return dir;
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
