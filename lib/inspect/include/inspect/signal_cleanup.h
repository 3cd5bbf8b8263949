// What a program that writes files for a user removes when SIGINT, SIGTERM
// or SIGHUP ends it: every temporary file or folder it registered and has
// not yet finished. The handler walks the registry with system calls only.
#pragma once

#include <csignal>
#include <string>

namespace inspect {

// Installs the handler for the three signals (once; one the caller chose to
// ignore stays ignored). It removes what is registered, then lets the signal
// end the process.
void install_cleanup_on_signals();

// Registers a path for removal on a fatal signal, until unregistered; a
// `folder` goes with everything in it.
using TemporaryHandle = void*;
TemporaryHandle register_temporary(const std::string& path, bool folder = false);
void unregister_temporary(TemporaryHandle handle);
// Removes a registered path now, as the handler would (a folder with all it
// holds, a few levels deep), then unregisters it.
void remove_temporary(TemporaryHandle handle);

// Holds the three signals back for its lifetime, so that no signal falls
// between creating a file and registering it.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t m_previous;
};

}  // namespace inspect
