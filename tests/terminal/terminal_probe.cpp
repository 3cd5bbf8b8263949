// A tiny program that shows the read-me dialog through the terminal backend,
// with just enough dialog handling (focus, a nested box, a child program) for
// the tmux tests, and writes every command it gets to a result file.
//
//   terminal_probe RESULT README [--box | --suspend]
//
// --box: Space opens a message box over the dialog; any command closes it.
// --suspend: Space hands the terminal to a child shell, then takes it back.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/termination.h"
#include "readme_view.h"

using namespace platform::display;

namespace {

const char* kind_name(InputKind kind) {
  switch (kind) {
    case InputKind::NextControl: return "NextControl";
    case InputKind::PrevControl: return "PrevControl";
    case InputKind::Enter: return "Enter";
    case InputKind::Space: return "Space";
    case InputKind::Cancel: return "Cancel";
    case InputKind::Click: return "Click";
  }
  return "?";
}

void move_focus(DialogView& view, int step) {
  // The box, Continue and Cancel are the tab stops.
  int focused = 2;
  for (int i = 2; i < 5; ++i)
    if (view.controls[i].focused) focused = i;
  view.controls[focused].focused = false;
  focused = 2 + (focused - 2 + step + 3) % 3;
  view.controls[focused].focused = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argc > 3 ? argv[3] : "";
  FILE* result = std::fopen(argv[1], "w");
  if (!result) return 2;
  auto record = [&](const std::string& line) {
    std::fprintf(result, "%s\n", line.c_str());
    std::fflush(result);
  };
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream readme;
  readme << in.rdbuf();

  platform::install_termination_handlers();
  std::unique_ptr<Backend> backend = make_terminal_backend();
  if (!backend) {
    record("no-terminal");
    return 3;
  }
  record("pid " + std::to_string(getpid()));
  DialogView view = terminal_test::readme_view(readme.str());
  backend->open(view);
  record("open");

  bool box_open = false;
  bool done = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Input is read only when the backend's descriptor says so: a backend
    // that forgets to wake the loop (after a resize, say) shows here.
    pollfd fds[2] = {{backend->input_fd(), POLLIN, 0}, {platform::termination_fd(), POLLIN, 0}};
    poll(fds, 2, 1000);
    if (platform::termination_requested()) {
      record("terminated");
      break;
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    while (auto input = backend->read_input()) {
      record(std::string(kind_name(input->kind)) + " " + std::to_string(input->control_id));
      if (box_open) {
        backend->close(2);
        box_open = false;
        record("box closed");
        continue;
      }
      switch (input->kind) {
        case InputKind::NextControl:
          move_focus(view, 1);
          backend->update(view);
          break;
        case InputKind::PrevControl:
          move_focus(view, -1);
          backend->update(view);
          break;
        case InputKind::Space:
          if (mode == "--box") {
            backend->open(terminal_test::box_view("Failed to install temporary files. Installation will stop", "Setup",
                                                  MB_ICONERROR, {{IDOK, "OK"}}));
            box_open = true;
            record("box open");
          } else if (mode == "--suspend") {
            backend->suspend();
            [[maybe_unused]] int rc = std::system("printf 'CHILD-RAN\\n' > /dev/tty");
            backend->resume();
            record("resumed");
          } else {
            done = true;
          }
          break;
        default: done = true; break;
      }
      if (done) break;
    }
  }
  backend->close(view.serial);
  record("closed");
  std::fclose(result);
  return 0;
}
