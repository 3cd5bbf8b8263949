// The per-user directory where processes register their windows and listen.
// Anyone who could write into it could pose as our windows, so it is used
// only when it is a real directory of the effective user closed to everyone
// else; anything else is refused rather than repaired.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "ipc_internal.h"
#include "kernel/last_error.h"
#include "win32/kernel.h"
#include "posix/open_at.h"

namespace platform::ipc {
namespace {

bool is_private_dir(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// XDG_RUNTIME_DIR is only taken when it is what the login manager makes: an
// absolute path to a private directory of this user.
bool usable_runtime_dir(const char* dir) {
  if (dir == nullptr || dir[0] != '/') return false;
  struct stat st;
  if (lstat(dir, &st) != 0) return false;
  return is_private_dir(st);
}

std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string user_dir_path() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (usable_runtime_dir(runtime)) return strip_trailing_slashes(runtime) + "/quorin-sfx";
  // The temporary directory GetTempPathA chooses: TMPDIR resolved, so that
  // removing the directory later reaches the one made even when a link in
  // TMPDIR was re-pointed meanwhile, and another user's link is passed over.
  // A process and the programs it starts meet there.
  char temp[MAX_PATH];
  const DWORD error = GetLastError();
  const DWORD n = GetTempPathA(sizeof temp, temp);
  SetLastError(error);
  std::string base = n > 0 && n < sizeof temp ? strip_trailing_slashes(temp) : std::string("/tmp");
  if (base == "/") base.clear();
  return base + "/quorin-sfx-" + std::to_string(geteuid());
}

UserDir open_user_dir(DirMode mode) {
  UserDir dir;
  dir.path = user_dir_path();
  if (mode == DirMode::CreateIfMissing && mkdir(dir.path.c_str(), 0700) != 0 && errno != EEXIST) {
    dir.error = win32_error_from_errno(errno);
    return dir;
  }
  struct stat before;
  if (lstat(dir.path.c_str(), &before) != 0) {
    dir.error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : win32_error_from_errno(errno);
    return dir;
  }
  if (!is_private_dir(before)) {
    dir.error = ERROR_ACCESS_DENIED;
    return dir;
  }
  posix::UniqueFd fd = posix::open_folder_at(AT_FDCWD, dir.path.c_str());
  if (!fd) {
    dir.error = errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED : win32_error_from_errno(errno);
    return dir;
  }
  // The checked path could have been swapped between lstat and open: what is
  // open must be the directory that passed the check.
  struct stat after;
  if (fstat(fd.get(), &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino ||
      !is_private_dir(after)) {
    dir.error = ERROR_ACCESS_DENIED;
    return dir;
  }
  dir.fd = std::move(fd);
  return dir;
}

}  // namespace platform::ipc
