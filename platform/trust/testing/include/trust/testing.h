// The trust family's test hook, in a library that only tests and the mains
// of stubs built for tests link: no shipped program can move its trust.
#pragma once

namespace platform::trust {

// `folder` replaces /etc/quorin-sfx (keys and policy) when not null or
// empty; null or empty puts it back.
void set_system_folder_for_testing(const char* folder);

}  // namespace platform::trust
