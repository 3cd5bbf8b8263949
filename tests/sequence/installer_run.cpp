/*
 * Gives the tests a sandbox in which an installer is made and then run as a child process. Pack
 * has quorin-pack make the installer, while Bind and Build write one from resources directly; the
 * path they return goes to Run. Run points the child at the sandbox's temporary directory, script,
 * log paths and bus through environment variables, waits for it to end, and then gathers the files
 * it left into a RunResult. Count, SetupValue and BoxesShown search those gathered lines. A serial
 * number shared by the whole sandbox keeps the output names apart, so one sandbox can serve
 * several runs.
 */
#include "installer_run.h"

#include "payload/table.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "child.h"
#include "files.h"
#include "project_dirs.h"

namespace fs = std::filesystem;

namespace sequence {

fs::path FixtureSetup() { return quorin::test::test_programs_dir() / "fixture-setup"; }

// A file that cannot be opened gives an empty list, not an error, so a run that wrote no
// transcript or setup log looks the same as one that left it empty.
static std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts lines, not occurrences: a line that holds the fragment twice adds 1. An empty fragment
// matches every line.
size_t RunResult::Count(const std::string& fragment) const {
  size_t n = 0;
  for (auto& line : transcript) n += line.find(fragment) != std::string::npos;
  return n;
}

// The first matching line wins. The key must start the line and be followed by "=", so "DIR" does
// not match "DIRS=1". A line "DIR=" gives an empty string, which the "<absent>" result keeps apart
// from a key that was never logged.
std::string RunResult::SetupValue(const std::string& key) const {
  for (auto& line : setupLog)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<absent>";
}

InstallerSandbox::InstallerSandbox(const std::string& tempName) {
  m_temp = m_dir / tempName;
  fs::create_directories(m_temp);
  quorin::test::FakeLogindConfig config;
  config.can_reboot = "yes";
  // The glob lies under the directory that Run passes as TMPDIR, so m_temp has to be set before
  // the bus is configured.
  config.watch_glob = (m_temp / "KVW*.TMP").string();
  m_bus = std::make_unique<quorin::test::PrivateBus>(m_dir.string(), config);
  quorin::test::require_private_system_bus();
}

// The bus goes while its directory still exists; m_root, which owns that directory, is destroyed
// after this body.
InstallerSandbox::~InstallerSandbox() { m_bus.reset(); }

fs::path InstallerSandbox::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::path path = m_dir / "files" / name;
  // Creating the parent lets `name` contain subfolders, such as "sub/A.TXT". Writing the same name
  // again targets the same path.
  fs::create_directories(path.parent_path());
  quorin::test::write_bytes(path, bytes);
  return path;
}

// Runs in a new session: the installer must not find this terminal.
static quorin::test::ChildResult RunCommand(const std::vector<std::string>& args, const quorin::test::Environment& env,
                                            std::chrono::seconds timeout,
                                            const std::function<void(pid_t)>& whileRunning = {}) {
  quorin::test::ChildOptions options;
  options.env = quorin::test::environment_with(env);
  options.new_session = true;
  options.timeout = timeout;
  options.on_start = whileRunning;
  quorin::test::ChildResult result = quorin::test::run_child(args, options);
  // A timeout throws, so callers never see a half-finished run. A failing exit code is passed back
  // instead: Pack turns it into an exception, while Run records it for the test to judge.
  if (result.timed_out)
    throw std::runtime_error(args[0] + " did not end within " + std::to_string(timeout.count()) + " s");
  return result;
}

fs::path InstallerSandbox::Pack(const std::vector<std::string>& entryArgs, const std::string& title) {
  // The counter is raised before use and shared with Build and Run: a first Pack followed by a Run
  // gives installer-1 and script-2.
  fs::path out = m_dir / ("installer-" + std::to_string(++m_serial));
  std::vector<std::string> args = {(quorin::test::build_dir() / "bin" / "quorin-pack").string(),
                                   "create",
                                   "-o",
                                   out.string(),
                                   "--title",
                                   title,
                                   "--stub",
                                   (quorin::test::build_dir() / "bin" / "quorin-extractor-scripted").string()};
  args.insert(args.end(), entryArgs.begin(), entryArgs.end());
  const quorin::test::ChildResult packed = RunCommand(args, {}, std::chrono::seconds(60));
  if (packed.exit_code() != 0) throw std::runtime_error("quorin-pack failed: " + packed.err);
  return out;
}

