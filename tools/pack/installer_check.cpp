#include "installer_check.h"

#include "architecture.h"
#include "installer.h"

namespace pack {

VerifyReport verify_installer(const Installer& installer) {
  const auto machine = elf_machine(installer.executable());
  VerifyReport report =
      inspect::verify_payload_and_tree(installer.fileinfo(), installer.filedata(), installer.title(), machine);
  const auto arch = elf_arch(installer.executable());
  report.architecture = arch.value_or("unknown");
  if (!machine) {
    report.failures.push_back("the stub in front of the image is not an ELF file");
  } else if (!canonical_arch(*arch)) {
    report.warnings.push_back("the stub is for " + *arch + ", not x86_64 or aarch64");
  }
  return report;
}

}  // namespace pack
