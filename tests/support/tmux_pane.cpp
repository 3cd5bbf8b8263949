#include "tmux_pane.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "files.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace quorin::test {

// One client command on the server at `socket`; its standard output.
static std::string tmux(const fs::path& socket, std::vector<std::string> args) {
  args.insert(args.begin(), {"tmux", "-S", socket.string()});
  return run_child(args).out;
}

Env inherited_env(const Env& changes) {
  Env env = environment_with();
  // The pane's TERM is tmux's, not that of whatever the test runs in.
  env.erase("TERM");
  for (const auto& [name, value] : changes) env[name] = value;
  return env;
}

TmuxPane::TmuxPane(fs::path dir, int width, int height)
    : m_dir(std::move(dir)), m_socket(m_dir / "tmux.sock"), m_width(width), m_height(height) {}

TmuxPane::~TmuxPane() { close_terminal(); }

void TmuxPane::close_terminal() {
  if (m_started) tmux(m_socket, {"kill-server"});
  m_started = false;
}

static std::string redirections(const Streams& streams) {
  std::string out;
  if (streams.input == Streams::Input::Closed) out += " <&-";
  if (streams.input == Streams::Input::DevNull) out += " </dev/null";
  if (!streams.output.empty()) out += " >" + shell_quote(streams.output.string());
  if (!streams.error.empty()) out += " 2>" + shell_quote(streams.error.string());
  return out;
}

void TmuxPane::start(const std::vector<std::string>& argv, const Env& env, const Streams& streams) {
  if (m_started) throw std::logic_error("the pane runs already");
  fs::create_directories(m_dir);
  std::string program = "env -i TERM=\"$TERM\"";
  for (const auto& [name, value] : env) program += " " + shell_quote(name + "=" + value);
  for (const std::string& arg : argv) program += " " + shell_quote(arg);
  program += redirections(streams);
  // The modes are written before the status, and the status by rename, so
  // whoever sees the status can read the modes too.
  const std::string rc = shell_quote((m_dir / "rc").string());
  const std::string command = "cd " + shell_quote(m_dir.string()) + " && " + program + "; s=$?; stty -a > " +
                              shell_quote((m_dir / "stty").string()) + "; echo $s > " + rc + ".new && mv " + rc +
                              ".new " + rc + "; exec sleep 3600";
  // The first client starts the server, which would hold a pipe open.
  ChildOptions discard;
  discard.output = ChildOptions::Output::Discard;
  const ChildResult started = run_child({"tmux", "-S", m_socket.string(), "-f", "/dev/null", "new-session", "-d", "-x",
                                         std::to_string(m_width), "-y", std::to_string(m_height), "sh", "-c", command},
                                        discard);
  if (started.exit_code() != 0) throw std::runtime_error("tmux did not start");
  m_started = true;
}

std::string TmuxPane::capture() const {
  std::istringstream in(tmux(m_socket, {"capture-pane", "-p"}));
  std::string line, out;
  for (int row = 0; row < m_height; ++row) {
    if (!std::getline(in, line)) line.clear();
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + '\n';
  }
  return out;
}

std::string TmuxPane::capture_attrs() const { return tmux(m_socket, {"capture-pane", "-p", "-e"}); }

std::string TmuxPane::format(const std::string& tmux_format) const {
  std::string s = tmux(m_socket, {"display-message", "-p", tmux_format});
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void TmuxPane::keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args{"send-keys"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(m_socket, args);
}

// Sent as hex: tmux would take a ';' ending an argument (column 26) for its
// own command separator. A report sent before the program asked for mouse
// reports would reach it as Esc and a few letters, so it waits for that.
void TmuxPane::click(int x, int y) const {
  wait_until([&] { return format("#{mouse_any_flag}") == "1"; });
  std::vector<std::string> args{"send-keys", "-H"};
  for (int byte : {0x1b, int{'['}, int{'M'}, 32, x + 33, y + 33}) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    args.push_back(hex);
  }
  tmux(m_socket, args);
}

void TmuxPane::resize(int width, int height) {
  tmux(m_socket, {"resize-window", "-x", std::to_string(width), "-y", std::to_string(height)});
  m_width = width;
  m_height = height;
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
  return std::stoi(read_text(rc));
}

std::string TmuxPane::terminal_modes() const { return read_text(m_dir / "stty"); }

}  // namespace quorin::test
