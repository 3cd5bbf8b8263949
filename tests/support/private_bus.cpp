// The private test bus: dbus-daemon with a configuration of our own and
// fake-logind on it. The daemon never reads the distribution's
// configuration and has no service directories, so nothing on it can be
// activated: the only login manager it knows is fake-logind.
#include "private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pipe.h"
#include "posix/io.h"

#ifndef QUORIN_FAKE_LOGIND_PATH
#error "QUORIN_FAKE_LOGIND_PATH must name the fake-logind program"
#endif

namespace quorin::test {

namespace {

namespace fs = std::filesystem;

// Both spellings are listed because /var/run is commonly a symbolic link to /run, though it need
// not be.
constexpr const char* kRealSystemBusSockets[] = {"/run/dbus/system_bus_socket", "/var/run/dbus/system_bus_socket"};
constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;
constexpr size_t kMaxSocketPath = 107;  // sun_path less its NUL

// ---- addresses ---------------------------------------------------------------

std::string unescape_address_value(const std::string& value) {
  // Undoes %XX escapes: "/tmp/a%20b" becomes "/tmp/a b". A '%' without two hex digits after it is
  // kept as it stands.
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
      // Skips the two digits; the loop's own step skips the '%'.
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

// Keeps the bytes that D-Bus allows unescaped in an address and writes the others as %XX, so a
// space becomes %20. Going through unsigned char keeps isalnum defined and the result at two
// digits for bytes above 127.
std::string escape_address_value(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || std::strchr("-_/.\\*", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Works character by character into a new string, so the '&' of an entity it has just written is
// not escaped again.
std::string escape_xml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Compares device and inode, which also matches hard links and symbolic links. False when either
// path cannot be examined.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Three tests, from the cheapest on: the same text, the same path once links are resolved, the
// same inode. The first two work even when no system bus is running and the socket does not exist.
bool is_real_system_bus_socket(const std::string& path) {
  std::error_code ec;
  // The weak form accepts a path whose last parts do not exist and resolves the links in the part
  // that does.
  fs::path canonical = fs::weakly_canonical(path, ec);
  for (const char* real : kRealSystemBusSockets) {
    if (path == real) return true;
    std::error_code ec_real;
    fs::path real_canonical = fs::weakly_canonical(real, ec_real);
    if (!ec && !ec_real && canonical == real_canonical) return true;
    if (same_file(path, real)) return true;
  }
  return false;
}

// ---- child programs -------------------------------------------------------------

std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream stream(dirs);
  std::string dir;
  while (std::getline(stream, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Starts argv[0] with `report_fd` as its descriptor 3 and nothing else
// beyond 0-2, its standard error into `log_path` when one is given. It gets
// SIGTERM should the test process die first.
pid_t start_child(const std::vector<std::string>& args, int report_fd, const std::string& log_path = {}) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Taken before the fork, so the child can tell whether its parent died before prctl took effect;
  // in that case no signal would ever come.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  if (!log_path.empty()) {
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Should the log fail to open, the child keeps the test's standard error and still starts.
    if (log >= 0) dup2(log, 2);
  }
  // dup2 gives a descriptor 3 without close-on-exec. If the pipe already is 3, dup2 would change
  // nothing and leave that flag set, so it is cleared by hand.
  if (report_fd != 3) {
    if (dup2(report_fd, 3) < 0) _exit(127);
  } else {
    fcntl(3, F_SETFD, 0);
  }
  // Closes everything from 4 up, so the child does not hold other descriptors of the test open,
  // such as pipe ends whose closing someone waits for.
  syscall(SYS_close_range, 4U, ~0U, 0U);
  execv(argv[0], argv.data());
  _exit(127);
}

// Reads one line from `fd` within the start-up timeout; empty on EOF or
// timeout.
std::string read_line(int fd) {
  std::string line;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    // The limit covers the whole line and not each byte, so a child that trickles output cannot
    // stretch it. A partial line is dropped on timeout.
    if (elapsed >= kStartTimeoutMs) return {};
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(kStartTimeoutMs - elapsed));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    char c;
    // One byte at a time, so nothing after the newline is taken from the pipe.
    const ssize_t n = posix::read_some(fd, &c, 1);
    if (n <= 0) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// Asks with SIGTERM, polls every 2 ms for about five seconds, then kills. The child is reaped
// either way. A pid of 0 or below is ignored, which matters because kill would take it as a
// process group.
void stop_child(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  for (int waited = 0; waited < kStopTimeoutMs; waited += 2) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    // Zero means the child is still running. An error other than EINTR means there is no such
    // child left to wait for.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    struct timespec pause = {0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Any binary that links this file starts with the system bus pointed at
// nowhere unless it already names a private one: a test that forgets its bus
// then reaches no login manager at all.
struct SafeDefaultAddress {
  // Runs during static initialisation, before main. It relies only on constants and functions, not
  // on objects in other source files that might not be constructed yet.
  SafeDefaultAddress() {
    const char* current = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!current || !is_private_bus_address(current)) setenv("DBUS_SYSTEM_BUS_ADDRESS", dead_bus_address().c_str(), 1);
  }
} g_safe_default_address;

}  // namespace

// Every entry of the list must pass, since a client may try them in turn.
// "unix:path=/tmp/t/bus,guid=ab" passes; adding ";tcp:host=localhost" makes the whole address
// fail. An empty address, or one made only of semicolons, is not private.
bool is_private_bus_address(const std::string& address) {
  if (address.empty()) return false;
  std::stringstream entries(address);
  std::string entry;
  bool any = false;
  while (std::getline(entries, entry, ';')) {
    if (entry.empty()) continue;
    // Only unix:path= is allowed: other transports (abstract sockets,
    // unixexec, tcp, systemd activation) could lead anywhere.
    if (entry.rfind("unix:", 0) != 0) return false;
    std::stringstream keys(entry.substr(5));
    std::string pair;
    std::string path;
    while (std::getline(keys, pair, ',')) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) return false;
      std::string key = pair.substr(0, eq);
      if (key == "path") {
        // Unescaped before the comparison, so that a real socket path written with %XX is still
        // recognised.
        path = unescape_address_value(pair.substr(eq + 1));
      } else if (key != "guid") {
        return false;
      }
    }
    if (path.empty() || is_real_system_bus_socket(path)) return false;
    any = true;
  }
  return any;
}

// Aborts the process instead of failing one test, so no later code can go on to the restart. The
// dead address passes this check, as it leads to no bus.
void require_private_system_bus() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (!address || !is_private_bus_address(address)) {
    std::fprintf(stderr,
                 "test_support: DBUS_SYSTEM_BUS_ADDRESS is %s%s%s; a test that can reach the restart must "
                 "run on a private bus. Aborting.\n",
                 address ? "\"" : "", address ? address : "unset", address ? "\"" : "");
    std::abort();
  }
}

// Nobody can create a folder in /proc, so no socket can ever appear at this path.
std::string dead_bus_address() { return "unix:path=/proc/quorin-no-system-bus/socket"; }

PrivateBus::PrivateBus(const std::string& parent_dir, FakeLogindConfig config) {
  std::string pattern = parent_dir + "/bus.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("PrivateBus: cannot create a folder under " + parent_dir + ": " + std::strerror(errno));
  }
  m_dir = pattern;
  m_record_path = m_dir + "/logind-record";
  try {
    // The daemon must come first: it sets m_address, which fake-logind is told to connect to.
    start_daemon();
    start_logind(config);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the children and the folder are
    // cleaned up here.
    stop_child(m_logind_pid);
    stop_child(m_daemon_pid);
    std::error_code ec;
    fs::remove_all(m_dir, ec);
    throw;
  }
  // Set last, so a failed start leaves the variable as it was.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
}

