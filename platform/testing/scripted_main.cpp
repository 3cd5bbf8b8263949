// main() of programs run on the scripted display backend: the script comes
// from the file named by $QUORIN_SCRIPT (none: every dialog and box is
// cancelled), the transcript is appended to the file named by
// $QUORIN_TRANSCRIPT (none: it is kept in memory only).
#include <cstdio>
#include <cstdlib>

#include "startup/startup.h"
#include "testing/scripted_backend.h"

int main(int argc, char** argv) {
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
