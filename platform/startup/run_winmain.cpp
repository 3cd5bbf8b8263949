// The layer's start-up: what main() does before the program's WinMain runs.
// Kept alone in its file: it is the only code that needs WinMain, so tests
// that link the layer without a WinMain do not pull it in.
#include <cstdlib>
#include <string>

#include "display/backend.h"
#include "kernel/run_outcome.h"
#include "kernel/command_line.h"
#include "kernel/module.h"
#include "kernel/termination.h"
#include "options.h"
#include "process/process.h"
#include "read_only.h"
#include "startup/startup.h"
#include "trust/signature_check.h"

namespace platform {
namespace {

int start_winmain(std::string command_line) {
  install_termination_handlers();
  // The display family keeps a backend that was set before start-up.
  display::select_default_backend();
  // Before the program runs, and so before it writes anything.
  if (const int refused = trust::check_signature_at_startup(); refused != 0) return refused;
  const int result = WinMain(main_module(), nullptr, command_line.data(), SW_SHOWDEFAULT);
  return outcome::unattended() ? outcome::exit_status(result) : result;
}

}  // namespace

int run_winmain(int argc, char** argv) { return start_winmain(build_command_line(argc, argv)); }

int run_installer(int argc, char** argv) {
  const startup::Options options = startup::parse_options(argc, argv);
  if (options.action == startup::Action::Usage) {
    startup::print_usage_error(options.problem);
    return startup::kUsageStatus;
  }
  if (options.action != startup::Action::Run) return startup::run_read_only(options);
  if (!options.options_given) return run_winmain(argc, argv);
  // Set before anything reads it, and inherited by the setup program.
  if (options.unattended) ::setenv("QUORIN_SFX_UNATTENDED", "1", 1);
  process::set_passed_arguments(options.passed);
  // The options are not the program's: it sees an empty command line.
  return start_winmain(std::string());
}

}  // namespace platform
