// The running executable as the resource calls map it, shared with the file
// calls: a write whose bytes lie in the mapping is copied from the
// executable's descriptor inside the kernel, and the mapping's pages are
// given back once read, so the process's memory stays flat however large
// the payload it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

struct ModuleMapping {
  const uint8_t* base = nullptr;  // the whole executable file, read-only
  size_t size = 0;
  int fd = -1;        // open on the same file for the life of the process
  std::string error;  // why there is no mapping
};

// Maps /proc/self/exe on the first call, once for the life of the process
// (pointers into it are handed out as resources and never go stale).
const ModuleMapping& module_mapping();

// When the executable is mapped and [buffer, buffer + size) lies inside it, copies those bytes
// to `out_fd` at its file position with copy_file_range(2) and returns true,
// with `*done` and `*error` as write_full() gives them. False, with nothing
// written, when the bytes lie elsewhere or the kernel cannot copy between the
// two files: the caller then writes them itself.
bool copy_from_module(int out_fd, const void* buffer, size_t size, size_t* done, int* error);

// CRC-32 of `bytes`, a part of the mapping, read in pieces; each piece's
// pages are dropped from the process once folded (they stay in the page
// cache, and a later read maps them again).
uint32_t checksum_and_release(std::span<const uint8_t> bytes);

// Drops the pages of [buffer, buffer + size) that lie wholly inside the
// mapping; other addresses are left alone.
void release_module_pages(const void* buffer, size_t size);

}  // namespace platform
