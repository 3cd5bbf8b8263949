// The installer check: an opened installer's payload (inspect's checks of
// it and of its tree) against the installer's own stub.
#pragma once

#include "inspect/payload_check.h"

namespace pack {

using inspect::check_payload;
using inspect::kSetupStoredHead;
using inspect::verify_payload;
using inspect::VerifyReport;

class Installer;

// Installer::open has checked the trailer, its checksum, the image and the
// three resources; this checks the payload, its tree and that the stub in
// front of the image is an ELF file for a supported machine.
VerifyReport verify_installer(const Installer& installer);

}  // namespace pack
