#include "kernel/run_outcome.h"

#include <cstdlib>
#include <cstring>

#include "kernel_internal.h"

namespace platform::outcome {
namespace {

bool flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

struct Observed {
  bool dialog_accepted = false;
  bool dialog_refused = false;
  int first_error = 0;  // the status of the first error box, 0 for none
  bool program_ended = false;
  unsigned long program_exit = 0;
  bool files_changed = false;
};

Observed& observed() {
  static Observed o;
  return o;
}

}  // namespace

bool unattended() {
  static const bool on = flag("QUORIN_SFX_UNATTENDED");
  return on;
}

bool restart_allowed() { return unattended() && flag("QUORIN_SFX_ALLOW_RESTART"); }

void note_dialog(long result) {
  // IDOK (1) is the read-me's Continue; anything else is its refusal.
  (result == 1 ? observed().dialog_accepted : observed().dialog_refused) = true;
}

// Which failure an error box stands for follows from when it appears and how
// it is owned: before the read-me, a box of no window (or a task-modal one)
// means the installer could not start, one owned by the installer's window
// that extraction failed; after the read-me, that setup could not be started.
void note_error_box(bool owned, bool task_modal) {
  Observed& o = observed();
  if (o.first_error != 0) return;
  if (o.dialog_accepted) o.first_error = kSetupNotStarted;
  else o.first_error = (!owned || task_modal) ? kCouldNotStart : kExtractionFailed;
}

void note_program_ended(unsigned long exit_code) {
  observed().program_ended = true;
  observed().program_exit = exit_code;
}

void note_files_changed() {
  observed().files_changed = true;
  observed().first_error = kFilesChanged;  // before the box that says so, which would note another
}

bool files_changed() { return observed().files_changed; }

int exit_status(int program_result) {
  const Observed& o = observed();
  if (program_result != 0) return program_result;  // the program said it itself
  if (o.program_ended) return (int)(o.program_exit & 0xFF);
  if (o.first_error != 0) return o.first_error;
  if (o.dialog_refused || termination_requested()) return kCancelled;
  return program_result;
}

}  // namespace platform::outcome
