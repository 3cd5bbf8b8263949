// Where a program runs, read from its ELF file, against readelf's reading of
// the same files; and the packer's own words for it in list, verify and
// create.
#include "installer_needs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "pack_test_support.h"

namespace pack_test {
namespace {

std::vector<uint8_t> bytes_of(const std::string& path) { return read_bytes(path); }

std::string readelf(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUORIN_READELF};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = quorin::test::run_child(argv);
  EXPECT_EQ(result.exit_code(), 0) << result.err;
  return result.out;
}

// Programs of this machine and, where the roots were there, of the other
// architecture: dynamically linked ones with and without a C++ runtime.
std::vector<std::string> programs() {
  std::vector<std::string> found;
  for (const char* path : {QUORIN_HOST_STUB, QUORIN_HOST_SETUP, "/bin/true", "/bin/sh", QUORIN_READELF,
                           QUORIN_BUILD_DIR "/lib/quorin-sfx/x86_64/quorin-extractor",
                           QUORIN_BUILD_DIR "/lib/quorin-sfx/aarch64/quorin-extractor",
                           QUORIN_BUILD_DIR "/lib/quorin-sfx/aarch64/quorin-setup"})
    if (fs::exists(path)) found.push_back(path);
  return found;
}

TEST(ElfNeeds, AgreesWithReadelfOnNeededLibrariesAndTheHighestGlibcVersion) {
  const std::vector<std::string> paths = programs();
  ASSERT_GE(paths.size(), 4u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const auto needs = pack::read_elf_needs(bytes_of(path));
    ASSERT_TRUE(needs);

    const std::string dynamic = readelf({"-d", "-W", path});
    std::vector<std::string> needed;
    const std::regex entry("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]");
    for (auto it = std::sregex_iterator(dynamic.begin(), dynamic.end(), entry); it != std::sregex_iterator(); ++it)
      needed.push_back((*it)[1]);
    EXPECT_EQ(needs->needed, needed);

    // readelf -V: "Name: GLIBC_2.34" under each library in the version-needs section.
    const std::string versions = readelf({"-V", "-W", path});
    std::optional<pack::GlibcVersion> highest;
    const std::regex version("Name: GLIBC_([0-9]+)\\.([0-9]+)");
    for (auto it = std::sregex_iterator(versions.begin(), versions.end(), version); it != std::sregex_iterator();
         ++it) {
      const pack::GlibcVersion v{std::stoi((*it)[1]), std::stoi((*it)[2])};
      if (!highest || *highest < v) highest = v;
    }
    ASSERT_TRUE(highest);
    ASSERT_TRUE(needs->glibc);
    EXPECT_EQ(needs->glibc->text(), highest->text());

    const std::string header = readelf({"-h", path});
    const bool arm = header.find("AArch64") != std::string::npos;
    EXPECT_EQ(needs->machine, arm ? 183 : 62);
  }
}

// Any prefix of a real program, and one with its dynamic section's
// pointers aimed past the end, is read without a fault (the sanitized build
// sees any read out of bounds) and never yields a library name of garbage.
TEST(ElfNeeds, CutOrCorruptedFilesAreReadSafely) {
  const std::vector<uint8_t> whole = bytes_of(QUORIN_HOST_STUB);
  for (size_t size : {size_t{0}, size_t{4}, size_t{63}, size_t{64}, size_t{200}, size_t{4096}, whole.size() / 3,
                      whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(size);
    const auto needs = pack::read_elf_needs(std::span(whole).first(size));
    if (!needs) continue;
    for (const std::string& library : needs->needed) EXPECT_NE(library.find(".so"), std::string::npos) << library;
  }
  std::vector<uint8_t> damaged = whole;
  // Every 8-byte word of the first 64 KiB set to all ones, one at a time for a sample of them.
  for (size_t at = 0; at + 8 <= std::min<size_t>(damaged.size(), 65536); at += 8 * 37) {
    std::vector<uint8_t> copy = damaged;
    std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(at), 8, uint8_t{0xFF});
    (void)pack::read_elf_needs(copy);
  }
}

TEST(ElfNeeds, ScriptInterpretersAndWhetherEverySystemHasThem) {
  struct Case {
    const char* head;
    const char* interpreter;
    bool universal;
  };
  const Case cases[] = {
      {"#!/bin/sh\necho\n", "/bin/sh", true},
      {"#! /bin/sh -e\r\n", "/bin/sh -e", false},
      {"#!/usr/bin/env sh\n", "/usr/bin/env sh", true},
      {"#!/usr/bin/env  python3  \n", "/usr/bin/env python3", false},
      {"#!/bin/bash\n", "/bin/bash", false},
      {"#!\n", "", true},
      {"\x7F"
       "ELF",
       "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const std::string head = c.head;
    const std::string interpreter =
        pack::script_interpreter(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
    EXPECT_EQ(interpreter, c.interpreter);
    if (!interpreter.empty()) {
      EXPECT_EQ(pack::interpreter_concern(interpreter).empty(), c.universal);
    }
  }
  EXPECT_NE(pack::interpreter_concern("/usr/bin/env python3").find("'python3'"), std::string::npos);
}

class RunsOn : public PackTest {};

// The stub of this build links the machine's own C++ runtime and ncurses:
// create says so, naming them, and list and verify say where it runs.
TEST_F(RunsOn, HostBuiltStubIsNamedWithWhatItNeeds) {
  const std::string setup = file("setup.sh", "#!/usr/bin/env python3\nprint()\n");
  const std::string out = path("installer").string();
  const RunResult created =
      run_pack({"create", "-o", out, "--title", "T", "--stub", QUORIN_HOST_STUB, "--setup", setup});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_NE(created.err.find(std::string("warning: the stub ") + QUORIN_HOST_STUB + " needs "), std::string::npos)
      << created.err;
  EXPECT_NE(created.err.find("libstdc++.so.6"), std::string::npos) << created.err;
  EXPECT_NE(created.err.find("'python3' from PATH"), std::string::npos) << created.err;

  const std::regex runs_on(
      "Runs on: Linux (x86-64|arm64), glibc [0-9]+\\.[0-9]+ or later; needs [^\n]*libstdc\\+\\+"
      "\\.so\\.6[^\n]*python3 on PATH for the setup script\n"
      "Setup script: #!/usr/bin/env python3\n");
  const RunResult listed = run_pack({"list", out});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(std::regex_search(listed.out, runs_on)) << listed.out;
  const RunResult verified = run_pack({"verify", out});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out.rfind(out + ": OK (", 0), 0u) << verified.out;
  EXPECT_TRUE(std::regex_search(verified.out, runs_on)) << verified.out;
}

TEST_F(RunsOn, PlainShellScriptDrawsNoInterpreterWarning) {
  const std::string setup = file("setup.sh", "#!/bin/sh\nexit 0\n");
  const RunResult created =
      run_pack({"create", "-o", path("i").string(), "--title", "T", "--stub", QUORIN_HOST_STUB, "--setup", setup});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.err.find("interpreter"), std::string::npos) << created.err;
  EXPECT_EQ(created.err.find("from PATH"), std::string::npos) << created.err;
}

// A stub with its dialog but no payload (what `cmake --install` ships) is
// listed as a stub; a plain ELF file stays no installer (PackVerify).
TEST_F(RunsOn, StubWithoutPayloadIsListedAsSuch) {
  const RunResult listed = run_pack({"list", QUORIN_HOST_BARE_STUB});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("^Architecture: [^\n]+\nRuns on: Linux [^\n]+\n"
                                                       "Payload: none \\(a stub")))
      << listed.out;
}

}  // namespace
}  // namespace pack_test
