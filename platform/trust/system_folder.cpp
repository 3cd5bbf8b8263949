#include <string>

#include "trust/test_seam.h"
#include "trust_internal.h"

namespace platform::trust {
namespace {

std::string& replaced() {
  static std::string folder;
  return folder;
}

}  // namespace

void set_system_folder_for_testing(const char* folder) { replaced() = folder ? folder : ""; }

std::string system_folder() { return replaced().empty() ? "/etc/quorin-sfx" : replaced(); }

}  // namespace platform::trust
