#include "architecture.h"

#include <sys/utsname.h>

namespace pack {

std::optional<std::string> canonical_arch(const std::string& name) {
  if (name == "x86_64" || name == "amd64") return kArchX86_64;
  if (name == "aarch64" || name == "arm64") return kArchAarch64;
  return std::nullopt;
}

std::string own_arch() {
#if defined(__x86_64__)
  return kArchX86_64;
#elif defined(__aarch64__)
  return kArchAarch64;
#else
  // Reached only on other build targets, where the system's own name is returned unchanged.
  struct utsname names;
  return uname(&names) == 0 ? names.machine : "unknown";
#endif
}

}  // namespace pack
