// The one place where errno values become Win32 error codes, and the failure
// of a step as the layer passes it on.
#pragma once

#include "win32.h"

namespace platform {

DWORD win32_error_from_errno(int err);
// Sets the last error from `err` (errno) and returns it.
DWORD set_last_error_from_errno(int err);

// Why a step failed: either an errno (converted once, at the API boundary,
// through set_last_error_from_errno) or a Win32 code chosen for its meaning.
struct Failure {
  enum class Kind { Errno, Win32 };
  Kind kind = Kind::Win32;
  DWORD value = 0;

  static Failure from_errno(int err) { return {Kind::Errno, static_cast<DWORD>(err)}; }
  static Failure win32(DWORD code) { return {Kind::Win32, code}; }
  // Sets the thread's last error from this failure.
  void apply() const;
};

}  // namespace platform
