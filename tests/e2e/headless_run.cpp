#include "headless_run.h"

#include "child.h"

namespace e2e {

HeadlessResult run_headless(Sandbox& box, const std::filesystem::path& installer, const Env& extra,
                            const std::string& prelude, const std::vector<std::string>& args) {
  quorin::test::ChildOptions options;
  options.env = box.installer_env(extra);
  options.new_session = true;
  std::vector<std::string> argv = {"/bin/sh", "-c", prelude + "\nexec \"$0\" \"$@\"", installer.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const quorin::test::ChildResult run = quorin::test::run_child(argv, options);
  HeadlessResult result;
  result.exited = run.exited();
  result.status = run.exit_code();
  result.out = run.out;
  result.err = run.err;
  return result;
}

}  // namespace e2e
