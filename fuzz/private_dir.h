// A private folder for one fuzz process (in memory when /dev/shm is there, as
// every input may make and remove files), removed with all it holds when the
// process exits, so a replay under ctest leaves nothing behind.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz_support {

inline std::vector<std::string>& private_dirs() {
  static std::vector<std::string>* dirs = new std::vector<std::string>;
  return *dirs;
}

inline std::string make_private_dir(const char* tag) {
  struct stat st;
  const std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/quorin-fuzz-" + tag + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  if (private_dirs().empty()) {
    std::atexit([] {
      for (const std::string& dir : private_dirs()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    });
  }
  private_dirs().push_back(pattern);
  return pattern;
}

}  // namespace fuzz_support
