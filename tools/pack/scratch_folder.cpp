#include "scratch_folder.h"

#include "output_file.h"

#include <cstdlib>
#include <filesystem>

namespace pack {

ScratchFolder::ScratchFolder() {
  install_cleanup_on_signals();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorin-pack-XXXXXX";
  // Made and registered with the cleanup signals held back, so that no
  // signal falls between the two.
  const SignalsHeld held;
  if (::mkdtemp(pattern.data()) != nullptr) {
    m_path = pattern;
    m_registered = register_temporary(m_path, /*folder=*/true);
  }
}

ScratchFolder::~ScratchFolder() {
  // Unregistered only once gone: a signal meanwhile finishes the removal.
  std::error_code ec;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  unregister_temporary(m_registered);
}

}  // namespace pack
