// main() of programs run on the scripted display backend: the script comes
// from the file named by $QUORIN_SCRIPT (none: every dialog and box is
// cancelled), the transcript is appended to the file named by
// $QUORIN_TRANSCRIPT (none: it is kept in memory only).
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/testing.h"
#include "startup/startup.h"
#include "testing/scripted_backend.h"
#include "trust/testing.h"

namespace {

// $QUORIN_FAIL_FILE_CALL=N makes the N-th file call of the layer fail with
// ENOSPC (0: none fails); each run notes on standard error the call it
// failed and, at exit, how many calls there were, so that a test can make
// each of them fail in turn.
std::atomic<long> g_file_calls{0};
long g_fail_at = 0;

const char* call_name(platform::FileCall call) {
  switch (call) {
    case platform::FileCall::Open: return "open";
    case platform::FileCall::Read: return "read";
    case platform::FileCall::Write: return "write";
    case platform::FileCall::MakeFolder: return "mkdir";
    case platform::FileCall::Expand: return "expand";
  }
  return "?";
}

int fail_chosen_call(platform::FileCall call, const char* path) {
  long n = ++g_file_calls;
  if (n != g_fail_at) return 0;
  std::fprintf(stderr, "fault-injection: failed call=%ld kind=%s path=%s\n", n, call_name(call), path ? path : "-");
  return ENOSPC;
}

void report_file_calls() { std::fprintf(stderr, "fault-injection: calls=%ld\n", g_file_calls.load()); }

void install_fault_injection() {
  const char* text = std::getenv("QUORIN_FAIL_FILE_CALL");
  if (!text || !*text) return;
  g_fail_at = std::strtol(text, nullptr, 10);
  platform::set_file_fault_hook(fail_chosen_call);
  std::atexit(report_file_calls);
}

}  // namespace

int main(int argc, char** argv) {
  install_fault_injection();
  platform::trust::set_system_folder_for_testing(std::getenv("QUORIN_SFX_TEST_SYSTEM_DIR"));
  using platform::testing::ScriptedBackend;
  std::unique_ptr<ScriptedBackend> backend;
  std::string error;
  const char* script = std::getenv("QUORIN_SCRIPT");
  if (script && *script) {
    backend = ScriptedBackend::from_file(script, &error);
    if (!backend) {
      // A test that names a script it cannot read would only see cancels.
      std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
      return 2;
    }
  } else {
    backend = std::make_unique<ScriptedBackend>("");
  }
  const char* transcript = std::getenv("QUORIN_TRANSCRIPT");
  if (transcript && *transcript && !backend->open_transcript_file(transcript, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 2;
  }
  platform::display::set_backend(std::move(backend));
  return platform::run_winmain(argc, argv);
}
