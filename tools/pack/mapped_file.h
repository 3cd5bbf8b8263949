// A whole regular file mapped read-only, for reading installers and inputs
// without copying them.
#pragma once

#include "result.h"

#include <cstdint>
#include <span>
#include <string>

namespace pack {

class MappedFile {
 public:
  // Refuses anything but a regular file (a FIFO or device would block or
  // never end). `max_size` bounds what is accepted before mapping.
  static Result<MappedFile> open(const std::string& path, uint64_t max_size = UINT64_MAX);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const uint8_t> bytes() const { return {m_data, m_size}; }

 private:
  MappedFile() = default;
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

// The size of the regular file at `path`, without reading it.
Result<uint64_t> regular_file_size(const std::string& path);

}  // namespace pack