PrivateBus::~PrivateBus() {
  // Points the variable away before the daemon stops, so a late client finds no bus. The value
  // from before the constructor is not restored.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", dead_bus_address().c_str(), 1);
  stop_child(m_logind_pid);
  stop_child(m_daemon_pid);
  std::error_code ec;
  fs::remove_all(m_dir, ec);
}

void PrivateBus::start_daemon() {
  std::string socket = m_dir + "/system_bus_socket";
  // Checked here to give a clear message: 107 bytes still fit, 108 do not.
  if (socket.size() > kMaxSocketPath) {
    throw std::runtime_error("PrivateBus: socket path too long for a unix socket: " + socket);
  }
  std::string config_path = m_dir + "/bus.conf";
  {
    // The inner block closes the stream, so the configuration is written out before the daemon
    // reads it.
    std::ofstream conf(config_path);
    // The policy lets any user connect, own names and send, so neither fake-logind nor the tested
    // program needs a rule of its own.
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>system</type>\n"
            "  <listen>unix:path="
         << escape_xml(escape_address_value(socket))
         << "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow own=\"org.freedesktop.login1\"/>\n"
            "    <allow own=\"*\"/>\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow receive_sender=\"*\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
    if (!conf) throw std::runtime_error("PrivateBus: cannot write " + config_path);
  }
  std::string daemon = find_in_path("dbus-daemon");
  if (daemon.empty()) throw std::runtime_error("PrivateBus: dbus-daemon not found in PATH");

  // The daemon's complaints (a system bus tries to raise its descriptor
  // limit, which a test may not) go to a log, quoted if it fails to start.
  std::string log_path = m_dir + "/dbus-daemon.log";
  Pipe address_pipe;
  // The pipe becomes the child's descriptor 3, the number given to --print-address.
  m_daemon_pid = start_child({daemon, "--config-file=" + config_path, "--nofork", "--nosyslog", "--print-address=3"},
                             address_pipe.write_end, log_path);
  if (m_daemon_pid < 0) throw std::runtime_error(std::string("PrivateBus: fork: ") + std::strerror(errno));
  // With our copy of the write end closed, a daemon that dies early gives end-of-file at once
  // instead of a ten-second wait.
  address_pipe.close_write();
  m_address = read_line(address_pipe.read_end);
  if (m_address.empty()) {
    std::ifstream log(log_path);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    throw std::runtime_error("PrivateBus: dbus-daemon did not report its address: " + text);
  }
  // The tests will use the address the daemon reports, so that one is checked, not the path that
  // was asked for. The guid it appends is accepted.
  if (!is_private_bus_address(m_address)) {
    throw std::runtime_error("PrivateBus: dbus-daemon reported an unexpected address: " + m_address);
  }
}

