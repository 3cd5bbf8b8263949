#include "stub_locator.h"

#include "mapped_file.h"
#include "output_file.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace pack {

namespace {

std::vector<std::string> candidates_for(const std::string& self, const char* name) {
  const std::string dir = folder_of(self);
  return {dir + "/" + name, dir + "/../lib/quorin-sfx/" + name};
}

Result<std::string> find_beside_packer(const char* name, const char* what, const char* option) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) return fail("cannot find the packer's own folder (/proc/self/exe: " + errno_text(errno) + "); use " + option);
  self[n] = '\0';
  const auto candidates = candidates_for(self, name);
  for (const std::string& candidate : candidates) {
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  std::string looked;
  for (const std::string& candidate : candidates) looked += (looked.empty() ? "" : ", ") + candidate;
  return fail(std::string("no ") + what + " found (looked for " + looked + "); use " + option);
}

}  // namespace

std::vector<std::string> stub_candidates(const std::string& self) { return candidates_for(self, kStubName); }

Result<std::string> find_default_stub() { return find_beside_packer(kStubName, "stub", "--stub"); }

Result<std::string> find_default_setup_program() { return find_beside_packer(kSetupProgramName, "setup program", "--setup"); }

}  // namespace pack
