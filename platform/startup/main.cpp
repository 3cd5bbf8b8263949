// The process entry of every program built on the layer, and what the
// process does when an exception escapes: it names the exception's message
// and aborts. Built twice: for programs, and with QUORIN_INSTALLER_MAIN for
// the installer stub, whose start-up reads the installer's own options.
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "startup/startup.h"

namespace {

void write_all(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

[[noreturn]] void report_and_abort() noexcept {
  write_all(program_invocation_short_name);
  write_all(": terminated");
  if (std::exception_ptr escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const std::exception& error) {
      write_all(": ");
      write_all(error.what());
    } catch (...) {
    }
  }
  write_all("\n");
  std::abort();
}

}  // namespace

// The C++ runtime's own default handler prints the exception's type, and
// with it links in the symbol demangler: about 50 KiB of a stub that ships
// in every installer. Defined here, in the object that holds main, the
// runtime's definition is never pulled in where it is linked statically
// (set_terminate would pull it back); a shared runtime keeps its own
// variable, so there set_terminate installs the handler.
namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = report_and_abort;
}

int main(int argc, char** argv) {
#ifndef QUORIN_STATIC_CXX_RUNTIME
  std::set_terminate(report_and_abort);
#endif
#ifdef QUORIN_INSTALLER_MAIN
  return platform::run_installer(argc, argv);
#else
  return platform::run_winmain(argc, argv);
#endif
}
