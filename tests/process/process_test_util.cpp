#include "process_test_util.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace process_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  if (base && *base) m_saved_tmpdir = base;
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/process_tests.XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
  setenv("TMPDIR", m_path.c_str(), 1);
}

TempDir::~TempDir() {
  if (m_saved_tmpdir) setenv("TMPDIR", m_saved_tmpdir->c_str(), 1);
  else unsetenv("TMPDIR");
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
  if (const char* old = std::getenv(name)) m_saved = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (m_saved) setenv(m_name.c_str(), m_saved->c_str(), 1);
  else unsetenv(m_name.c_str());
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

mode_t file_mode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string probe_program() { return QUORIN_PROCESS_PROBE; }

std::string install_probe(const std::string& path, mode_t mode) {
  write_file(path, read_file(probe_program()), mode);
  return path;
}

namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out.push_back(text[i] == 'n' ? '\n' : text[i]);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

ProbeReport read_report(const std::string& path) {
  ProbeReport report;
  std::ifstream in(path);
  if (!in) return report;
  report.present = true;
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "pid") report.pid = std::stoi(value);
    else if (key == "cwd") report.cwd = value;
    else if (key == "arg") report.args.push_back(unescape(value));
    else if (key == "fd") report.fds.push_back(std::stoi(value));
    else if (key == "sigblk") report.sigblk = value;
    else if (key == "sigign") report.sigign = value;
    else if (key == "done") report.done = true;
  }
  return report;
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 30000; ++i) {
    if (condition()) return true;
    struct timespec pause = {0, 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return condition();
}

Launch launch(const char* file, const char* parameters, const char* directory, ULONG mask, const char* verb) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = mask;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = SW_SHOW;
  Launch result;
  SetLastError(0xDEADBEEF);
  result.ok = ShellExecuteExA(&info);
  result.error = GetLastError();
  result.process = info.hProcess;
  result.inst_app = info.hInstApp;
  return result;
}

std::set<pid_t> child_pids() {
  // Every thread keeps its own list; a zombie stays on it until reaped.
  std::set<pid_t> pids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t pid;
    while (children >> pid) pids.insert(pid);
  }
  return pids;
}

std::set<pid_t> new_children(const std::set<pid_t>& before) {
  std::set<pid_t> added;
  for (pid_t pid : child_pids()) {
    if (!before.count(pid)) added.insert(pid);
  }
  return added;
}

}  // namespace process_test
