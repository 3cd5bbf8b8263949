// main() of the terminal stub built for the signature tests alone: the
// layer's own start-up, with the machine's folder of pinned keys and policy
// taken from $QUORIN_SFX_TEST_SYSTEM_DIR instead of /etc/quorin-sfx. No
// shipped program links this; theirs reads /etc/quorin-sfx and nothing else.
#include <cstdlib>

#include "startup/startup.h"
#include "trust/testing.h"

int main(int argc, char** argv) {
  platform::trust::set_system_folder_for_testing(std::getenv("QUORIN_SFX_TEST_SYSTEM_DIR"));
  return platform::run_winmain(argc, argv);
}
