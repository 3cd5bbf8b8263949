// What one end-to-end test runs in: a private folder holding a temporary
// directory and a home for the installer, a private system bus with
// fake-logind, the installers the test builds, and the tmux pane they run in.
// The folder and everything in it go with the object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "installer_builder.h"
#include "private_bus.h"
#include "project_dirs.h"
#include "screen_text.h"
#include "temp_dir.h"
#include "tmux_pane.h"

namespace e2e {

using namespace std::chrono_literals;
using quorin::test::build_dir;
using quorin::test::bytes_of;
using quorin::test::Env;
using quorin::test::read_text;
using quorin::test::source_dir;
using quorin::test::TmuxPane;
using quorin::test::wait_until;

std::filesystem::path fixture_setup();
std::filesystem::path demo_installer();

// The texts of the failure boxes, as the user reads them.
inline constexpr const char* kMissingPayload =
    "Could not find the installation files. You may have an invalid installation. Please download the software "
    "again. Thankyou";
inline constexpr const char* kExtractionFailed = "Failed to install temporary files. Installation will stop";
inline constexpr const char* kNoSetupEntry = "An error occured in installing the application";
inline constexpr const char* kLaunchFailed = "Failed to install application";
inline constexpr const char* kNoReadme = "No read me file exists";

// FILEINFO rows given by hand, for payloads the packer would not write.
struct Row {
  std::string name;
  uint32_t offset, size, flags;
};
std::vector<uint8_t> file_info(const std::vector<Row>& rows);

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& dir() const { return m_dir; }
  const std::filesystem::path& temp() const { return m_temp; }  // the installer's TMPDIR
  const std::filesystem::path& home() const { return m_home; }
  std::filesystem::path setup_log_path() const { return m_dir / "setup.log"; }
  quorin::test::PrivateBus& bus() { return *m_bus; }

  std::filesystem::path write_file(const std::string& name, const std::vector<uint8_t>& bytes);
  // The fixture setup program without its debug sections (its symbols stay):
  // a tenth of the size, so packing it costs little even in a sanitized build.
  std::filesystem::path setup_program();
  // quorin-pack create on the terminal stub; `entries` come after --title.
  std::filesystem::path pack(const std::vector<std::string>& entries, const std::string& title = "Quorin E2E Setup");
  // The terminal stub with its payload resources replaced by `payload`
  // (a resource left out is missing).
  std::filesystem::path bind(const std::map<std::string, std::vector<uint8_t>>& payload);
  // `installer` on the terminal stub.
  std::filesystem::path build(const quorin::test::InstallerBuilder& installer);

  // The environment an installer runs with: nothing of the test's own.
  Env installer_env(const Env& extra = {}) const;
  // Starts `installer` in a new pane of w x h (one pane at a time), with `args`.
  TmuxPane& run(const std::filesystem::path& installer, int width = 80, int height = 24, const Env& extra = {},
                const std::vector<std::string>& args = {});
  TmuxPane& pane() { return *m_pane; }

  std::vector<std::string> setup_log() const;
  std::string setup_value(const std::string& key) const;  // "<absent>" when not logged
  // Names in the temporary directory (what the run left there).
  std::vector<std::string> left_in_temp() const;

 private:
  quorin::test::TempDir m_root{"quorin-e2e"};  // first in, last out: it holds everything below
  std::filesystem::path m_dir = m_root.path(), m_temp, m_home;
  std::unique_ptr<quorin::test::PrivateBus> m_bus;
  std::unique_ptr<TmuxPane> m_pane;
  std::filesystem::path m_setup_program;
  int m_serial = 0;
};

// Waits for the read-me dialog to be drawn whole (frame, box and both
// buttons); the screen as it was then.
ScreenText wait_for_dialog(const TmuxPane& pane);
// Waits for the message box captioned `caption` to show `text`.
ScreenText wait_for_box(const TmuxPane& pane, const std::string& text, const std::string& caption = "Setup");
void click_button(const TmuxPane& pane, const ScreenText& screen, const std::string& label);
// Waits for the installer to end; expects exit status 0 and nothing left in
// the temporary directory.
void expect_ended_cleanly(Sandbox& box, const std::string& what = "");

}  // namespace e2e
