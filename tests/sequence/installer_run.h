// Builds installers on the scripted stub and runs them in a child process,
// with a private temporary directory and a private system bus, collecting
// what the run left: its exit code, the transcript of dialogs and boxes, the
// fixture setup program's log and the reboot requests.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "installer_builder.h"
#include "private_bus.h"
#include "temp_dir.h"

namespace sequence {

// The stub's message boxes the tests look for.
inline constexpr char kMissing[] =
    "Could not find the installation files. You may have an invalid installation. Please download the "
    "software again. Thankyou";
inline constexpr char kExtractFailed[] = "Failed to install temporary files. Installation will stop";
inline constexpr char kLaunchFailed[] = "Failed to install application";

std::filesystem::path FixtureSetup();
std::vector<uint8_t> Text(const std::string& s);

struct RunResult {
  int exitCode = -1;
  std::vector<std::string> transcript;
  std::vector<std::string> setupLog;
  std::vector<quorin::test::RebootRecord> reboots;
  std::string stderrText;

  size_t Count(const std::string& fragment) const;       // transcript lines containing it
  std::string SetupValue(const std::string& key) const;  // "key=value" in the setup log
};
// How many message boxes with exactly `text` the run opened.
size_t BoxesShown(const RunResult& run, const std::string& text);

class InstallerSandbox {
 public:
  // `tempName` lets a test put a space into the temporary directory's path.
  explicit InstallerSandbox(const std::string& tempName = "tmp");
  ~InstallerSandbox();

  // quorin-pack create on the scripted stub; arguments after --title.
  std::filesystem::path Pack(const std::vector<std::string>& entryArgs,
                             const std::string& title = "Quorin Test Self Extractor");
  // An installer whose resources are given directly (for payloads the packer refuses).
  // `stub` names the stub under <build>/bin (the scripted one by default).
  std::filesystem::path Bind(const std::map<std::string, std::vector<uint8_t>>& payload,
                             const std::string& stub = "quorin-extractor-scripted");
  // `installer` on the scripted stub, or on `stub`.
  std::filesystem::path Build(const quorin::test::InstallerBuilder& installer,
                              const std::string& stub = "quorin-extractor-scripted");

  // `whileRunning`, when given, is called with the installer's pid right
  // after it has been started, before the run is waited for.
  RunResult Run(const std::filesystem::path& installer, const std::string& script,
                const std::map<std::string, std::string>& env = {},
                const std::function<void(pid_t)>& whileRunning = {});

  const std::filesystem::path& dir() const { return m_dir; }
  const std::filesystem::path& temp() const { return m_temp; }
  std::filesystem::path WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);
  quorin::test::PrivateBus& bus() { return *m_bus; }

 private:
  quorin::test::TempDir m_root{"quorin-seq"};  // first in, last out: it holds everything below
  std::filesystem::path m_dir = m_root.path(), m_temp;
  std::unique_ptr<quorin::test::PrivateBus> m_bus;
  int m_serial = 0;
};

// FILEINFO bytes for rows given by hand.
struct Row {
  std::string name;
  uint32_t offset, size, flags;
};
std::vector<uint8_t> FileInfo(const std::vector<Row>& rows);

// The usual payload: a read-me, a stored document and the fixture setup
// program, then `extra` packer arguments.
std::filesystem::path StandardInstaller(InstallerSandbox& box, const std::vector<std::string>& extra = {});

}  // namespace sequence
