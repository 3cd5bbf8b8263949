// The running executable's own bytes, for the start-up: the signature check
// and the installer's options that read the installer it is without running
// it. The whole file as mapped, and each piece of the image as the resource
// reader's checksum pass reads it, so that the check hashes the image in
// that same pass rather than reading a large payload twice.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// The executable file, mapped once for the life of the process (as the
// resource calls map it); empty, with `*error` set, when it cannot be mapped.
std::span<const uint8_t> module_file(std::string* error);

// CRC-32 of a part of that file, its pages given back to the system as they
// are folded (res::locate_image's checksum for a large payload).
uint32_t module_checksum(std::span<const uint8_t> bytes);

using ImagePieceObserver = void (*)(void* context, std::span<const uint8_t> piece);

// Loads the module's resources (trailer, CRC-32, entries) unless loaded
// already, showing each piece of the image the checksum reads to `observer`
// as it goes, in order, before its pages are given back. Returns
// module_image_error(). When the image was loaded already, or its trailer is
// refused before the checksum, `observer` sees nothing.
std::string load_module_image(ImagePieceObserver observer, void* context);

}  // namespace platform
