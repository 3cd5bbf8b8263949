// An installer's parts as views into its bytes: the stub in front, and the
// three payload resources of the image bound behind it.
#pragma once

#include "inspect/result.h"
#include "res/res_image.h"

#include <cstdint>
#include <span>

namespace inspect {

struct PayloadResources {
  std::span<const uint8_t> fileinfo, filedata, title;
};

// The payload resources of `image` (views into the bytes it was parsed
// from); fails naming every one that is missing.
Result<PayloadResources> payload_resources(const res::Image& image);

struct InstallerView {
  std::span<const uint8_t> executable;  // the stub's ELF file, the bytes before the image
  PayloadResources payload;
  std::span<const uint8_t> file;  // the whole installer, a signature block after its trailer included
};

// The views of an installer's bytes (a signed one's found before its block),
// once the trailer, the image's checksum
// (through `checksum` when given: res::locate_image's) and the image are
// checked and the three resources found. Fails with the first reason.
Result<InstallerView> view_installer(std::span<const uint8_t> file,
                                     uint32_t (*checksum)(std::span<const uint8_t>) = nullptr);

}  // namespace inspect
