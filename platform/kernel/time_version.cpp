// The tick count, Sleep and the reported Windows version.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <time.h>

#include "kernel_internal.h"
#include "kernel_seams.h"

namespace platform {
// Guards g_version_override, which set_version_override_for_testing writes while GetVersionExA may
// be reading it.
std::mutex g_version_mutex;
std::optional<int> g_version_override;
}  // namespace platform

DWORD GetTickCount(void) {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days; unsigned
  // subtraction of two readings still gives the right interval across one wrap.
  return static_cast<DWORD>(ms);
}

void Sleep(DWORD dwMilliseconds) {
  struct timespec left {};
  if (dwMilliseconds == INFINITE) {
    left.tv_sec = 0x7FFFFFFF;
  } else {
    left.tv_sec = dwMilliseconds / 1000;
    // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps tv_nsec below the one billion at
    // which nanosleep fails with EINVAL.
    left.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
  }
  // An interrupted nanosleep stores the unslept time back in left, so a signal neither shortens
  // the sleep nor restarts it in full.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation || lpVersionInformation->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<int> override;
  {
    std::lock_guard lock(platform::g_version_mutex);
    override = platform::g_version_override;
  }
  int platform_id = override.value_or(VER_PLATFORM_WIN32_NT);
  if (platform_id < 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  OSVERSIONINFOA& info = *lpVersionInformation;
  // Saved because the memset below would wipe the caller's size, which may exceed
  // sizeof(OSVERSIONINFOA); bytes past that struct stay untouched.
  DWORD size = info.dwOSVersionInfoSize;
  memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = size;
  info.dwPlatformId = static_cast<DWORD>(platform_id);
  switch (platform_id) {
    case VER_PLATFORM_WIN32s:  // Win32s on Windows 3.1
      info.dwMajorVersion = 3;
      info.dwMinorVersion = 10;
      break;
    case VER_PLATFORM_WIN32_WINDOWS:  // Windows 95
      info.dwMajorVersion = 4;
      info.dwMinorVersion = 0;
      info.dwBuildNumber = 950;
      break;
    default:
      info.dwMajorVersion = 10;
      info.dwMinorVersion = 0;
      info.dwBuildNumber = 19045;
      break;
  }
  return TRUE;
}
