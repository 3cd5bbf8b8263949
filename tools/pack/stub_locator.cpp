#include "stub_locator.h"

#include "architecture.h"
#include "mapped_file.h"
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace pack {
namespace {

// The architecture of the ELF file at `path`, from its first bytes.
std::optional<std::string> file_arch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uint8_t header[64];
  const ssize_t n = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return elf_arch(std::span<const uint8_t>(header, static_cast<size_t>(n)));
}

}  // namespace

std::vector<std::string> stub_candidates(const std::string& self, const std::string& arch) {
  const std::string dir = folder_of(self);
  return {dir + "/" + kStubName, dir + "/../lib/quorin-sfx/" + arch + "/" + kStubName};
}

Result<std::string> find_default_stub(const std::string& arch) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) return fail("cannot find the packer's own folder (/proc/self/exe: " + errno_text(errno) + "); use --stub");
  self[n] = '\0';
  const auto candidates = stub_candidates(self, arch);
  std::string looked;
  for (const std::string& candidate : candidates) {
    looked += (looked.empty() ? "" : ", ") + candidate;
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Another architecture's stub is passed over; anything else is taken,
    // so that a broken stub is reported rather than silently replaced.
    const auto found = file_arch(candidate);
    if (!found || *found == arch) return candidate;
    looked += " (an " + *found + " stub)";
  }
  return fail("no " + arch + " stub found (looked for " + looked + "); use --stub");
}

}  // namespace pack
