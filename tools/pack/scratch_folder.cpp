#include "scratch_folder.h"

#include "output_file.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>

namespace pack {

ScratchFolder::ScratchFolder(std::initializer_list<const char*> names) {
  install_cleanup_on_signals();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorin-pack-XXXXXX";
  // Made and registered with the cleanup signals held back, so that no
  // signal falls between the two. The folder is registered first: the
  // handler takes the newest first, so the files go before it.
  sigset_t held, previous;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous);
  if (::mkdtemp(pattern.data()) != nullptr) {
    m_path = pattern;
    m_registered.push_back(register_temporary(m_path));
    for (const char* name : names) m_registered.push_back(register_temporary(m_path + "/" + name));
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ScratchFolder::~ScratchFolder() {
  for (void* handle : m_registered) unregister_temporary(handle);
  std::error_code ec;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

}  // namespace pack
