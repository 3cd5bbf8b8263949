#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "payload/table.h"

namespace fs = std::filesystem;

namespace e2e {

fs::path fixture_setup() { return build_dir() / "tests" / "fixture-setup"; }
fs::path demo_installer() { return build_dir() / "bin" / "quorin-extractor"; }

std::vector<uint8_t> file_info(const std::vector<Row>& rows) {
  std::vector<payload::Row> encoded;
  for (const Row& row : rows) encoded.push_back(payload::make_row(row.name, row.offset, row.size, row.flags));
  return payload::encode_table(encoded);
}

// The order matters: the directories exist before anything runs in them, and m_temp must be set
// before the glob built from it goes to the fake logind.
Sandbox::Sandbox() {
  m_temp = m_dir / "tmp";
  m_home = m_dir / "home";
  fs::create_directories(m_temp);
  fs::create_directories(m_home);
  quorin::test::FakeLogindConfig config;
  config.can_reboot = "yes";
  config.watch_glob = (m_temp / "KVW*.TMP").string();
  m_bus = std::make_unique<quorin::test::PrivateBus>(m_dir.string(), config);
  quorin::test::require_private_system_bus();
}

// The pane goes before the bus its installer was given, and both before m_root, which is destroyed
// after this body.
Sandbox::~Sandbox() {
  m_pane.reset();
  m_bus.reset();
}

// A name may hold subfolders, since the parent path is created first. The stream is a temporary,
// closed at the end of its statement, so the file can be used as soon as the path is returned.
fs::path Sandbox::write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::path path = m_dir / "files" / name;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// Stripping happens once per sandbox and later calls return the remembered path. If strip exits
// with an error, the unstripped build is used, so a test still has a program to pack.
fs::path Sandbox::setup_program() {
  if (!m_setup_program.empty()) return m_setup_program;
  fs::path small = m_dir / "files" / "fixture-setup";
  fs::create_directories(small.parent_path());
  const bool stripped =
      quorin::test::run_child({"strip", "--strip-debug", "-o", small.string(), fixture_setup().string()}).exit_code() ==
      0;
  m_setup_program = stripped ? small : fixture_setup();
  return m_setup_program;
}

// Each call writes a new file, so earlier installers stay usable. A packer that exits non-zero
// throws with its error output, and no path is returned.
fs::path Sandbox::pack(const std::vector<std::string>& entries, const std::string& title) {
  fs::path out = m_dir / ("installer-" + std::to_string(++m_serial));
  std::vector<std::string> args = {(build_dir() / "bin" / "quorin-pack").string(),
                                   "create",
                                   "-o",
                                   out.string(),
                                   "--title",
                                   title,
                                   "--stub",
                                   demo_installer().string()};
  args.insert(args.end(), entries.begin(), entries.end());
  const quorin::test::ChildResult packed = quorin::test::run_child(args);
  if (packed.exit_code() != 0)
    throw std::runtime_error("quorin-pack create failed: " + out.string() + "\n" + packed.err);
  return out;
}

fs::path Sandbox::bind(const std::map<std::string, std::vector<uint8_t>>& payload) {
  return build(quorin::test::installer_from_resources(payload));
}

fs::path Sandbox::build(const quorin::test::InstallerBuilder& installer) {
  return installer.write(m_dir / ("bound-" + std::to_string(++m_serial)), demo_installer());
}

// Later entries win: the defaults first, then the sanitizer options that are set, then `extra`.
Env Sandbox::installer_env(const Env& extra) const {
  Env env = {{"PATH", "/usr/bin:/bin"},
             {"HOME", m_home.string()},
             {"TMPDIR", m_temp.string()},
             {"LANG", "C.UTF-8"},
             {"LC_ALL", "C.UTF-8"},
             {"DBUS_SYSTEM_BUS_ADDRESS", m_bus->address()},
             {"QUORIN_FIXTURE_LOG", setup_log_path().string()}};
  // A sanitized build is run with the options its runner chose.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env[name] = value;
  for (const auto& [name, value] : extra) env[name] = value;
  // Checked after `extra` is merged, because that is where a test could replace the bus address.
  if (!quorin::test::is_private_bus_address(env["DBUS_SYSTEM_BUS_ADDRESS"]))
    throw std::logic_error("an installer must never see the machine's system bus");
  return env;
}

TmuxPane& Sandbox::run(const fs::path& installer, int width, int height, const Env& extra,
                       const std::vector<std::string>& args) {
  m_pane.reset();
  m_pane = std::make_unique<TmuxPane>(m_dir / ("pane-" + std::to_string(++m_serial)), width, height);
  std::vector<std::string> argv = {installer.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  m_pane->start(argv, installer_env(extra));
  return *m_pane;
}

// A log that was not written reads as no lines.
std::vector<std::string> Sandbox::setup_log() const {
  std::vector<std::string> lines;
  std::ifstream in(setup_log_path());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first matching line wins, and the \"=\" is part of the match: key \"arg\" takes \"x\" from
// \"arg=x\" but skips \"args=x\". An empty value comes back as \"\", distinct from an absent key.
std::string Sandbox::setup_value(const std::string& key) const {
  for (const std::string& line : setup_log())
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<absent>";
}

// The installer may be deleting while this looks; a walk that something
// vanished under is walked again, so a half walk never reads as "empty".
std::vector<std::string> Sandbox::left_in_temp() const {
  for (int walk = 0; walk < 100; ++walk) {
    std::vector<std::string> names;
    std::error_code ec;
    // A failed increment moves `it` to the end, so `ec` is what tells a broken walk from a
    // finished one.
    for (fs::recursive_directory_iterator it(m_temp, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().lexically_relative(m_temp).string());
    if (ec) continue;
    std::sort(names.begin(), names.end());
    return names;
  }
  throw std::runtime_error("cannot list " + m_temp.string());
}

ScreenText wait_for_dialog(const TmuxPane& pane) {
  // Two captures alike, so that a frame tmux has only half taken in is not
  // read as the dialog.
  std::string last, previous;
  // `previous` starts empty, so the first capture cannot pass and at least two are needed.
  bool up = pane.wait_for_screen(
      [&](const std::string& capture) {
        ScreenText screen(capture);
        bool whole = readme_box_lines(screen) && button_cell(screen, "Continue") && button_cell(screen, "Cancel");
        bool steady = capture == previous;
        previous = capture;
        return whole && steady;
      },
      &last);
  // This failure does not stop the test; the caller still gets the last capture.
  if (!up) ADD_FAILURE() << "no read-me dialog; the pane shows:\n" << last;
  return ScreenText(last);
}

ScreenText wait_for_box(const TmuxPane& pane, const std::string& text, const std::string& caption) {
  std::string last;
  bool up = pane.wait_for_screen(
      [&](const std::string& capture) {
        auto shown = message_box_text(ScreenText(capture), caption);
        // Blanks are dropped on both sides because the box may wrap the text at other places than
        // the expected string has spaces.
        return shown && without_blanks(*shown).find(without_blanks(text)) != std::string::npos;
      },
      &last);
  if (!up) ADD_FAILURE() << "no box \"" << caption << "\" saying \"" << text << "\"; the pane shows:\n" << last;
  return ScreenText(last);
}

// The assertion returns from this function alone, so the caller goes on after a missing button.
void click_button(const TmuxPane& pane, const ScreenText& screen, const std::string& label) {
  std::optional<Cell> at = button_cell(screen, label);
  ASSERT_TRUE(at) << "no button " << label;
  pane.click(at->x, at->y);
}

// The directory is listed once the exit status is in; a run that does not end stops at the
// assertion. A wrong status still lets the leftovers be reported.
void expect_ended_cleanly(Sandbox& box, const std::string& what) {
  std::optional<int> rc = box.pane().wait_exit();
  ASSERT_TRUE(rc) << what << ": the installer did not end; the pane shows:\n" << box.pane().capture();
  EXPECT_EQ(*rc, 0) << what;
  std::vector<std::string> left = box.left_in_temp();
  std::string names;
  for (const std::string& name : left) names += " " + name;
  EXPECT_TRUE(left.empty()) << what << ": left in the temporary directory:" << names;
}

}  // namespace e2e
