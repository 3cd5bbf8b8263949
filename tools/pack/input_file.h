// An input file read in pieces at given offsets, so that its bytes are in
// memory only while a block of it is worked on.
#pragma once

#include "posix/unique_fd.h"
#include "result.h"

#include <cstdint>
#include <span>
#include <string>

namespace pack {

class InputFile {
 public:
  // Refuses anything but a regular file (a FIFO or device would block or
  // never end).
  static Result<InputFile> open(const std::string& path);

  uint64_t size() const { return m_size; }  // when opened
  // Fills `out` from `offset`; a file that ends before is an error (it
  // changed while it was read). Safe to call from several threads at once.
  Status read_at(uint64_t offset, std::span<uint8_t> out) const;

 private:
  InputFile() = default;
  posix::UniqueFd m_fd;
  uint64_t m_size = 0;
  std::string m_path;
};

}  // namespace pack
