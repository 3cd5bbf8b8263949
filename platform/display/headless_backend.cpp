// The headless backend: no dialogs at all (DialogBoxParamA gives -1, and one
// line on standard error says so), and message boxes written to standard
// error as "<caption>: <text>".
#include <unistd.h>

#include <cerrno>

#include "display/backend.h"
#include "display/box_buttons.h"
#include "posix/io.h"

namespace platform::display {
namespace {

class HeadlessBackend final : public Backend {
 public:
  bool can_show_dialogs() const override { return false; }
  void open(const DialogView&) override {}
  void update(const DialogView&) override {}
  void close(uint64_t) override {}
  int input_fd() const override { return -1; }
  std::optional<Input> read_input() override { return std::nullopt; }

  // Nobody can answer here, so a question gets its refusing answer (Cancel,
  // No), never an assent no one gave; a box with only OK gets OK.
  int report_box(const std::string& text, const std::string& caption, uint32_t type) override {
    write_line(caption + ": " + text + "\n");
    return refusing_answer(type);
  }

  // A dialog that cannot be shown is refused (the installer then cancels):
  // the user is told why instead of seeing nothing happen at all.
  void report_no_dialog() override {
    if (m_told) return;
    m_told = true;
    write_line("Setup: the read-me cannot be shown here (no terminal and no desktop); nothing was installed.\n");
  }

 private:
  // One write, so that the line is not torn by other output.
  static void write_line(const std::string& line) {
    size_t done;
    posix::write_full(STDERR_FILENO, line.data(), line.size(), &done);
  }

  bool m_told = false;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace platform::display
