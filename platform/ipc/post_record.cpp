// The datagram of one posted message. Its size is fixed, so anything of
// another length is not a post; every field that has one valid value is
// checked, so stray or stale data is not taken for a message.
#include <cstring>

#include "ipc_internal.h"

namespace platform::ipc {

PostRecord make_post_record(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  PostRecord record{};
  record.magic = kPostMagic;
  record.version = kPostVersion;
  record.target = (uint64_t)(uintptr_t)hwnd;
  record.message = msg;
  record.wparam = (uint64_t)wparam;
  record.lparam = (uint64_t)(int64_t)lparam;
  return record;
}

bool decode_post_record(const void* bytes, size_t size, PostRecord* out) {
  if (size != sizeof(PostRecord)) return false;
  PostRecord record;
  memcpy(&record, bytes, sizeof(record));
  if (record.magic != kPostMagic || record.version != kPostVersion || record.reserved != 0) return false;
  *out = record;
  return true;
}

}  // namespace platform::ipc
