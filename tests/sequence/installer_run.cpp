#include "installer_run.h"

#include "payload/table.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace sequence {

fs::path BuildDir() {
  const char* dir = std::getenv("QUORIN_BUILD_DIR");
  return dir ? dir : QUORIN_TEST_BUILD_DIR;
}

fs::path FixtureSetup() { return BuildDir() / "tests" / "fixture-setup"; }

static std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t RunResult::Count(const std::string& fragment) const {
  size_t n = 0;
  for (auto& line : transcript) n += line.find(fragment) != std::string::npos;
  return n;
}

std::string RunResult::SetupValue(const std::string& key) const {
  for (auto& line : setupLog)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<absent>";
}

InstallerSandbox::InstallerSandbox(const std::string& tempName) {
  std::string pattern = (fs::temp_directory_path() / "quorin-seq-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_dir = pattern;
  m_temp = m_dir / tempName;
  fs::create_directories(m_temp);
  quorin::test::FakeLogindConfig config;
  config.can_reboot = "yes";
  config.watch_glob = (m_temp / "KVW*.TMP").string();
  m_bus = std::make_unique<quorin::test::PrivateBus>(m_dir.string(), config);
  quorin::test::require_private_system_bus();
}

InstallerSandbox::~InstallerSandbox() {
  m_bus.reset();
  std::error_code ec;
  fs::remove_all(m_dir, ec);
}

fs::path InstallerSandbox::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::path path = m_dir / "files" / name;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), bytes.size());
  return path;
}

static int RunCommand(std::vector<std::string> args, const std::vector<std::string>& envOverrides,
                      const fs::path& stderrPath, int timeoutSeconds,
                      const std::function<void(pid_t)>& whileRunning = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (auto& o : envOverrides)
      if (entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1)) overridden = true;
    if (!overridden) envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), envOverrides.begin(), envOverrides.end());
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Run in a new session: the installer must not find this terminal.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + strerror(rc));
  if (whileRunning) whileRunning(pid);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      throw std::runtime_error(args[0] + " did not end within " + std::to_string(timeoutSeconds) + " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

fs::path InstallerSandbox::Pack(const std::vector<std::string>& entryArgs, const std::string& title) {
  fs::path out = m_dir / ("installer-" + std::to_string(++m_serial));
  std::vector<std::string> args = {(BuildDir() / "bin" / "quorin-pack").string(), "create", "-o", out.string(),
                                   "--title", title, "--stub", (BuildDir() / "bin" / "quorin-extractor-scripted").string()};
  args.insert(args.end(), entryArgs.begin(), entryArgs.end());
  fs::path err = m_dir / "pack.err";
  if (RunCommand(args, {}, err, 60) != 0) {
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    throw std::runtime_error("quorin-pack failed: " + text.str());
  }
  return out;
}

fs::path InstallerSandbox::Bind(const std::map<std::string, std::vector<uint8_t>>& payload, const std::string& stub) {
  quorin::test::InstallerBuilder installer;
  using quorin::test::PayloadResource;
  const auto part = [&](const char* type, PayloadResource which, auto set) {
    auto it = payload.find(type);
    if (it == payload.end()) {
      installer.without(which);
    } else {
      (installer.*set)(it->second);
    }
  };
  part("FILEINFO", PayloadResource::FileInfo, &quorin::test::InstallerBuilder::raw_fileinfo);
  part("FILEDATA", PayloadResource::FileData, &quorin::test::InstallerBuilder::raw_filedata);
  part("TITLE", PayloadResource::Title, &quorin::test::InstallerBuilder::raw_title);
  return Build(installer, stub);
}

fs::path InstallerSandbox::Build(const quorin::test::InstallerBuilder& installer, const std::string& stub) {
  return installer.write(m_dir / ("bound-" + std::to_string(++m_serial)), BuildDir() / "bin" / stub);
}

RunResult InstallerSandbox::Run(const fs::path& installer, const std::string& script,
                                const std::map<std::string, std::string>& env,
                                const std::function<void(pid_t)>& whileRunning) {
  int serial = ++m_serial;
  fs::path scriptPath = m_dir / ("script-" + std::to_string(serial));
  fs::path transcriptPath = m_dir / ("transcript-" + std::to_string(serial));
  fs::path logPath = m_dir / ("setup-log-" + std::to_string(serial));
  fs::path errPath = m_dir / ("stderr-" + std::to_string(serial));
  std::ofstream(scriptPath) << script;

  std::vector<std::string> overrides = {
      "TMPDIR=" + m_temp.string(), "QUORIN_SCRIPT=" + scriptPath.string(),
      "QUORIN_TRANSCRIPT=" + transcriptPath.string(), "QUORIN_FIXTURE_LOG=" + logPath.string(),
      "DBUS_SYSTEM_BUS_ADDRESS=" + m_bus->address()};
  for (auto& [k, v] : env) overrides.push_back(k + "=" + v);

  RunResult result;
  result.exitCode =
      RunCommand({installer.string(), "ignored", "--arguments"}, overrides, errPath, 120, whileRunning);
  result.transcript = ReadLines(transcriptPath);
  result.setupLog = ReadLines(logPath);
  result.reboots = m_bus->reboots();
  std::ifstream in(errPath);
  std::stringstream text;
  text << in.rdbuf();
  result.stderrText = text.str();
  return result;
}

std::vector<uint8_t> FileInfo(const std::vector<Row>& rows) {
  std::vector<payload::Row> encoded;
  for (const Row& row : rows) encoded.push_back(payload::make_row(row.name, row.offset, row.size, row.flags));
  return payload::encode_table(encoded);
}

}  // namespace sequence
