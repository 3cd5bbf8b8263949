// A private folder of the packer's own under $TMPDIR (else /tmp), for what
// it generates or unpacks on the way; it goes, with everything in it, when
// the object does.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pack {

class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorin-pack-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  // Empty when the folder could not be made (errno says why).
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace pack
