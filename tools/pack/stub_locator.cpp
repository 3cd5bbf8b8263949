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
#include "posix/io.h"
#include "posix/open_at.h"

namespace pack {
namespace {

// The architecture of the ELF file at `path`, from its first bytes.
std::optional<std::string> file_arch(const std::string& path) {
  const posix::UniqueFd fd = posix::open_at(AT_FDCWD, path.c_str(), O_RDONLY);
  if (!fd) return std::nullopt;
  uint8_t header[64];
  size_t n = 0;
  if (posix::pread_full(fd.get(), header, sizeof header, 0, &n) != 0 || n == 0) return std::nullopt;
  return elf_arch(std::span<const uint8_t>(header, n));
}

Result<std::string> find_beside_packer(const char* name, const std::string& arch, const char* what,
                                       const char* option) {
  char self[PATH_MAX];
  // readlink adds no NUL, so one byte of the buffer is kept back for it.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0)
    return fail("cannot find the packer's own folder (/proc/self/exe: " + errno_text(errno) + "); use " + option);
  self[n] = '\0';
  std::string looked;
  for (const std::string& candidate : stub_candidates(self, arch, name)) {
    looked += (looked.empty() ? "" : ", ") + candidate;
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Another architecture's program is passed over; anything else is
    // taken, so that a broken one is reported rather than silently replaced.
    const auto found = file_arch(candidate);
    // A file that cannot be opened or is not recognised also has no architecture here, and is
    // taken.
    if (!found || *found == arch) return candidate;
    looked += " (an " + *found + " program)";
  }
  return fail("no " + arch + " " + what + " found (looked for " + looked + "); use " + option);
}

}  // namespace

std::vector<std::string> stub_candidates(const std::string& self, const std::string& arch, const char* name) {
  const std::string dir = folder_of(self);
  // For a packer at /opt/q/bin/quorin-pack the first place is /opt/q/bin, the second
  // /opt/q/bin/../lib/quorin-sfx/ plus the architecture.
  return {dir + "/" + name, dir + "/../lib/quorin-sfx/" + arch + "/" + name};
}

Result<std::string> find_default_stub(const std::string& arch) {
  return find_beside_packer(kStubName, arch, "stub", "--stub");
}

Result<std::string> find_default_setup_program(const std::string& arch) {
  return find_beside_packer(kSetupProgramName, arch, "setup program", "--setup");
}

}  // namespace pack
