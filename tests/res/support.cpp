/*
 * Runs outside programs for the resource tests through the shared child runner and returns the
 * exit code with the merged output. compile_rc only builds a windres command line and passes it to
 * run, without a file size limit.
 */
#include "support.h"

#include <signal.h>
#include <sys/resource.h>

#include "child.h"

namespace restest {

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  quorin::test::ChildOptions child;
  child.output = quorin::test::ChildOptions::Output::Merge;
  if (options.file_size_limit) {
    const rlim_t size = *options.file_size_limit;
    // The size is captured by value. Both settings survive exec, so they still hold in the program
    // that is started.
    child.before_exec = [size] {
      // Past the limit write() then fails with EFBIG instead of killing the child.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{size, size};
      setrlimit(RLIMIT_FSIZE, &limit);
    };
  }
  const quorin::test::ChildResult result = quorin::test::run_child(argv, child);
  return {result.exit_code(), result.out};
}

RunResult compile_rc(const std::filesystem::path& rc, const std::filesystem::path& include_dir,
                     const std::filesystem::path& out) {
  using quorin::test::Peer;
  return run({quorin::test::peer_path(Peer::Windres), "--preprocessor=" + quorin::test::peer_path(Peer::RcPreprocessor),
              "--preprocessor-arg=-nostdinc", "-c", "65001", "-I", include_dir.string(), "-J", "rc", "-O", "res", "-i",
              rc.string(), "-o", out.string()});
}

}  // namespace restest
