// Small helpers for tests that start programs: a run without a shell, the
// quoting for the few places a shell cannot be avoided, and polling.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorin::test {

using namespace std::chrono_literals;

// Runs argv without a shell and returns its standard output; `status` gets
// the wait status. A command that starts a daemon (the first tmux client
// starts the server) must not capture, or the daemon would hold the pipe open.
enum class Output { Capture, Discard };
std::string run_command(const std::vector<std::string>& args, int* status = nullptr,
                        Output output = Output::Capture);

// `text` as one word for sh, whatever it holds.
std::string shell_quote(const std::string& text);

// Polls `ready` until it holds or `limit` has passed; the last answer.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = 15s);

}  // namespace quorin::test
