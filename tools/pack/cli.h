// The quorin-pack command line: create, payload, list, verify, extract.
#pragma once

namespace pack {

// Runs one command; the exit status: 0 success, 1 failure, 2 usage error.
int run_cli(int argc, char** argv);

}  // namespace pack
