// quorin-pack verify against its real peer: the stub itself, which checks
// the payload before extracting and fails on what extraction cannot do. For
// every payload below the two must agree (both refuse or both accept), and
// the stub, whatever it decides, must leave nothing behind. The installer's
// own --check must give verify's verdict and verify's reasons, word for word.
//
// Verify is stricter than the stub in three places, kept out of this table
// on purpose: an EXPAND entry that is no SZDD file (LZ32 copies it as it
// is), a title with control characters, and a setup entry the installer
// could not start (a headless run never reaches the launch).
#include "installer_builder.h"
#include "pack_test_support.h"
#include "project_dirs.h"
#include "szdd/szdd.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace pack_test;
using quorin::test::InstallerBuilder;
using quorin::test::PayloadResource;

constexpr uint32_t kReadme = payload::kFlagReadme;
constexpr uint32_t kSetup = payload::kFlagSetup;
constexpr uint32_t kExpand = payload::kFlagExpand;

const char kScript[] = "#!/bin/sh\nexit 0\n";

std::string stub_path() { return (quorin::test::build_dir() / "bin" / "quorin-extractor").string(); }

// A valid installer: a read-me and a setup script, both expanded.
InstallerBuilder valid() {
  InstallerBuilder installer;
  installer.title("Agreement Setup")
      .add_expanded("README.TXT", "Read me.\r\n", kReadme)
      .add_expanded("SETUP.SH", kScript, kSetup);
  return installer;
}

// The valid installer's rows redone by hand: `rows` over its FILEDATA.
InstallerBuilder with_rows(std::vector<payload::Row> rows, std::optional<uint32_t> count = std::nullopt) {
  InstallerBuilder base = valid();
  std::vector<uint8_t> info = payload::encode_table(count.value_or(static_cast<uint32_t>(rows.size())), rows);
  return base.raw_fileinfo(std::move(info));
}

struct Case {
  const char* label;
  std::function<InstallerBuilder()> build;
  bool valid;
};

std::vector<Case> cases() {
  const InstallerBuilder base = valid();
  const uint32_t data_size = static_cast<uint32_t>(base.filedata().size());
  const payload::Row readme = base.rows()[0], setup = base.rows()[1];
  const auto renamed = [=](std::string_view name, uint32_t flags) {
    return with_rows({readme, payload::make_row(name, setup.offset, setup.size, flags), setup});
  };
  const std::vector<uint8_t> szdd_script =
      szdd::encode(std::span(reinterpret_cast<const uint8_t*>(kScript), sizeof kScript - 1));
  return {
      {"valid", [] { return valid(); }, true},
      {"entries out of order with a gap and shared bytes",
       [] {
         InstallerBuilder b;
         b.title("Agreement Setup");
         const std::vector<uint8_t> gap(7, 0xEE);
         b.append_data(gap);
         b.add_expanded("SETUP.SH", kScript, kSetup).add("DOC.TXT", "document", 0);
         const payload::Row doc = b.rows()[1];
         b.add_row("COPY.TXT", doc.offset + 2, doc.size - 2, 0);
         return b;
       },
       true},
      {"a name of 15 characters", [=] { return renamed("ABCDEFGHIJK.TXT", 0); }, true},
      {"an empty entry",
       [=] {
         return with_rows({readme, payload::make_row("EMPTY", 0, 0, 0), setup});
       },
       true},
      {"flags with bits that have no meaning", [=] { return renamed("ODD.BIN", 0x108); }, true},
      {"an empty title", [] { return valid().raw_title({0}); }, true},

      {"count 0", [=] { return with_rows({}); }, false},
      {"FILEINFO too short for its count",
       [] {
         return valid().raw_fileinfo({1, 0});
       },
       false},
      {"rows past FILEINFO's end",
       [=] {
         return with_rows({readme, setup}, 3);
       },
       false},
      {"a count near 2^32",
       [=] {
         return with_rows({readme, setup}, 0xFFFFFFFFu);
       },
       false},
      {"an entry past FILEDATA's end",
       [=] {
         return with_rows({readme, payload::make_row("SETUP.SH", setup.offset + 1, setup.size, setup.flags)});
       },
       false},
      {"offset + size wrapping 32 bits",
       [=] {
         return with_rows({readme, payload::make_row("SETUP.SH", 0xFFFFFFF0u, 0x20, setup.flags)});
       },
       false},
      {"an entry that ends one byte past FILEDATA",
       [=] {
         return with_rows({readme, setup, payload::make_row("DOC", 0, data_size + 1, 0)});
       },
       false},
      {"a name without its NUL", [=] { return renamed("ABCDEFGHIJKL.TXT", 0); }, false},
      {"an empty name", [=] { return renamed("", 0); }, false},
      {"the name '.'", [=] { return renamed(".", 0); }, false},
      {"the name '..'", [=] { return renamed("..", 0); }, false},
      {"a name with '/'", [=] { return renamed("a/b", 0); }, false},
      {"a name with '\\'", [=] { return renamed("..\\evil", 0); }, false},
      {"TITLE without its NUL",
       [] {
         return valid().raw_title({'T', 'i', 't', 'l', 'e'});
       },
       false},
      {"no FILEINFO", [] { return valid().without(PayloadResource::FileInfo); }, false},
      {"no FILEDATA", [] { return valid().without(PayloadResource::FileData); }, false},
      {"no TITLE", [] { return valid().without(PayloadResource::Title); }, false},
      {"an expanded entry cut short",
       [=] {
         InstallerBuilder b;
         std::vector<uint8_t> cut = szdd::encode(std::vector<uint8_t>(5000, 'x'));
         cut.resize(cut.size() / 2);
         return b.title("Agreement Setup").add("BIG.TXT", cut, kExpand).add("SETUP.SH", kScript, kSetup);
       },
       false},
      {"an SZDD header longer than its stream",
       [=] {
         InstallerBuilder b;
         std::vector<uint8_t> longer = szdd_script;
         longer[10] += 1;
         return b.title("Agreement Setup").add("SETUP.SH", longer, kExpand | kSetup);
       },
       false},
      {"a damaged image checksum",
       [] { return valid().damage([](std::vector<uint8_t>& b) { b[b.size() - 40] ^= 1; }); }, false},
      {"junk after the trailer", [] { return valid().damage([](std::vector<uint8_t>& b) { b.push_back(0); }); }, false},
  };
}

