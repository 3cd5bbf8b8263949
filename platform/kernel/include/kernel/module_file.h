// The running executable's own bytes, for the start-up's signature check:
// the whole file as mapped, and each piece of the image as the resource
// reader's checksum pass reads it, so that the check hashes the image in
// that same pass rather than reading a large payload twice.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// The executable file, mapped once for the life of the process; empty, with
// `*error` set, when it cannot be mapped.
std::span<const uint8_t> module_file(std::string* error);

using ImagePieceObserver = void (*)(void* context, std::span<const uint8_t> piece);

// Loads the module's resources (trailer, CRC-32, entries) unless loaded
// already, showing each piece of the image the checksum reads to `observer`
// as it goes, in order, before its pages are given back. Returns
// module_image_error(). When the image was loaded already, or its trailer is
// refused before the checksum, `observer` sees nothing.
std::string load_module_image(ImagePieceObserver observer, void* context);

}  // namespace platform