fs::path InstallerSandbox::Bind(const std::map<std::string, std::vector<uint8_t>>& payload, const std::string& stub) {
  return Build(quorin::test::installer_from_resources(payload), stub);
}

fs::path InstallerSandbox::Build(const quorin::test::InstallerBuilder& installer, const std::string& stub) {
  return installer.write(m_dir / ("bound-" + std::to_string(++m_serial)), quorin::test::build_dir() / "bin" / stub);
}

RunResult InstallerSandbox::Run(const fs::path& installer, const std::string& script,
                                const std::map<std::string, std::string>& env,
                                const std::function<void(pid_t)>& whileRunning) {
  // Taken once, so the script, transcript and log of one run carry the same number.
  int serial = ++m_serial;
  fs::path scriptPath = m_dir / ("script-" + std::to_string(serial));
  fs::path transcriptPath = m_dir / ("transcript-" + std::to_string(serial));
  fs::path logPath = m_dir / ("setup-log-" + std::to_string(serial));
  quorin::test::write_text(scriptPath, script);

  quorin::test::Environment overrides = {{"TMPDIR", m_temp.string()},
                                         {"QUORIN_SCRIPT", scriptPath.string()},
                                         {"QUORIN_TRANSCRIPT", transcriptPath.string()},
                                         {"QUORIN_FIXTURE_LOG", logPath.string()},
                                         {"DBUS_SYSTEM_BUS_ADDRESS", m_bus->address()}};
  // The caller's values come last and replace the defaults above. Run still reads transcriptPath
  // and logPath, so overriding QUORIN_TRANSCRIPT or QUORIN_FIXTURE_LOG does not change where the
  // result is read from.
  for (auto& [k, v] : env) overrides[k] = v;

  const quorin::test::ChildResult run =
      RunCommand({installer.string(), "ignored", "--arguments"}, overrides, std::chrono::seconds(120), whileRunning);
  RunResult result;
  // Follows the shell's convention: an exit with 3 gives 3, and death by signal 9 gives 128 + 9 =
  // 137.
  result.exitCode = WIFEXITED(run.wait_status) ? WEXITSTATUS(run.wait_status) : 128 + WTERMSIG(run.wait_status);
  result.transcript = ReadLines(transcriptPath);
  result.setupLog = ReadLines(logPath);
  result.reboots = m_bus->reboots();
  result.stderrText = run.err;
  return result;
}

// Rows are encoded in the given order and without any check here, so a test can describe offsets
// and sizes that do not fit its payload.
std::vector<uint8_t> FileInfo(const std::vector<Row>& rows) {
  std::vector<payload::Row> encoded;
  for (const Row& row : rows) encoded.push_back(payload::make_row(row.name, row.offset, row.size, row.flags));
  return payload::encode_table(encoded);
}

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// The closing quote is part of the search, so a box that shows longer text starting with `text` is
// not counted.
size_t BoxesShown(const RunResult& run, const std::string& text) {
  size_t n = 0;
  for (auto& line : run.transcript)
    n += line.rfind("open box ", 0) == 0 && line.find("text=\"" + text + "\"") != std::string::npos;
  return n;
}

fs::path StandardInstaller(InstallerSandbox& box, const std::vector<std::string>& extra) {
  fs::path readme = box.WriteFile("README.TXT", Text("Please read me.\r\n"));
  fs::path doc = box.WriteFile("DOC.TXT", Text("document text"));
  std::vector<std::string> args = {"--readme", readme.string(), "--store", doc.string(),
                                   "--name",   "SETUP.EXE",     "--setup", FixtureSetup().string()};
  // The extra arguments follow the standard entries, so the usual three stay first in the packer's
  // argument list.
  args.insert(args.end(), extra.begin(), extra.end());
  return box.Pack(args);
}

}  // namespace sequence
