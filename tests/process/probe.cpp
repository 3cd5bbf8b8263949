// process_probe: a program for the process tests to start. It reports what it
// was given (arguments, working directory, descriptors, signal state) to the
// file named by PROBE_REPORT, optionally waits until the file PROBE_WAIT_FILE
// exists, then appends "done" and exits with PROBE_EXIT (default 0).
// Arguments are written with '\' and newline escaped, one per line.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace {

std::string escape(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\') out += "\\\\";
    else if (*p == '\n') out += "\\n";
    else out.push_back(*p);
  }
  return out;
}

void append(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::exit(97);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(97);
  close(fd);
}

std::string status_field(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string prefix = std::string(name) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) {
      size_t start = line.find_first_not_of(" \t", prefix.size());
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const char* report = std::getenv("PROBE_REPORT");
  if (!report) return 99;

  // Descriptors first, before this program opens anything of its own.
  std::string text;
  DIR* fds = opendir("/proc/self/fd");
  if (fds) {
    int own = dirfd(fds);
    while (struct dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      int fd = std::atoi(entry->d_name);
      if (fd != own) text += "fd " + std::to_string(fd) + "\n";
    }
    closedir(fds);
  }
  text += "pid " + std::to_string(getpid()) + "\n";
  char cwd[4096];
  text += std::string("cwd ") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  text += "argc " + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) text += "arg " + escape(argv[i]) + "\n";
  text += "sigblk " + status_field("SigBlk") + "\n";
  // Last line of the block: readers take the report as present once they see it.
  text += "sigign " + status_field("SigIgn") + "\n";
  append(report, text);

  if (const char* wait_file = std::getenv("PROBE_WAIT_FILE")) {
    // Bounded, so that a failing test cannot leave the probe behind forever.
    for (int i = 0; i < 60000 && access(wait_file, F_OK) != 0; ++i) {
      struct timespec pause = {0, 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  append(report, "done\n");
  const char* code = std::getenv("PROBE_EXIT");
  return code ? std::atoi(code) : 0;
}
