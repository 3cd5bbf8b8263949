// Helpers for the resource tests: running the resource compiler and other
// peers, on the shared test support.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "peers.h"
#include "temp_dir.h"

namespace restest {

// A private directory that is TMPDIR while it lives.
using TempDir = quorin::test::PrivateTmpdir;
using quorin::test::Bytes;
using quorin::test::bytes_of;
using quorin::test::read_bytes;
using quorin::test::write_bytes;
using quorin::test::write_text;

struct RunResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string output;  // standard output and standard error together
};

struct RunOptions {
  std::optional<uint64_t> file_size_limit;  // RLIMIT_FSIZE for the child, SIGXFSZ ignored
};

// Runs argv[0] (a path) with the arguments, without a shell.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Compiles `rc` (a path) with windres into `out`, -I for `include_dir`.
RunResult compile_rc(const std::filesystem::path& rc, const std::filesystem::path& include_dir,
                     const std::filesystem::path& out);

}  // namespace restest

#define SKIP_WITHOUT_WINDRES()                                 \
  do {                                                         \
    QUORIN_REQUIRE_PEER(::quorin::test::Peer::Windres);        \
    QUORIN_REQUIRE_PEER(::quorin::test::Peer::RcPreprocessor); \
  } while (0)
