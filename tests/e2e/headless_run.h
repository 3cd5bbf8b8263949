// An installer run without a terminal (a new session, standard input from
// /dev/null), as a container build or a CI step runs it: its exit status
// and what it wrote to standard error.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sandbox.h"

namespace e2e {

struct HeadlessResult {
  bool exited = false;  // ended by itself within the time allowed
  int status = -1;      // its exit status when it did
  std::string err;
};

// `prelude` is shell text run first in the installer's own process (a
// ulimit, a trap), then the installer replaces the shell. Standard input and
// output are /dev/null; standard error is kept.
HeadlessResult run_headless(Sandbox& box, const std::filesystem::path& installer, const Env& extra = {},
                            const std::string& prelude = "");

}  // namespace e2e
