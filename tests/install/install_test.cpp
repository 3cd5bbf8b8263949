// The installed tree. `cmake --install` of this very build goes into a
// private prefix; the installed packer must find the installed stub on its
// own, and the installer it writes must run to its end and leave nothing
// behind, without a terminal and in one.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "files.h"
#include "private_bus.h"
#include "project_dirs.h"
#include "res/res_image.h"
#include "temp_dir.h"
#include "tmux_pane.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorin::test::wait_until;

namespace {

constexpr char kDeadBus[] = "unix:path=/proc/nonexistent";

// The installed stubs' folder holds one per architecture; the packer takes
// its own architecture's by default.
#if defined(__x86_64__)
constexpr char kOwnArch[] = "x86_64";
#elif defined(__aarch64__)
constexpr char kOwnArch[] = "aarch64";
#endif
constexpr char kTitle[] = "Quorin Install Test";
constexpr char kReadme[] = "Read me first: this installs nothing.\n";
constexpr char kMissingFilesBox[] =
    "Setup: Could not find the installation files. You may have an invalid installation. Please download "
    "the software again. Thankyou\n";

// The setup program of the test installers: it records what it was given
// into the file QUORIN_INSTALL_TEST_LOG names, outside the temporary folder.
constexpr char kSetupScript[] =
    "#!/bin/sh\n"
    "export LC_ALL=C\n"
    "{\n"
    "  echo \"args=$*\"\n"
    "  echo \"cwd=$(pwd)\"\n"
    "  echo \"mode=$(stat -c %a .)\"\n"
    "  echo \"files=$(ls | tr '\\n' ' ')\"\n"
    "} > \"$QUORIN_INSTALL_TEST_LOG\"\n";

using quorin::test::read_text;
using quorin::test::write_text;

struct Outcome {
  bool exited = false;  // ended by itself, neither killed nor timed out
  int code = -1;
  std::string out, err;
};

// Changes to the child's environment: a value sets a variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs `argv` without a shell, in a session of its own (so with no
// controlling terminal). Killed, and reported as not exited, after `limit`.
Outcome run(const std::vector<std::string>& argv, const EnvChanges& changes = {},
            std::chrono::milliseconds limit = 120s) {
  quorin::test::ChildOptions options;
  options.env = quorin::test::environment_with();
  for (const auto& [name, value] : changes) {
    if (value) (*options.env)[name] = *value;
    else options.env->erase(name);
  }
  options.new_session = true;
  options.timeout = limit;
  const quorin::test::ChildResult child = quorin::test::run_child(argv, options);
  return {child.exited(), child.exit_code(), child.out, child.err};
}

std::string describe(const Outcome& o) {
  return "exited=" + std::to_string(o.exited) + " code=" + std::to_string(o.code) + "\nstdout:\n" + o.out +
         "\nstderr:\n" + o.err;
}

// The section names of a 64-bit little-endian ELF file; nullopt when the
// bytes are not one or its section table lies outside them.
std::optional<std::vector<std::string>> elf_section_names(std::span<const uint8_t> elf) {
  Elf64_Ehdr header;
  if (elf.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, elf.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum)
    return std::nullopt;
  if (header.e_shoff > elf.size() || uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) > elf.size() - header.e_shoff)
    return std::nullopt;
  const auto section = [&](unsigned i) {
    Elf64_Shdr s;
    std::memcpy(&s, elf.data() + header.e_shoff + uint64_t{i} * sizeof s, sizeof s);
    return s;
  };
  const Elf64_Shdr names = section(header.e_shstrndx);
  if (names.sh_offset > elf.size() || names.sh_size > elf.size() - names.sh_offset) return std::nullopt;
  std::vector<std::string> result;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    const uint64_t at = section(i).sh_name;
    if (at >= names.sh_size) return std::nullopt;
    const char* start = reinterpret_cast<const char*>(elf.data() + names.sh_offset + at);
    result.emplace_back(start, strnlen(start, names.sh_size - at));
  }
  return result;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// An installer's executable part and image, split at its trailer.
struct Split {
  std::vector<uint8_t> executable, image;
};

