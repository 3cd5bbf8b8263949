#include "scratch_folder.h"

#include "output_file.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>

namespace pack {

ScratchFolder::ScratchFolder() {
  install_cleanup_on_signals();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorin-pack-XXXXXX";
  // Made and registered with the cleanup signals held back, so that no
  // signal falls between the two.
  sigset_t held, previous;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous);
  if (::mkdtemp(pattern.data()) != nullptr) {
    m_path = pattern;
    m_registered = register_temporary(m_path, /*folder=*/true);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ScratchFolder::~ScratchFolder() {
  // Unregistered only once gone: a signal meanwhile finishes the removal.
  std::error_code ec;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  unregister_temporary(m_registered);
}

}  // namespace pack