void PrivateBus::start_logind(const FakeLogindConfig& config) {
  std::vector<std::string> args = {QUORIN_FAKE_LOGIND_PATH, "--address",       m_address,    "--record", m_record_path,
                                   "--can-reboot",          config.can_reboot, "--ready-fd", "3"};
  if (!config.watch_glob.empty()) {
    args.push_back("--watch-glob");
    args.push_back(config.watch_glob);
  }
  if (!config.reboot_error.empty()) {
    args.push_back("--reboot-error");
    args.push_back(config.reboot_error);
  }
  Pipe ready_pipe;
  m_logind_pid = start_child(args, ready_pipe.write_end);
  if (m_logind_pid < 0) throw std::runtime_error(std::string("PrivateBus: fork: ") + std::strerror(errno));
  ready_pipe.close_write();
  // fake-logind writes this line only once it owns its name, so a caller can use the login manager
  // as soon as this returns.
  if (read_line(ready_pipe.read_end) != "ready") {
    stop_child(m_logind_pid);
    // Forgets the reaped pid, so that the destructor does not signal a process that may since have
    // taken the same number.
    m_logind_pid = -1;
    throw std::runtime_error("PrivateBus: fake-logind did not come up");
  }
}

// The daemon, its address and the record file stay; fake-logind appends, so earlier records remain
// visible. If the new start throws, the bus is left without a login manager.
void PrivateBus::restart_logind(FakeLogindConfig config) {
  stop_logind();
  start_logind(config);
}

void PrivateBus::stop_logind() {
  stop_child(m_logind_pid);
  m_logind_pid = -1;
}

std::vector<std::string> PrivateBus::record_lines() const {
  std::vector<std::string> lines;
  // The file first appears with the first Reboot call; until then the result is empty.
  std::ifstream in(m_record_path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Reads "refused error=E interactive=1 uid=1000 folder_exists=0" as a kind followed by key=value
// words. Lines of the other kind are skipped, and so are unknown keys.
std::vector<RebootRecord> PrivateBus::parse_records(bool refused) const {
  std::vector<RebootRecord> records;
  for (const std::string& line : record_lines()) {
    std::stringstream words(line);
    std::string kind;
    words >> kind;
    if (kind != (refused ? "refused" : "reboot")) continue;
    RebootRecord record;
    std::string word;
    while (words >> word) {
      size_t eq = word.find('=');
      if (eq == std::string::npos) continue;
      std::string key = word.substr(0, eq), value = word.substr(eq + 1);
      if (key == "interactive") record.interactive = value == "1";
      else if (key == "uid") record.uid = static_cast<unsigned>(std::stoul(value));
      else if (key == "folder_exists") record.folder_exists = value == "1";
      else if (key == "error") record.refused_error = value;
    }
    records.push_back(record);
  }
  return records;
}

std::vector<RebootRecord> PrivateBus::reboots() const { return parse_records(false); }
std::vector<RebootRecord> PrivateBus::refused() const { return parse_records(true); }

}  // namespace quorin::test
