/*
 * Lets libmspack decode from one vector into another by giving it a table of callbacks in place of
 * file access. The decoder passes its "file names" to mem_open, which hands the same pointers back
 * as file handles, so each later callback reaches its MemoryFile directly. mspack_decode_memory
 * owns both objects on its stack for the length of the call.
 */
#include "mspack_memory.h"

#include <mspack.h>

#include <cstdlib>
#include <cstring>

namespace {

// The "file name" handed to libmspack is a pointer to one of these.
struct MemoryFile {
  // One of in and out is set: in for the source, out for the sink. at is the read position and
  // stays within the input's size.
  const std::vector<uint8_t>* in = nullptr;
  std::vector<uint8_t>* out = nullptr;
  size_t at = 0;
};

mspack_file* mem_open(mspack_system*, const char* name, int) {
  return reinterpret_cast<mspack_file*>(const_cast<char*>(name));
}
void mem_close(mspack_file*) {}
int mem_read(mspack_file* f, void* buf, int bytes) {
  auto* m = reinterpret_cast<MemoryFile*>(f);
  if (!m->in || bytes < 0) return -1;
  // Clamped to what is left: with 10 bytes and at 8, a request for 4096 returns 2, and the next
  // returns 0 for end of file.
  size_t n = std::min(size_t(bytes), m->in->size() - m->at);
  std::memcpy(buf, m->in->data() + m->at, n);
  m->at += n;
  return int(n);
}
int mem_write(mspack_file* f, void* buf, int bytes) {
  auto* m = reinterpret_cast<MemoryFile*>(f);
  if (!m->out || bytes < 0) return -1;
  auto* p = static_cast<const uint8_t*>(buf);
  m->out->insert(m->out->end(), p, p + bytes);
  return bytes;
}
int mem_seek(mspack_file* f, off_t offset, int mode) {
  auto* m = reinterpret_cast<MemoryFile*>(f);
  size_t size = m->in ? m->in->size() : m->out->size();
  off_t base = mode == MSPACK_SYS_SEEK_START ? 0 : mode == MSPACK_SYS_SEEK_CUR ? off_t(m->at) : off_t(size);
  off_t to = base + offset;
  if (to < 0 || size_t(to) > size) return -1;
  m->at = size_t(to);
  return 0;
}
off_t mem_tell(mspack_file* f) { return off_t(reinterpret_cast<MemoryFile*>(f)->at); }
void mem_message(mspack_file*, const char*, ...) {}
void* mem_alloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void mem_free(void* p) { std::free(p); }
// libmspack passes the source first, memmove takes the destination first.
void mem_copy(void* src, void* dst, size_t bytes) { std::memmove(dst, src, bytes); }

// Filled by position, so the order must follow the members of mspack_system.
mspack_system memory_system = {mem_open,    mem_close, mem_read, mem_write, mem_seek, mem_tell,
                               mem_message, mem_alloc, mem_free, mem_copy,  nullptr};

}  // namespace

int mspack_decode_memory(const std::vector<uint8_t>& file, std::vector<uint8_t>& out) {
  out.clear();
  MemoryFile in{&file, nullptr, 0};
  MemoryFile sink{nullptr, &out, 0};
  msszdd_decompressor* d = mspack_create_szdd_decompressor(&memory_system);
  if (!d) return -1;
  int err = d->decompress(d, reinterpret_cast<const char*>(&in), reinterpret_cast<const char*>(&sink));
  mspack_destroy_szdd_decompressor(d);
  return err;
}

int mspack_decode_file(const char* in_path, const char* out_path) {
  // A null system selects libmspack's built-in file access.
  msszdd_decompressor* d = mspack_create_szdd_decompressor(nullptr);
  if (!d) return -1;
  int err = d->decompress(d, in_path, out_path);
  mspack_destroy_szdd_decompressor(d);
  return err;
}