std::optional<Split> split_installer(const fs::path& path, std::string* why) {
  const std::vector<uint8_t> bytes = quorin::test::read_bytes(path);
  const auto located = res::locate_image(bytes, why);
  if (!located) return std::nullopt;
  Split split;
  split.executable.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(located->image_offset));
  split.image.assign(located->image.begin(), located->image.end());
  return split;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string regex_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr(".^$|()[]{}*+?\\", c)) out += '\\';
    out += c;
  }
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override {
    quorin::test::require_private_system_bus();
    m_prefix = m_dir / "prefix";
    m_tmp = m_dir / "tmp";
    m_scratch = m_dir / "scratch";
    m_input = m_dir / "input";
    m_output = m_dir / "output";
    for (const fs::path& dir : {m_tmp, m_scratch, m_input, m_output}) fs::create_directory(dir);
    fs::permissions(m_tmp, fs::perms::owner_all);
    write_text(m_input / "README.TXT", kReadme);
    write_text(m_input / "setup.sh", kSetupScript);

    // DESTDIR from the caller's environment would send the files elsewhere.
    const Outcome installed =
        run({QUORIN_INSTALL_CMAKE, "--install", quorin::test::build_dir().string(), "--prefix", m_prefix.string()},
            {{"DESTDIR", std::nullopt}});
    ASSERT_TRUE(installed.exited && installed.code == 0) << describe(installed);
  }

  void TearDown() override { m_pane.reset(); }

  fs::path packer() const { return m_prefix / "bin/quorin-pack"; }
  fs::path installed_stub() const { return m_prefix / "lib/quorin-sfx" / kOwnArch / "quorin-extractor"; }
  static fs::path build_stub() { return quorin::test::build_dir() / "bin/quorin-extractor"; }

  // quorin-pack create without --stub: the packer has to find its stub.
  Outcome pack(const fs::path& out) {
    return run({packer().string(), "create", "-o", out.string(), "--title", kTitle, "--readme",
                (m_input / "README.TXT").string(), "--setup", (m_input / "setup.sh").string()});
  }

  EnvChanges installer_env() const {
    // No desktop either, even when the tests run inside one.
    return {{"TMPDIR", m_tmp.string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"DBUS_SYSTEM_BUS_ADDRESS", std::string(kDeadBus)},
            {"QUORIN_INSTALL_TEST_LOG", (m_scratch / "setup.log").string()}};
  }

  quorin::test::TempDir m_root{"install-test"};
  fs::path m_dir = m_root.path(), m_prefix, m_tmp, m_scratch, m_input, m_output;
  std::unique_ptr<quorin::test::TmuxPane> m_pane;
};

TEST_F(InstalledTree, PutsThePackerTheStubAndTheManPageInPlace) {
  struct Expected {
    fs::path path;
    bool executable;
  };
  for (const Expected& e : {Expected{packer(), true}, Expected{installed_stub(), true},
                            Expected{m_prefix / "share/man/man1/quorin-pack.1", false}}) {
    SCOPED_TRACE(e.path.string());
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(e.path)));
    const bool has_x = (fs::status(e.path).permissions() & fs::perms::owner_exec) != fs::perms::none;
    EXPECT_EQ(has_x, e.executable);
  }
  EXPECT_EQ(read_text(m_prefix / "share/man/man1/quorin-pack.1"), read_text(QUORIN_INSTALL_MAN_SOURCE));
  const Outcome version = run({packer().string(), "--version"});
  EXPECT_TRUE(version.exited && version.code == 0 && version.out.rfind("quorin-pack ", 0) == 0) << describe(version);
}

