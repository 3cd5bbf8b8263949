// The headless backend: no dialogs at all (DialogBoxParamA gives -1), and
// message boxes written to standard error as "<caption>: <text>".
#include <unistd.h>

#include <cerrno>

#include "display/backend.h"
#include "display/box_buttons.h"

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

  // One write, so that the line is not torn by other output. Nobody can
  // answer here, so a question gets its refusing answer (Cancel, No), never
  // an assent no one gave; a box with only OK gets OK.
  int report_box(const std::string& text, const std::string& caption, uint32_t type) override {
    std::string line = caption + ": " + text + "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = write(STDERR_FILENO, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= (size_t)n;
    }
    return refusing_answer(type);
  }
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace platform::display
