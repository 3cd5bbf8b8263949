// Whole reads and writes on a descriptor.
#pragma once

#include <cstddef>

namespace platform {

// read(2)/write(2) until all `size` bytes are moved, end of file, or an error.
// `*done` receives the bytes moved; the result is 0 or the errno that stopped it.
int read_full(int fd, void* buffer, size_t size, size_t* done);
int write_full(int fd, const void* buffer, size_t size, size_t* done);

}  // namespace platform
