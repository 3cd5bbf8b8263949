/*
 * Parses what the probe program reports about itself, starts programs through ShellExecuteExA and
 * lists this process's children from /proc. A test typically copies the probe into its own folder,
 * launches the copy, waits, then reads the report. Reading may be repeated while the probe still
 * runs, because parsing starts from an empty report and marks how much has arrived. The child
 * helpers work as a pair: a snapshot before the launch, the difference after it.
 */
#include "process_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace process_test {

namespace fs = std::filesystem;

mode_t file_mode(const std::string& path) {
  struct stat st;
  // A failed stat gives 0, the same value as a file with no permission bits set.
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string probe_program() { return QUORIN_PROCESS_PROBE; }

std::string install_probe(const std::string& path, mode_t mode) {
  write_text(path, read_text(probe_program()), mode);
  return path;
}

namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept. Otherwise backslash-n becomes
    // a line break and two backslashes become one.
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
  // The probe may be writing while this reads: only whole lines count, and the
  // report is present once its first block is whole (sigign is its last line).
  std::string text = read_text(path);
  const size_t last_newline = text.rfind('\n');
  // With no newline yet the whole text goes, so a half-written number never reaches std::stoi.
  text.erase(last_newline == std::string::npos ? 0 : last_newline + 1);
  std::istringstream in(text);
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
    else if (key == "sigign") {
      report.sigign = value;
      report.present = true;
    } else if (key == "done") report.done = true;
  }
  return report;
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
  // A marker value: a test that then sees ERROR_SUCCESS knows the call itself set the last error.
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
