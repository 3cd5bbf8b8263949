#include "stub_locator.h"

#include "mapped_file.h"
#include "output_file.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace pack {

std::vector<std::string> stub_candidates(const std::string& self) {
  const std::string dir = folder_of(self);
  return {dir + "/" + kStubName, dir + "/../lib/quorin-sfx/" + kStubName};
}

Result<std::string> find_default_stub() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) return fail("cannot find the packer's own folder (/proc/self/exe: " + errno_text(errno) + "); use --stub");
  self[n] = '\0';
  const auto candidates = stub_candidates(self);
  for (const std::string& candidate : candidates) {
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  std::string looked;
  for (const std::string& candidate : candidates) looked += (looked.empty() ? "" : ", ") + candidate;
  return fail("no stub found (looked for " + looked + "); use --stub");
}

}  // namespace pack
