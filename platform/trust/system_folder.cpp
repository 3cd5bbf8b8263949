/*
 * Looks the folder up at each call, so a replacement set later still applies.
 */
#include "trust_internal.h"
#include "trust_seams.h"

namespace platform::trust {

const char* g_system_folder_replacement = nullptr;

std::string system_folder() { return g_system_folder_replacement ? g_system_folder_replacement : "/etc/quorin-sfx"; }

}  // namespace platform::trust
