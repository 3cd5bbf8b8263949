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
  struct utsname names;
  return uname(&names) == 0 ? names.machine : "unknown";
#endif
}

std::optional<std::string> elf_arch(std::span<const uint8_t> elf) {
  // e_machine sits at 18 in both ELF classes; the header is at least 52 bytes.
  if (elf.size() < 52 || elf[0] != 0x7F || elf[1] != 'E' || elf[2] != 'L' || elf[3] != 'F' || elf[5] != 1)
    return std::nullopt;
  const unsigned machine = elf[18] | (unsigned{elf[19]} << 8);
  switch (machine) {
    case 62: return kArchX86_64;
    case 183: return kArchAarch64;
    case 3: return "i386";
    case 40: return "arm";
    case 243: return "riscv64";
    default: return "machine " + std::to_string(machine);
  }
}

}  // namespace pack
