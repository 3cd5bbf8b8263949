/*
 * Points the shared folder override at a privately kept copy.
 */
#include <string>

#include "trust/testing.h"
#include "trust_seams.h"

namespace platform::trust {

void set_system_folder_for_testing(const char* folder) {
  // Static because the global pointer still refers to it after return.
  static std::string kept;
  kept = folder ? folder : "";
  g_system_folder_replacement = kept.empty() ? nullptr : kept.c_str();
}

}  // namespace platform::trust
