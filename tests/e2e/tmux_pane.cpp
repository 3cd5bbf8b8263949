/*
 * Drives a program inside a private tmux server and lets a test read its screen, send it keys and
 * clicks, and learn how it ended. The tmux calls go through run_command and name the pane's own
 * socket, so they reach no other tmux server. start comes first: the shell line it gives tmux
 * leaves the files stty and rc in the pane's folder once the program ends. wait_exit polls for rc,
 * and after that terminal_modes can read stty.
 */
#include "tmux_pane.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace e2e {

// Looks args[0] up in PATH and runs it without a shell. *status gets the raw waitpid value, to be
// read with WIFEXITED and WEXITSTATUS; a program that cannot be executed shows as exit code 127.
std::string run_command(const std::vector<std::string>& args, int* status, Output output) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(output == Output::Capture ? out[1] : null, 1);
    dup2(null, 0);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent has to drop its own write end, or read would never report the end of the output.
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (status) *status = st;
  return text;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  // A quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One more look after the deadline counts a condition that came true during the last sleep.
  return ready();
}

static std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TmuxPane::TmuxPane(fs::path dir, int width, int height)
    : m_dir(std::move(dir)), m_socket(m_dir / "tmux.sock"), m_width(width), m_height(height) {}

TmuxPane::~TmuxPane() { close_terminal(); }

void TmuxPane::close_terminal() {
  if (m_started) run_command({"tmux", "-S", m_socket.string(), "kill-server"});
  m_started = false;
}

void TmuxPane::start(const std::vector<std::string>& argv, const Env& env) {
  if (m_started) throw std::logic_error("the pane runs already");
  fs::create_directories(m_dir);
  // env -i empties the environment except for TERM, which the pane's shell expands to the value
  // tmux gave it.
  std::string program = "env -i TERM=\"$TERM\"";
  for (const auto& [name, value] : env) program += " " + shell_quote(name + "=" + value);
  for (const std::string& arg : argv) program += " " + shell_quote(arg);
  // The modes are written before the status, and the status by rename, so
  // whoever sees the status can read the modes too.
  const std::string rc = shell_quote((m_dir / "rc").string());
  // The final sleep keeps the pane alive after the program ended, so its last screen can still be
  // captured.
  const std::string command = "cd " + shell_quote(m_dir.string()) + " && " + program + "; s=$?; stty -a > " +
                              shell_quote((m_dir / "stty").string()) + "; echo $s > " + rc + ".new && mv " + rc +
                              ".new " + rc + "; exec sleep 3600";
  int status = 0;
  run_command({"tmux", "-S", m_socket.string(), "-f", "/dev/null", "new-session", "-d", "-x", std::to_string(m_width),
               "-y", std::to_string(m_height), command},
              &status, Output::Discard);
  // The session is detached, so this status tells whether tmux started, not how the program ended.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("tmux did not start");
  m_started = true;
}

std::string TmuxPane::capture() const {
  std::istringstream in(run_command({"tmux", "-S", m_socket.string(), "capture-pane", "-p"}));
  std::string line, out;
  for (int row = 0; row < m_height; ++row) {
    // Rows tmux did not print become empty lines, so the result has m_height lines whatever was
    // captured.
    if (!std::getline(in, line)) line.clear();
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + '\n';
  }
  return out;
}

std::string TmuxPane::capture_attrs() const {
  return run_command({"tmux", "-S", m_socket.string(), "capture-pane", "-p", "-e"});
}

std::string TmuxPane::format(const std::string& tmux_format) const {
  std::string s = run_command({"tmux", "-S", m_socket.string(), "display-message", "-p", tmux_format});
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void TmuxPane::keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args{"tmux", "-S", m_socket.string(), "send-keys"};
  args.insert(args.end(), keys.begin(), keys.end());
  run_command(args);
}

// Sent as hex: tmux would take a ';' ending an argument (column 26) for its
// own command separator. A report sent before the program asked for mouse
// reports would reach it as Esc and a few letters, so it waits for that.
void TmuxPane::click(int x, int y) const {
  wait_until([&] { return format("#{mouse_any_flag}") == "1"; });
  std::vector<std::string> args{"tmux", "-S", m_socket.string(), "send-keys", "-H"};
  // An X10 mouse report: Esc [ M, button 32 for a left press, then column and row counted from 1
  // plus 32. Cell (0, 0) is thus sent as 33, 33.
  for (int byte : {0x1b, int{'['}, int{'M'}, 32, x + 33, y + 33}) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    args.push_back(hex);
  }
  run_command(args);
}

bool TmuxPane::wait_for_screen(const std::function<bool(const std::string&)>& ready, std::string* last,
                               std::chrono::milliseconds limit) const {
  std::string screen;
  bool ok = wait_until([&] { return ready(screen = capture()); }, limit);
  if (last) *last = screen;
  return ok;
}

std::optional<int> TmuxPane::wait_exit(std::chrono::milliseconds limit) const {
  const fs::path rc = m_dir / "rc";
  if (!wait_until([&] { return fs::exists(rc); }, limit)) return std::nullopt;
  // The rename means rc is complete as soon as it exists; stoi ignores the newline echo put there.
  return std::stoi(slurp(rc));
}

std::string TmuxPane::terminal_modes() const { return slurp(m_dir / "stty"); }

}  // namespace e2e
