// The unattended backend (QUORIN_SFX_UNATTENDED=1): nobody is there to
// answer, so every dialog and box is answered with its default button, the
// way Enter would, and each answer is written to standard error as
// "<caption>: <text> [<button>]" so that a log shows what was agreed to.
#include <unistd.h>

#include <cerrno>
#include <set>

#include "display/backend.h"
#include "posix/io.h"
#include "text/escape.h"

namespace platform::display {
namespace {

std::string without_accelerators(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

void write_line(const std::string& line) {
  size_t done;
  posix::write_full(STDERR_FILENO, line.data(), line.size(), &done);
}

class UnattendedBackend final : public Backend {
 public:
  bool can_show_dialogs() const override { return true; }

  void open(const DialogView& view) override {
    m_open.push_back(view.serial);
    const ControlView* button = nullptr;
    std::string text;
    for (const ControlView& control : view.controls) {
      if (control.kind == ControlKind::Button && (control.is_default || (!button && control.focused)))
        button = &control;
      if (view.kind == ViewKind::MessageBox && control.kind == ControlKind::Static && text.empty()) text = control.text;
    }
    std::string line = view.kind == ViewKind::MessageBox ? view.caption + ": " + text : "Setup: " + view.caption;
    for (char& c : line)
      if (c == '\n') c = ' ';
    // The text may come from an installer: a log read on a terminal obeys nothing in it.
    const std::string answer = button ? without_accelerators(button->text) : std::string("Enter");
    write_line(text::escape_for_terminal(line) + " [" + text::escape_for_terminal(answer) + "]\n");
  }
  void update(const DialogView&) override {}
  void close(uint64_t serial) override { std::erase(m_open, serial); }
  int input_fd() const override { return -1; }

  // Enter once for the view on top; should that not end it, Cancel.
  std::optional<Input> read_input() override {
    if (m_open.empty()) return std::nullopt;
    const uint64_t top = m_open.back();
    if (m_answered.insert(top).second) return Input{InputKind::Enter, 0};
    if (m_cancelled.insert(top).second) return Input{InputKind::Cancel, 0};
    return std::nullopt;
  }

 private:
  std::vector<uint64_t> m_open;
  std::set<uint64_t> m_answered, m_cancelled;
};

}  // namespace

std::unique_ptr<Backend> make_unattended_backend() { return std::make_unique<UnattendedBackend>(); }

}  // namespace platform::display
