// An installer run without a terminal (a new session, standard input from
// /dev/null), as a container build or a CI step runs it: its exit status
// and what it wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sandbox.h"

namespace e2e {

struct HeadlessResult {
  bool exited = false;  // ended by itself within the time allowed
  int status = -1;      // its exit status when it did
  std::string out, err;
};

// `prelude` is shell text run first in the installer's own process (a
// ulimit, a trap), then the installer replaces the shell, with `args` as its
// arguments. Standard input is /dev/null; standard output and error are kept.
HeadlessResult run_headless(Sandbox& box, const std::filesystem::path& installer, const Env& extra = {},
                            const std::string& prelude = "", const std::vector<std::string>& args = {});

}  // namespace e2e