TEST_F(InstalledTree, StubIsStrippedAndCarriesTheSameResourcesAsTheBuildsStub) {
  std::string why;
  const auto installed = split_installer(installed_stub(), &why);
  ASSERT_TRUE(installed) << "installed stub: " << why;
  const auto built = split_installer(build_stub(), &why);
  ASSERT_TRUE(built) << "build's stub: " << why;

  const auto built_sections = elf_section_names(built->executable);
  ASSERT_TRUE(built_sections && contains(*built_sections, ".symtab"))
      << "the build's stub has no symbol table, so stripping cannot be told apart";
  const auto sections = elf_section_names(installed->executable);
  ASSERT_TRUE(sections) << "the installed stub's executable part is not a whole ELF file";
  EXPECT_TRUE(contains(*sections, ".text"));
  EXPECT_FALSE(contains(*sections, ".symtab"));
  for (const std::string& name : *sections) EXPECT_NE(name.rfind(".debug", 0), 0u) << name;

  // Stripping happened before binding, so the image came through whole: the
  // build stub's resources less its demo payload, which a stub for packing
  // must not carry.
  const auto image = res::Image::parse(installed->image, &why);
  ASSERT_TRUE(image) << why;
  const auto built_image = res::Image::parse(built->image, &why);
  ASSERT_TRUE(built_image) << why;
  EXPECT_NE(image->find(res::Id::from_ordinal(res::kTypeDialog), res::Id::from_ordinal(102)), nullptr);
  EXPECT_NE(image->find(res::Id::from_ordinal(res::kTypeGroupIcon), res::Id::from_ordinal(101)), nullptr);
  size_t kept = 0;
  for (const res::Entry& entry : built_image->entries()) {
    const res::Entry* same = image->find(entry.type, entry.name, entry.language);
    const bool payload = entry.type.to_string() == "FILEINFO" || entry.type.to_string() == "FILEDATA" ||
                         entry.type.to_string() == "TITLE";
    SCOPED_TRACE(entry.type.to_string());
    EXPECT_EQ(same == nullptr, payload);
    if (same) {
      EXPECT_TRUE(std::ranges::equal(same->bytes(), entry.bytes()));
      ++kept;
    }
  }
  EXPECT_EQ(kept, image->entries().size());
  const Outcome listed = run({packer().string(), "list", installed_stub().string()});
  EXPECT_TRUE(listed.exited && listed.code == 0) << describe(listed);
  EXPECT_NE(listed.out.find("\nPayload: none"), std::string::npos) << listed.out;
}

TEST_F(InstalledTree, PackerTakesTheStubBesideItselfElseTheOneInItsLibraryFolder) {
  const fs::path beside = m_prefix / "bin/quorin-extractor";
  const fs::path put_away = m_dir / "stub-put-away";
  struct Case {
    const char* name;
    bool stub_beside, stub_in_lib;
    std::optional<fs::path> expected;  // the stub the installer must be made from; none: refused
  };
  const Case cases[] = {
      {"lib-only", false, true, installed_stub()},
      {"beside-wins", true, true, build_stub()},
      {"beside-only", true, false, build_stub()},
      {"none", false, false, std::nullopt},
  };
  std::string why;
  const auto installed = split_installer(installed_stub(), &why);
  ASSERT_TRUE(installed) << why;
  const auto built = split_installer(build_stub(), &why);
  ASSERT_TRUE(built) << why;
  ASSERT_NE(installed->executable, built->executable) << "the two stubs must differ to tell them apart";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stub_beside) fs::copy_file(build_stub(), beside, fs::copy_options::overwrite_existing);
    if (!c.stub_in_lib) fs::rename(installed_stub(), put_away);
    const fs::path out = m_output / c.name;
    const Outcome packed = pack(out);
    if (c.expected) {
      EXPECT_TRUE(packed.exited && packed.code == 0) << describe(packed);
      // The build's own stub needs this machine's libraries (and so does the
      // installed one where no Debian 11 root was there): the one warning there may be.
      std::istringstream lines(packed.err);
      for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("quorin-pack: warning: the stub ", 0), 0u) << line;
      if (*c.expected == build_stub()) {
        EXPECT_NE(packed.err.find(" needs glibc "), std::string::npos) << packed.err;
      }
      const auto made = split_installer(out, &why);
      ASSERT_TRUE(made) << why;
      const auto& expected = *c.expected == build_stub() ? built : installed;
      EXPECT_TRUE(made->executable == expected->executable) << "not made from " << c.expected->string();
      EXPECT_TRUE(made->image != expected->image) << "the payload was not bound";
    } else {
      EXPECT_TRUE(packed.exited && packed.code == 1) << describe(packed);
      EXPECT_NE(packed.err.find(std::string("no ") + kOwnArch + " stub found"), std::string::npos) << packed.err;
      EXPECT_NE(packed.err.find(beside.string()), std::string::npos) << packed.err;
      EXPECT_NE(packed.err.find(std::string("/bin/../lib/quorin-sfx/") + kOwnArch + "/quorin-extractor"),
                std::string::npos)
          << packed.err;
      EXPECT_NE(packed.err.find("--stub"), std::string::npos) << packed.err;
    }
    if (c.stub_beside) fs::remove(beside);
    if (!c.stub_in_lib) fs::rename(put_away, installed_stub());
  }
  // Exactly the installers made, no temporary file beside them.
  EXPECT_EQ(joined(names_in(m_output)), "beside-only, beside-wins, lib-only");
}

