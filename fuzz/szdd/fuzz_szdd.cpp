// Fuzzes both decoders on arbitrary input: neither may crash or touch memory it was
// not given (the sanitizers watch), and both must agree on status and bytes. One input
// in eight (chosen by its hash, so runs reproduce) is also encoded and expanded again,
// which must give it back; the encoder's fixed cost would otherwise dominate the run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "szdd/szdd.h"

namespace {

// An in-memory file; decode_fd reads and writes real descriptors.
int memory_file(const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "szdd fuzz: %s\n", what);
    std::abort();
  }
}

std::vector<uint8_t> stream_decode(const uint8_t* data, size_t size, szdd::Status& status) {
  int in = memory_file("szdd-in");
  int out = memory_file("szdd-out");
  check(write(in, data, size) == ssize_t(size), "write to memfd");
  lseek(in, 0, SEEK_SET);
  uint64_t written = 0;
  status = szdd::decode_fd(in, out, &written);
  std::vector<uint8_t> bytes(size_t(lseek(out, 0, SEEK_END)));
  check(pread(out, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()), "read memfd");
  check(written == bytes.size(), "decode_fd: written differs from the bytes written");
  close(in);
  close(out);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> file(data, size);

  std::vector<uint8_t> whole;
  szdd::Status st = szdd::decode(file, whole);

  // The span form into an exactly sized buffer (when the length is modest), which the
  // sanitizers bound on both sides, and one byte short of it.
  szdd::Header header;
  if (szdd::parse_header(file, header) == szdd::Status::Ok && header.expanded_length <= (1u << 16)) {
    std::vector<uint8_t> exact(header.expanded_length);
    size_t written = 0;
    szdd::Status span_st = szdd::decode(file, exact, &written);
    check(span_st == st, "span and vector forms disagree on the status");
    check(written == whole.size() && (written == 0 || std::memcmp(exact.data(), whole.data(), written) == 0),
          "span and vector forms disagree on the bytes");
    if (header.expanded_length > 0) {
      std::vector<uint8_t> short_by_one(header.expanded_length - 1);
      check(szdd::decode(file, short_by_one, &written) == szdd::Status::OutputTooSmall && written == 0,
            "a short buffer is not OutputTooSmall");
    }
  }

  szdd::Status stream_st;
  std::vector<uint8_t> streamed = stream_decode(data, size, stream_st);
  check(stream_st == st, "streaming and whole-buffer decoders disagree on the status");
  check(streamed == whole, "streaming and whole-buffer decoders disagree on the bytes");
  if (st == szdd::Status::Ok) check(whole.size() == header.expanded_length, "Ok with a wrong length");

  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  if (hash % 8 != 0) return 0;
  std::vector<uint8_t> packed = szdd::encode(file);
  std::vector<uint8_t> back;
  check(szdd::decode(packed, back) == szdd::Status::Ok && back.size() == size &&
            (size == 0 || std::memcmp(back.data(), data, size) == 0),
        "encode does not round-trip");
  return 0;
}
