// A private folder of the packer's own under $TMPDIR (else /tmp), for what
// it generates or unpacks on the way; it goes, with everything in it, when
// the object does, and the files named at its making go on a fatal signal
// too (with the folder, once they are gone).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace pack {

class ScratchFolder {
 public:
  explicit ScratchFolder(std::initializer_list<const char*> names = {});
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();
  // Empty when the folder could not be made (errno says why).
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  std::vector<void*> m_registered;
};

}  // namespace pack
