// The display backend in use: set by start-up or by a test, else chosen on
// first use.
#include <mutex>

#include "display/backend.h"
#include "kernel/run_outcome.h"

namespace platform::display {
namespace {

struct Slot {
  std::mutex mutex;
  std::unique_ptr<Backend> backend;
};

Slot& slot() {
  // Never destroyed: a box may still be reported while the process exits.
  static Slot* s = new Slot;
  return *s;
}

void select_locked(Slot& s) {
  if (s.backend) return;
  if (outcome::unattended()) {
    s.backend = make_unattended_backend();
    return;
  }
  s.backend = make_terminal_backend();
  if (!s.backend) s.backend = make_gtk_backend();
  if (!s.backend) s.backend = make_headless_backend();
}

}  // namespace

// The backend in use; the default one (see select_default_backend) when
// none has been chosen yet. Do not replace it while a view is open.
Backend& current_backend() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  select_locked(s);
  return *s.backend;
}

// Replaces the backend; nullptr forgets it, so the next use picks the default.
void set_backend(std::unique_ptr<Backend> backend) {
  Slot& s = slot();
  std::unique_ptr<Backend> old;
  {
    std::lock_guard lock(s.mutex);
    old = std::move(s.backend);
    s.backend = std::move(backend);
  }
  // The old one goes outside the lock: a terminal backend restores the
  // terminal in its destructor.
}

// Keeps a backend that was set before; else the unattended one when asked
// for, else the terminal when there is a usable controlling terminal, else
// GTK when there is a desktop it can open, else headless.
void select_default_backend() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  select_locked(s);
}

}  // namespace platform::display
