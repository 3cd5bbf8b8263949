// A private folder of the packer's own under $TMPDIR (else /tmp), for what
// it generates or unpacks on the way; it goes, with everything in it, when
// the object does or a fatal signal ends the packer.
#pragma once

#include <string>

namespace pack {

class ScratchFolder {
 public:
  ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();
  // Empty when the folder could not be made (errno says why).
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  void* m_registered = nullptr;
};

}  // namespace pack
