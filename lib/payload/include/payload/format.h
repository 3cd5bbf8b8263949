// The payload's layout in numbers: the three resources that carry it, the
// file table row and the entry flags. Header-only and free of dependencies,
// so the stub can check its own packed structures against it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace payload {

// Resource ids (names are integers) and type names, all under one language.
inline constexpr uint16_t kFileDataId = 104;
inline constexpr uint16_t kFileInfoId = 105;
inline constexpr uint16_t kTitleId = 106;
inline constexpr const char kFileDataType[] = "FILEDATA";
inline constexpr const char kFileInfoType[] = "FILEINFO";
inline constexpr const char kTitleType[] = "TITLE";
inline constexpr uint16_t kLanguage = 2057;  // English (United Kingdom)

// Entry flags; only the lowest byte of the flags field is read.
inline constexpr uint32_t kFlagExpand = 0x01;  // an SZDD file the stub expands under its name
inline constexpr uint32_t kFlagReadme = 0x02;  // the read-me text
inline constexpr uint32_t kFlagSetup = 0x04;   // the program started after Continue
inline constexpr uint32_t kFlagsRead = 0xFF;

// FILEINFO: a u32 count, then `count` rows of 28 bytes, little-endian.
inline constexpr size_t kCountSize = 4;
inline constexpr size_t kRowSize = 28;
inline constexpr size_t kNameField = 16;
inline constexpr size_t kMaxNameLength = kNameField - 1;  // the NUL must fit the field
inline constexpr size_t kOffsetAt = 16;
inline constexpr size_t kSizeAt = 20;
inline constexpr size_t kFlagsAt = 24;

// The longest caption the packer writes, in stored (Windows-1252) bytes.
inline constexpr size_t kMaxTitleLength = 255;
// The read-me dialog shows at most this many bytes of the read-me text.
inline constexpr size_t kReadmeShown = 64000;

}  // namespace payload
