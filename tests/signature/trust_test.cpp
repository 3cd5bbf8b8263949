// The start-up's rules for what it trusts: the policy file's lines, and the
// key files and folders a stranger could have written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"
#include "trust/trust_internal.h"

namespace fs = std::filesystem;
using platform::trust::Policy;

namespace {

void write(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  // The stream is a temporary, closed at the end of this statement, so the text is in the file
  // before the mode changes. chmod then sets the exact mode, which creation alone would not, since
  // the umask takes bits away.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

TEST(TrustPolicy, OnlyAClearOptionalOrNoFileLeavesSignaturesOptional) {
  quorin::test::TempDir dir("trust-test");
  const fs::path policy = dir / "policy";
  EXPECT_EQ(platform::trust::read_policy(policy.string()), Policy::Optional) << "no file";
  struct Case {
    const char* text;
    mode_t mode;
    Policy expected;
  };
  const Case cases[] = {
      {"signatures = required\n", 0644, Policy::Required},
      {"# a comment\n\n  signatures=required   # strict\n", 0644, Policy::Required},
      {"signatures = optional\n", 0644, Policy::Optional},
      {"", 0644, Policy::Optional},
      // Not understood, or not to be trusted: strict rather than lax.
      {"signatures = requried\n", 0644, Policy::Required},
      {"signatures = optional\nsomething = else\n", 0644, Policy::Required},
      {"signatures = optional\n", 0666, Policy::Required},
  };
  for (const Case& c : cases) {
    // One file is rewritten for every case: opening it truncates the old text and chmod replaces
    // the old mode.
    write(policy, c.text, c.mode);
    EXPECT_EQ(platform::trust::read_policy(policy.string()), c.expected) << c.text << " mode " << std::oct << c.mode;
  }
}

TEST(TrustedKeys, FilesOthersCouldWriteAreIgnored) {
  quorin::test::TempDir dir("trust-test");
  const std::string key =
      "untrusted comment: a key\nRWQRp7dJ5c7KEeLuqMfLKs/D58vRdJgT2iF7tkekRrgmhC5wlZLVkwio\n";
  fs::create_directory(dir / "keys");
  write(dir / "keys" / "good.pub", key);
  // 0664 adds write for the group alone and 0646 for others alone, so each bit has its own file.
  write(dir / "keys" / "group-writable.pub", key, 0664);
  write(dir / "keys" / "world-writable.pub", key, 0646);
  write(dir / "keys" / "not-a-key.pub", "untrusted comment: x\nnot base64\n");
  write(dir / "keys" / "other-suffix.key", key);
  write(dir / "keys" / "foreign.pub", key);
  fs::create_symlink(dir / "keys" / "good.pub", dir / "keys" / "link.pub");
  const bool as_root = ::geteuid() == 0;
  if (as_root) ASSERT_EQ(::chown((dir / "keys" / "foreign.pub").c_str(), 65534, 65534), 0);
  // good.pub counts in both runs. Only root can give foreign.pub to another owner; otherwise it
  // stays the test user's own and counts too, which makes 2. The symbolic link, though it points
  // at good.pub, adds nothing.
  EXPECT_EQ(platform::trust::load_pinned_keys({(dir / "keys").string()}).size(), as_root ? 1u : 2u);

  // A folder others can write to is passed over whole.
  ::chmod((dir / "keys").c_str(), 0777);
  // good.pub has not changed since the count above, so the folder's mode alone empties the result.
  EXPECT_TRUE(platform::trust::load_pinned_keys({(dir / "keys").string()}).empty());
}

}  // namespace
