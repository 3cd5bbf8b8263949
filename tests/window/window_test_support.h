// Shared pieces of the window tests: a private directory for the process,
// a window class that records what it receives, the scripted backend, the
// compiled test dialogs, and a deadline for loops that wait.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/backend.h"
#include "testing/scripted_backend.h"
#include "win32.h"

namespace window_test {

// ---- the process's private directory ----------------------------------------
// TMPDIR and XDG_RUNTIME_DIR point into it, so the IPC registry of this
// process never touches the user's real one; removed when the tests end.
const std::string& private_dir();

// A fresh directory for one test, under private_dir().
std::string make_test_dir();

// ---- a recording window -----------------------------------------------------
struct Received {
  HWND hwnd;
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
};

// Everything windows of the recording class received, in order.
std::vector<Received>& received();
// Messages of this number that reached `hwnd`.
std::vector<Received> received(HWND hwnd, UINT msg);

// The recording class: it logs every message, answers WM_CREATE with
// `g_create_result` and private messages (WM_USER and above) with
// `g_user_result`, and calls `g_on_message` (if set) after logging.
extern LRESULT g_create_result;
extern LRESULT g_user_result;
extern std::function<void(HWND, UINT, WPARAM, LPARAM)> g_on_message;
const char* recorder_class();  // registered on first use
HWND make_recorder(const char* title = "recorder");

// ---- backends ---------------------------------------------------------------
// Installs a scripted backend and returns it (owned by the display layer).
platform::testing::ScriptedBackend* use_script(const char* script);
void use_headless();

// Transcript lines whose first words are `prefix` (e.g. "open dialog").
std::vector<platform::testing::TranscriptLine> lines(platform::testing::ScriptedBackend* backend,
                                                     const std::string& prefix);
// The index of the first transcript line starting with `prefix`, or -1.
int index_of(platform::testing::ScriptedBackend* backend, const std::string& prefix, int from = 0);

// ---- the compiled test dialogs (test_dialogs.rc) ----------------------------
// Makes them the module's resources; false (the test has failed) when the
// compiled image cannot be read.
bool use_test_dialogs();
// The compiled .res image itself.
std::vector<uint8_t> test_dialog_bytes();

// Fails the test if the module image cannot be built from `image`.
void use_resource_image(std::vector<uint8_t> image);

// ---- a deadline for a loop that waits ---------------------------------------
// After `limit`, posts kTimeoutMessage to `hwnd` so that a GetMessageA that
// would wait forever returns and the test can fail instead of hanging; if
// even that post does not end the wait within 5 s, ends the process (exit 4).
constexpr UINT kTimeoutMessage = WM_USER + 0x3FF;

class Deadline {
 public:
  Deadline(HWND hwnd, std::chrono::milliseconds limit);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  bool fired() const { return m_fired.load(); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_cancelled = false;
  std::atomic<bool> m_fired{false};
  std::thread m_thread;
};

// Every test starts with no windows of its own left, a headless backend and
// no termination request; it ends checking that it left no window behind.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace window_test
