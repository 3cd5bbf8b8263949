// What tests may change in the trust family, through trust/testing.h (a
// library linked by tests alone). In a program it stays null.
#pragma once

namespace platform::trust {

// system_folder.cpp: the folder used in place of /etc/quorin-sfx; null: none.
extern const char* g_system_folder_replacement;

}  // namespace platform::trust