TEST_F(InstalledTree, PackedInstallerRunsHeadlessToItsEndAndLeavesNothing) {
  const fs::path installer = m_output / "quorin-install-test";
  const Outcome packed = pack(installer);
  // No warning either: a stub without its dialog resource would draw one.
  ASSERT_TRUE(packed.exited && packed.code == 0 && packed.err.empty()) << describe(packed);
  const Outcome verified = run({packer().string(), "verify", installer.string()});
  EXPECT_TRUE(verified.exited && verified.code == 0 &&
              verified.out.rfind(installer.string() + ": OK (" + kOwnArch + ")\nRuns on: Linux ", 0) == 0)
      << describe(verified);

  // No terminal and no desktop: the read-me dialog cannot be shown, so
  // nobody chose Continue and the setup program never starts; one line says why.
  const Outcome ran = run({installer.string()}, installer_env(), 60s);
  EXPECT_TRUE(ran.exited && ran.code == 0 && ran.out.empty() &&
              ran.err ==
                  "Setup: the read-me cannot be shown here (no terminal and no desktop); nothing was installed.\n")
      << describe(ran);
  EXPECT_FALSE(fs::exists(m_scratch / "setup.log"));
  EXPECT_EQ(joined(names_in(m_tmp)), "");

  // One flipped byte in the image fails its checksum: the stub finds no
  // payload, says so on standard error, still exits 0 and writes nothing.
  std::string why;
  const auto split = split_installer(installer, &why);
  ASSERT_TRUE(split) << why;
  std::vector<uint8_t> damaged = quorin::test::read_bytes(installer);
  damaged[split->executable.size() + split->image.size() / 2] ^= 0x01;
  const fs::path broken = m_output / "broken";
  write_text(broken, std::string(damaged.begin(), damaged.end()));
  fs::permissions(broken, fs::perms::owner_all);
  const Outcome refused = run({broken.string()}, installer_env(), 60s);
  EXPECT_TRUE(refused.exited && refused.code == 0 && refused.out.empty()) << describe(refused);
  EXPECT_EQ(refused.err, kMissingFilesBox);
  EXPECT_EQ(joined(names_in(m_tmp)), "");
}

TEST_F(InstalledTree, PackedInstallerShowsItsDialogAndRunsItsSetupProgramInATerminal) {
  const Outcome tmux_present = run({"tmux", "-V"});
  ASSERT_TRUE(tmux_present.exited && tmux_present.code == 0) << "tmux is needed: " << describe(tmux_present);
  const fs::path installer = m_output / "quorin-install-test";
  const Outcome packed = pack(installer);
  ASSERT_TRUE(packed.exited && packed.code == 0) << describe(packed);

  quorin::test::Env env = {{"LANG", "C.UTF-8"}};
  for (const auto& [name, value] : installer_env())
    if (value) env[name] = *value;
  quorin::test::Streams streams;
  streams.input = quorin::test::Streams::Input::DevNull;
  streams.output = m_scratch / "stdout";
  streams.error = m_scratch / "stderr";
  m_pane = std::make_unique<quorin::test::TmuxPane>(m_scratch / "pane", 100, 30);
  m_pane->start({installer.string()}, quorin::test::inherited_env(env), streams);

  std::string screen;
  const bool shown = m_pane->wait_for_screen(
      [&](const std::string& capture) {
        return capture.find(kTitle) != std::string::npos && capture.find("Read me first") != std::string::npos &&
               capture.find("Continue") != std::string::npos;
      },
      &screen, 20s);
  ASSERT_TRUE(shown) << "pane:\n" << screen;
  // The focus starts in the read-me box, so Enter presses the default button, Continue.
  m_pane->keys({"Enter"});
  const std::optional<int> rc = m_pane->wait_exit(20s);
  ASSERT_TRUE(rc) << "the installer did not end; pane:\n" << m_pane->capture();
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(read_text(m_scratch / "stderr"), "");

  std::map<std::string, std::string> log;
  std::istringstream lines(read_text(m_scratch / "setup.log"));
  for (std::string line; std::getline(lines, line);)
    log[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  const std::regex folder("^" + regex_escaped(m_tmp.string()) + "/KVW[0-9A-F]{1,4}\\.TMP$");
  EXPECT_TRUE(std::regex_match(log["cwd"], folder)) << log["cwd"];
  EXPECT_EQ(log["args"], log["cwd"]);
  EXPECT_EQ(log["mode"], "700");
  EXPECT_EQ(log["files"], "README.TXT setup.sh ");
  EXPECT_EQ(joined(names_in(m_tmp)), "");
}

}  // namespace
