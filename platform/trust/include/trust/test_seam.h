// For the mains of stubs only tests run: the machine's folder (keys and
// policy) moved away from /etc/quorin-sfx. Nothing in a shipped program
// calls it, so no environment moves a shipped installer's trust.
#pragma once

namespace platform::trust {

// `folder` replaces /etc/quorin-sfx when not null or empty.
void set_system_folder_for_testing(const char* folder);

}  // namespace platform::trust
