/*
 * Runs one child process and measures it. run() makes the FIFOs and opens their read ends, spawns
 * the child with its own descriptors, signal state and environment, then polls the FIFOs together
 * with a pidfd until the child ends. Along the way drain() turns FIFO bytes into mark times and
 * sample() turns /proc readings into peaks, all gathered in one Outcome. Its status holds an errno
 * while started is false and a wait status afterwards, so started has to be looked at first. The
 * other functions prepare a child's surroundings or sum up results.
 */
#include "launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace bench {
namespace {

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Kept at the same index as its Mark. An fd of -1 means the FIFO is closed, which takes it out of
// the poll set.
struct Reader {
  int fd = -1;
  std::string pending;  // an incomplete last line
  bool found = false;
};

// Reads what the FIFO holds now; the first whole line with the prefix is
// timed at this read. A writer that has gone (end of file) closes the reader,
// or poll would report it again and again.
void drain(Reader& reader, const Mark& mark, double started, std::optional<double>& mark_ms) {
  char buffer[16384];
  for (;;) {
    ssize_t n = read(reader.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // EAGAIN: nothing more for now
    if (n == 0) {
      close(reader.fd);
      reader.fd = -1;
      return;
    }
    // Taken once per read and before parsing, so lines that arrive together share one time.
    const double seen = now_ms();
    reader.pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    // A line may be split over reads: with the prefix "open dialog ", a first read of "open dia"
    // matches nothing, and the mark gets the time of the later read that brings the newline.
    for (size_t end; (end = reader.pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (!reader.found && reader.pending.compare(start, mark.prefix.size(), mark.prefix) == 0) {
        reader.found = true;
        mark_ms = seen - started;
      }
    }
    // Keeps the unfinished tail for the next read; start is still 0 when no newline came.
    reader.pending.erase(0, start);
  }
}

// strtol skips the padding after the name and stops at the unit. A missing field gives 0, which
// cannot raise a running maximum.
long status_field_kb(const char* text, const char* name) {
  const char* at = strstr(text, name);
  return at ? strtol(at + strlen(name), nullptr, 10) : 0;
}

void sample(int status_fd, Memory& memory) {
  char text[4096];
  // Reading from offset 0 each time gets fresh text through the one open descriptor; a byte is
  // left for the terminator.
  ssize_t n = pread(status_fd, text, sizeof text - 1, 0);
  if (n <= 0) return;
  text[n] = '\0';
  // A zombie's status has no memory lines; only a live sample counts.
  if (!strstr(text, "VmHWM:")) return;
  memory.peak_rss_anon_kb = std::max(memory.peak_rss_anon_kb, status_field_kb(text, "RssAnon:"));
  memory.peak_rss_file_kb = std::max(memory.peak_rss_file_kb, status_field_kb(text, "RssFile:"));
  memory.vm_hwm_kb = std::max(memory.vm_hwm_kb, status_field_kb(text, "VmHWM:"));
  ++memory.samples;
}

}  // namespace

Outcome run(const Launch& launch) {
  Outcome outcome;
  outcome.mark_ms.resize(launch.marks.size());
  std::vector<Reader> readers(launch.marks.size());
  for (size_t i = 0; i < launch.marks.size(); ++i) {
    const std::string& fifo = launch.marks[i].fifo;
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) {
      outcome.status = errno;
      return outcome;
    }
    // With O_NONBLOCK this open returns although no writer exists yet. Close-on-exec keeps the
    // read end out of the child.
    readers[i].fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string err = launch.stderr_path.empty() ? "/dev/null" : launch.stderr_path;
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no signal blocked and default handling, whatever this process has set or
  // inherited.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv, envp;
  // The pointers refer into the strings of launch, which must stay unchanged until the spawn
  // returns.
  for (const std::string& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : launch.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const double started = now_ms();
  // glibc spawns with CLONE_VFORK: this returns once the child has exec'd.
  int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    outcome.status = spawned;
    for (size_t i = 0; i < readers.size(); ++i) {
      if (readers[i].fd >= 0) close(readers[i].fd);
      unlink(launch.marks[i].fifo.c_str());
    }
    return outcome;
  }
  outcome.started = true;

  // A pidfd becomes readable when the process ends, so one poll can wait for both the exit and
  // FIFO data.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int status_fd = -1;
  if (launch.sample_memory) {
    status_fd = open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
  }

  // Without a pidfd (a kernel before 5.3) the exit is seen by waiting, and
  // marks are read only afterwards, timed at that late read.
  bool exited = pidfd < 0;
  if (exited) {
    while (wait4(pid, &outcome.status, 0, &outcome.usage) < 0 && errno == EINTR) {
    }
    outcome.exit_ms = now_ms() - started;
  }
  while (!exited) {
    // Rebuilt on each turn because drain() may have closed a reader. An entry's place in which
    // gives its reader's index; the pidfd goes last.
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t i = 0; i < readers.size(); ++i) {
      if (readers[i].fd < 0) continue;
      fds.push_back({readers[i].fd, POLLIN, 0});
      which.push_back(i);
    }
    fds.push_back({pidfd, POLLIN, 0});
    if (status_fd >= 0) sample(status_fd, outcome.memory);
    // While sampling, the zero timeout keeps the loop spinning to catch short peaks; otherwise
    // poll sleeps until there is an event.
    int ready = poll(fds.data(), fds.size(), status_fd >= 0 ? 0 : -1);
    if (ready < 0 && errno != EINTR) break;
    for (size_t k = 0; k < which.size(); ++k) {
      if (fds[k].revents) drain(readers[which[k]], launch.marks[which[k]], started, outcome.mark_ms[which[k]]);
    }
    if (fds.back().revents) {
      outcome.exit_ms = now_ms() - started;
      exited = true;
    }
  }
  // A line written just before the exit may not have been read yet.
  for (size_t i = 0; i < readers.size(); ++i) {
    if (readers[i].fd >= 0) drain(readers[i], launch.marks[i], started, outcome.mark_ms[i]);
  }

  if (pidfd >= 0) {
    // The pidfd only tells that the child has ended; this reaps it and fetches its status and
    // resource usage.
    while (wait4(pid, &outcome.status, 0, &outcome.usage) < 0 && errno == EINTR) {
    }
    close(pidfd);
  }
  if (status_fd >= 0) close(status_fd);
  for (size_t i = 0; i < readers.size(); ++i) {
    if (readers[i].fd >= 0) close(readers[i].fd);
    unlink(launch.marks[i].fifo.c_str());
  }
  return outcome;
}

std::vector<std::string> base_environment(const std::string& tmpdir, const std::string& runtime_dir) {
  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "LC_ALL=C",
      "TMPDIR=" + tmpdir,
      "XDG_RUNTIME_DIR=" + runtime_dir,
      // Nothing here restarts, but no child may ever reach the real bus.
      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/proc/nonexistent-bus",
  };
  if (const char* home = getenv("HOME")) env.push_back(std::string("HOME=") + home);
  return env;
}

bool is_empty_dir(const std::string& dir, std::string* why) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    if (why) *why = dir + ": " + strerror(errno);
    return false;
  }
  std::string found;
  while (dirent* e = readdir(d)) {
    // One entry besides the dot names is enough to decide, and its name goes into the reason.
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  if (!found.empty() && why) *why = dir + " still holds " + found;
  return found.empty();
}

void remove_tree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Takes a copy to sort, leaving the caller's order alone. An even count averages the middle two:
// 1, 2, 3, 10 gives 2.5. No values give 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string describe_status(const Outcome& o) {
  if (!o.started) return std::string("could not start: ") + std::strerror(o.status);
  if (WIFEXITED(o.status)) return "exit " + std::to_string(WEXITSTATUS(o.status));
  if (WIFSIGNALED(o.status)) return "signal " + std::to_string(WTERMSIG(o.status));
  return "status " + std::to_string(o.status);
}

bool exited_zero(const Outcome& o) { return o.started && WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0; }

}  // namespace bench
