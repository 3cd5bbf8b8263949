#include "headless_run.h"

#include "child.h"

namespace e2e {

HeadlessResult run_headless(Sandbox& box, const std::filesystem::path& installer, const Env& extra,
                            const std::string& prelude) {
  quorin::test::ChildOptions options;
  options.env = box.installer_env(extra);
  options.new_session = true;
  options.timeout = std::chrono::seconds(120);
  const quorin::test::ChildResult child =
      quorin::test::run_child({"/bin/sh", "-c", prelude + "\nexec \"$0\"", installer.string()}, options);
  HeadlessResult result;
  result.exited = child.exited();
  result.status = child.exit_code();
  result.err = child.err;
  return result;
}

}  // namespace e2e