// The lines of `err` without the program's prefix: the reasons alone.
std::vector<std::string> reasons(const std::string& err, const std::string& prefix) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < err.size();) {
    const size_t end = std::min(err.find('\n', at), err.size());
    std::string line = err.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

class VerifyAgreesWithStub : public PackTest {};

TEST_F(VerifyAgreesWithStub, BothRefuseOrBothAcceptEveryPayloadAndTheStubLeavesNothing) {
  int serial = 0;
  for (const Case& c : cases()) {
    const fs::path installer = path("installer-" + std::to_string(++serial));
    c.build().write(installer, stub_path());

    const RunResult verified = run_pack({"verify", installer.string()});
    const bool verify_accepts = verified.status == 0;

    // Headless (no terminal, no display), with its own temporary folder
    // and no reachable system bus.
    const fs::path temp = path("tmp-" + std::to_string(serial));
    fs::create_directory(temp);
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-i",
                                     "PATH=/usr/bin:/bin",
                                     "HOME=" + temp.string(),
                                     "TMPDIR=" + temp.string(),
                                     "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/proc/nonexistent"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) argv.push_back(std::string(name) + "=" + value);
    argv.insert(argv.end(), {"/usr/bin/timeout", "60", "/usr/bin/setsid", "-w", installer.string()});
    const RunResult ran = run(argv);
    EXPECT_EQ(ran.status, 0) << c.label << ": " << ran.err;
    // A refusal is always a box, which headless is a "Setup: " line; an
    // accepted payload reaches the read-me, which headless cannot show and
    // says so in a line of its own.
    std::string boxes = ran.err;
    const std::string no_readme =
        "Setup: the read-me cannot be shown here (no terminal and no desktop); nothing was installed.\n";
    if (size_t at = boxes.find(no_readme); at != std::string::npos) boxes.erase(at, no_readme.size());
    const bool stub_accepts = boxes.find("Setup: ") == std::string::npos;

    EXPECT_EQ(verify_accepts, c.valid) << c.label << ": verify says\n" << verified.out << verified.err;

    std::vector<std::string> check_argv = argv;
    check_argv.push_back("--check");
    const RunResult checked = run(check_argv);
    EXPECT_EQ(checked.status, verify_accepts ? 0 : 120) << c.label << ": " << checked.err;
    EXPECT_EQ(reasons(checked.err, installer.filename().string() + ": "),
              reasons(verified.err, "quorin-pack: " + installer.string() + ": "))
        << c.label;
    EXPECT_EQ(stub_accepts, c.valid) << c.label << ": the stub says\n" << ran.err;
    EXPECT_EQ(names_in(temp), std::vector<std::string>{}) << c.label << ": the stub left this behind";
  }
}

}  // namespace
