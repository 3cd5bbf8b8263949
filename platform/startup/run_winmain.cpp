// The layer's start-up: what main() does before the program's WinMain runs.
// Kept alone in its file: it is the only code that needs WinMain, so tests
// that link the layer without a WinMain do not pull it in.
#include <string>

#include "display/backend.h"
#include "kernel/run_outcome.h"
#include "kernel/command_line.h"
#include "kernel/module.h"
#include "kernel/termination.h"
#include "startup/startup.h"
#include "trust/signature_check.h"

namespace platform {

int run_winmain(int argc, char** argv) {
  install_termination_handlers();
  // The display family keeps a backend that was set before start-up.
  display::select_default_backend();
  // Before the program runs, and so before it writes anything.
  if (const int refused = trust::check_signature_at_startup(); refused != 0) return refused;
  std::string command_line = build_command_line(argc, argv);
  const int result = WinMain(main_module(), nullptr, command_line.data(), SW_SHOWDEFAULT);
  return outcome::unattended() ? outcome::exit_status(result) : result;
}

}  // namespace platform
