#include "window_test_support.h"

#include "files.h"
#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kernel/module.h"
#include "kernel/testing.h"
#include "window/window_internal.h"

namespace window_test {
namespace {

// Calling private_dir() here sets the environment variables before the first test runs. Removal
// takes an error code, so a directory that cannot be deleted does not throw.
class PrivateDirEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { private_dir(); }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(private_dir(), ignored);
  }
};

// The initializer registers the environment before main can start the tests. GoogleTest takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PrivateDirEnvironment);

std::mutex g_received_mutex;

// The lock covers only the append. The callback may destroy or message a window, which enters this
// procedure again on the same thread and would deadlock on a mutex still held.
LRESULT CALLBACK recorder_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard lock(g_received_mutex);
    received().push_back(Received{hwnd, msg, wparam, lparam});
  }
  // Runs before the answers are read, so a callback can still change g_create_result or
  // g_user_result for the message in hand.
  if (g_on_message) g_on_message(hwnd, msg, wparam, lparam);
  if (msg == WM_CREATE) return g_create_result;
  if (msg >= WM_USER) return g_user_result;
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

}  // namespace

const std::string& private_dir() {
  // Must be declared before path, whose initializer reads it.
  static const quorin::test::TempDir dir("window-tests");
  static const std::string path = [] {
    setenv("TMPDIR", dir.str().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);  // made 0700, as the IPC layer demands
    return dir.str();
  }();
  return path;
}

std::string make_test_dir() {
  static int counter = 0;
  std::string dir = private_dir() + "/test-" + std::to_string(++counter);
  mkdir(dir.c_str(), 0700);
  return dir;
}

std::vector<Received>& received() {
  static std::vector<Received> log;
  return log;
}

// Returns copies made under the lock, so it can be used while another thread is logging; the
// overload without arguments returns the live log unlocked.
std::vector<Received> received(HWND hwnd, UINT msg) {
  std::lock_guard lock(g_received_mutex);
  std::vector<Received> out;
  for (const Received& r : received()) {
    if (r.hwnd == hwnd && r.msg == msg) out.push_back(r);
  }
  return out;
}

LRESULT g_create_result = 0;
LRESULT g_user_result = 0;
std::function<void(HWND, UINT, WPARAM, LPARAM)> g_on_message;

const char* recorder_class() {
  // Registration is tried once per process and its outcome kept, so a failure is reported by each
  // later call as well.
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = recorder_proc;
    wc.lpszClassName = "WindowTestRecorder";
    return RegisterClassA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return "WindowTestRecorder";
}

HWND make_recorder(const char* title) {
  HWND hwnd = CreateWindowExA(0, recorder_class(), title, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(hwnd, nullptr);
  return hwnd;
}

platform::testing::ScriptedBackend* use_script(const char* script) {
  auto backend = std::make_unique<platform::testing::ScriptedBackend>(script);
  auto* raw = backend.get();
  platform::display::set_backend(std::move(backend));
  return raw;
}

void use_headless() { platform::display::set_backend(platform::display::make_headless_backend()); }

std::vector<platform::testing::TranscriptLine> lines(platform::testing::ScriptedBackend* backend,
                                                     const std::string& prefix) {
  std::vector<platform::testing::TranscriptLine> out;
  for (const std::string& line : backend->transcript()) {
    // Matches text at the start of the line, not whole words: "open" would also keep a line
    // starting with "opened". Other lines are skipped before parsing and cannot fail the test.
    if (line.rfind(prefix, 0) != 0) continue;
    auto parsed = platform::testing::parse_transcript_line(line);
    EXPECT_TRUE(parsed.has_value()) << line;
    if (parsed) out.push_back(*parsed);
  }
  return out;
}

// To find the next match, pass the last index plus one. A from of -1 would read before the first
// line, so check a result before reusing it.
int index_of(platform::testing::ScriptedBackend* backend, const std::string& prefix, int from) {
  const auto& t = backend->transcript();
  for (int i = from; i < (int)t.size(); ++i) {
    if (t[i].rfind(prefix, 0) == 0) return i;
  }
  return -1;
}

void use_resource_image(std::vector<uint8_t> image) {
  // The module keeps pointers into the bytes: they must live to the end.
  static std::vector<std::vector<uint8_t>>* kept = new std::vector<std::vector<uint8_t>>;
  // Growing the outer vector moves the inner ones, which keep their buffers, so pointers into
  // earlier images stay valid.
  kept->push_back(std::move(image));
  platform::set_module_image_for_testing(kept->back());
  EXPECT_EQ(platform::module_image_error(), "");
}

std::vector<uint8_t> test_dialog_bytes() {
  std::vector<uint8_t> bytes = quorin::test::read_bytes(QUORIN_WINDOW_TEST_RES);
  EXPECT_FALSE(bytes.empty()) << QUORIN_WINDOW_TEST_RES;
  return bytes;
}

bool use_test_dialogs() {
  std::vector<uint8_t> bytes = test_dialog_bytes();
  if (bytes.empty()) return false;
  use_resource_image(std::move(bytes));
  return true;
}

Deadline::Deadline(HWND hwnd, std::chrono::milliseconds limit) {
  m_thread = std::thread([this, hwnd, limit] {
    std::unique_lock lock(m_mutex);
    // The predicate guards against spurious wakeups and also sees a cancellation made before the
    // wait began.
    if (m_cv.wait_for(lock, limit, [this] { return m_cancelled; })) return;
    // Set before the post, so a loop woken by the message already sees fired() as true.
    m_fired = true;
    PostMessageA(hwnd, kTimeoutMessage, 0, 0);
    // A loop that cannot be woken by a post would hang the run: end it.
    if (!m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_cancelled; })) {
      std::fprintf(stderr, "the message loop did not return even for the deadline's post\n");
      std::_Exit(4);
    }
  });
}

Deadline::~Deadline() {
  {
    // Changing the flag under the mutex keeps the notification from falling between the thread's
    // check and its sleep. The join must finish before the members the thread uses are destroyed.
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

void WindowTest::SetUp() {
  private_dir();
  use_headless();
  platform::clear_termination_for_testing();
  g_create_result = 0;
  g_user_result = 0;
  g_on_message = nullptr;
  {
    std::lock_guard lock(g_received_mutex);
    received().clear();
  }
  // What an earlier test left in this thread's queue must not reach this one.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

void WindowTest::TearDown() {
  // Cleared before leftover windows are destroyed: a callback may refer to locals of the finished
  // test, and the destruction messages would still call it.
  g_on_message = nullptr;
  // A leftover fails the test that made it, and is then destroyed so that it cannot disturb the
  // next.
  for (const auto& window : platform::wm::all_windows()) {
    ADD_FAILURE() << "a window was left behind: class " << window->cls->name << ", title \"" << window->text << "\"";
    DestroyWindow(window->hwnd);
  }
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  use_headless();
  platform::clear_termination_for_testing();
}

}  // namespace window_test
