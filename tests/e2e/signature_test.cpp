// Signed installers through the real stub (the terminal stub built with the
// test seam that moves /etc/quorin-sfx into the sandbox): every tampering is
// refused before anything is written, unattended with status 124; a
// signature by a pinned key shows who signed under the dialog's title.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "child.h"
#include "headless_run.h"
#include "peers.h"
#include "res/res_image.h"
#include "sandbox.h"
#include "signature/block.h"
#include "signature/minisign.h"

namespace fs = std::filesystem;
using namespace e2e;
using quorin::test::Bytes;
using quorin::test::read_bytes;
using quorin::test::write_bytes;

namespace {

constexpr int kRefused = 124;

fs::path packer() { return build_dir() / "bin" / "quorin-pack"; }
fs::path seam_stub() { return build_dir() / "bin" / "quorin-extractor-trust-testing"; }

// Throws, because an ASSERT_ here would return from this helper alone and let the caller go on
// with a file that was never made. argv[0] and argv[1] both go into the message, so argv needs at
// least two items.
void must_run(const std::vector<std::string>& argv) {
  const quorin::test::ChildResult done = quorin::test::run_child(argv);
  if (done.exit_code() != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + done.err);
}

// gtest makes a new fixture, and with it a new Sandbox, for each test. SetUp() leaves two key
// pairs, a system folder that pins one of them and an unsigned installer; the tests sign copies of
// it, set the policy and run the result against that folder.
class SignedInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(system_dir() / "trusted.d");
    ::chmod(system_dir().c_str(), 0755);
    // keygen adds .pub and .key to the name given with -o; the lines below and signed_by() count
    // on those two names.
    for (const char* key : {"pinned", "stranger"})
      must_run({packer().string(), "keygen", "--no-passphrase", "-o", (m_box.dir() / key).string()});
    fs::copy_file(m_box.dir() / "pinned.pub", system_dir() / "trusted.d" / "publisher.pub");
    m_readme = m_box.write_file("README.TXT", bytes_of("Read me.\n")).string();
    m_unsigned = m_box.dir() / "unsigned.run";
    must_run({packer().string(), "create", "-o", m_unsigned.string(), "--title", "Signed E2E Setup", "--stub",
              seam_stub().string(), "--readme", m_readme, "--setup", m_box.setup_program().string()});
  }

  fs::path system_dir() const { return m_box.dir() / "etc-quorin-sfx"; }

  // A copy of the unsigned installer signed by `key`.
  fs::path signed_by(const std::string& key, const std::string& name) {
    const fs::path out = m_box.dir() / name;
    // sign works on the file in place, so it gets a copy; m_unsigned has to stay unsigned for the
    // tests that run it or sign it again.
    fs::copy_file(m_unsigned, out, fs::copy_options::overwrite_existing);
    must_run({packer().string(), "sign", "--key", (m_box.dir() / (key + ".key")).string(), "--trusted-comment",
              "Example Tools 1.0", out.string()});
    return out;
  }

  HeadlessResult run_unattended(const fs::path& installer) {
    // The second variable points the seam stub at the sandbox's folder in place of
    // /etc/quorin-sfx; without it the keys and the policy set up here would not be read.
    return run_headless(m_box, installer,
                        {{"QUORIN_SFX_UNATTENDED", "1"}, {"QUORIN_SFX_TEST_SYSTEM_DIR", system_dir().string()}});
  }

  void require_signatures() { quorin::test::write_text(system_dir() / "policy", "signatures = required\n"); }

  Sandbox m_box;
  std::string m_readme;
  fs::path m_unsigned;
};

// Where the parts of a signed installer lie.
struct Layout {
  // Offsets count from the start of the file, lengths in bytes. message is the length of the
  // signed part, which comes first, so it is also where the signature block begins.
  size_t message = 0, image_offset = 0, image_length = 0;
  size_t body = 0;  // where the signature text starts
};

Layout layout_of(const Bytes& file) {
  Layout at;
  std::string why;
  const auto split = signature::split_signed(file, &why);
  if (!split) throw std::runtime_error(why);
  at.message = split->message.size();
  // The block opens with the signature text, with no header before it, so both values are equal.
  at.body = at.message;
  const auto located = res::locate_image(split->message, &why);
  if (!located) throw std::runtime_error(why);
  at.image_offset = located->image_offset;
  at.image_length = located->image.size();
  return at;
}

// The offset of a resource's data: the caption, the entries' bytes.
size_t resource_at(const Bytes& file, const char* type) {
  std::string why;
  const auto located = res::locate_image(signature::signed_part(file), &why);
  if (!located) throw std::runtime_error(why);
  // entry.data is a view into the buffer of `file`, so the difference of the two pointers is an
  // offset in the file. The first entry of the type wins.
  for (const res::Entry& entry : located->parsed.entries())
    if (entry.type.matches(res::Id::from_name(type))) return static_cast<size_t>(entry.data.data() - file.data());
  throw std::runtime_error(std::string("no ") + type);
}

// A byte flipped, and the image's CRC-32 made right again when it lies in
// the image: only the signature can tell.
Bytes flipped(Bytes file, size_t at) {
  const Layout parts = layout_of(file);
  // Turns one bit over, so the byte surely differs: 'E' (0x45) becomes 'e' (0x65).
  file[at] ^= 0x20;
  if (at >= parts.image_offset && at < parts.image_offset + parts.image_length) {
    const uint32_t crc = res::crc32({file.data() + parts.image_offset, parts.image_length});
    // The signed part ends in a 32-byte trailer with the CRC at its byte 12, lowest byte first.
    // With a message of 1000 bytes, a CRC of 0x11223344 goes to offsets 980 to 983 as 44 33 22 11.
    for (int i = 0; i < 4; ++i) file[parts.message - 32 + 12 + i] = static_cast<uint8_t>(crc >> (8 * i));
  }
  return file;
}

// The signature's second line rewritten: its algorithm or its key number.
Bytes with_signature_line(Bytes file, const std::function<void(uint8_t*)>& change) {
  const Layout parts = layout_of(file);
  std::string body(file.begin() + static_cast<long>(parts.body), file.end() - signature::kFooterSize);
  // Bounds of the second line without its line break: the base64 of 74 bytes, which are 2 for the
  // algorithm, 8 for the key number and 64 for the signature.
  const size_t start = body.find('\n') + 1, end = body.find('\n', start);
  uint8_t raw[74];
  if (!signature::base64_decode_exact(std::string_view(body).substr(start, end - start), raw, sizeof raw))
    throw std::runtime_error("not a signature line");
  change(raw);
  // 74 bytes always encode to 100 characters, so the new line is as long as the old one. The block
  // is then built anew around it, which leaves the changed bytes as the one thing to refuse.
  body.replace(start, end - start, signature::base64_encode(raw));
  Bytes out(file.begin(), file.begin() + static_cast<long>(parts.message));
  const Bytes block = signature::make_block(bytes_of(body));
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

TEST_F(SignedInstaller, EveryTamperingIsRefusedBeforeAnythingIsWritten) {
  const Bytes good = read_bytes(signed_by("pinned", "good.run"));
  const Layout parts = layout_of(good);
  const Bytes by_stranger = read_bytes(signed_by("stranger", "stranger.run"));
  const std::string body(good.begin() + static_cast<long>(parts.body), good.end());
  // The 18 characters searched for include the line break, so this is the first letter of the
  // comment, the E of "Example Tools 1.0".
  const size_t comment = parts.body + body.find("\ntrusted comment: ") + 18;
  // Character 29 of the base64 line, counted from 0. It carries bits of bytes 21 and 22, past the
  // 10 bytes of algorithm and key number, so the pinned key is still found and the signature
  // itself fails.
  const size_t signature_char = parts.body + body.find('\n') + 30;
  Bytes doubled = good;
  doubled.insert(doubled.end(), good.begin() + static_cast<long>(parts.message), good.end());
  Bytes cut_inside(good.begin(), good.begin() + static_cast<long>(parts.body));
  cut_inside.insert(cut_inside.end(), good.begin() + static_cast<long>(parts.body) + 40, good.end() - 16);
  cut_inside.insert(cut_inside.end(), good.end() - 16, good.end());  // the footer still names the whole length
  Bytes signature_swapped = good;
  // A and B are both base64 characters, so the line still decodes, and the choice between them
  // makes sure that the character changes.
  signature_swapped[signature_char] = signature_swapped[signature_char] == 'A' ? 'B' : 'A';
  // The stranger's signature claiming the pinned key's number.
  const auto claims_pinned = [&](uint8_t* raw) {
    uint8_t ours[74];
    const std::string text(good.begin() + static_cast<long>(parts.body), good.end() - 16);
    const size_t start = text.find('\n') + 1, end = text.find('\n', start);
    signature::base64_decode_exact(std::string_view(text).substr(start, end - start), ours, sizeof ours);
    // Bytes 2 to 9 are the key number. With the pinned one in place the key lookup succeeds, and
    // the refusal has to come from checking the signature.
    std::copy_n(ours + 2, 8, raw + 2);
  };

  struct Case {
    const char* what;
    Bytes file;
    int status;
    const char* says;
  };
  // The cut footer is the one case with status 120: with its last 5 bytes gone the file is
  // expected to pass for neither a signed nor an unsigned installer, so no installation files are
  // found.
  const Case cases[] = {
      {"a byte of the ELF part", flipped(good, parts.image_offset - 8), kRefused, "changed since it was signed"},
      {"a byte of the image (the caption), its CRC made right", flipped(good, resource_at(good, "TITLE")), kRefused,
       "changed since it was signed"},
      {"a byte of the entries, its CRC made right", flipped(good, resource_at(good, "FILEDATA") + 3), kRefused,
       "changed since it was signed"},
      {"a byte of the trusted comment", flipped(good, comment), kRefused, "changed since it was signed"},
      {"a character of the signature", signature_swapped, kRefused, "changed since it was signed"},
      {"the block cut short inside", cut_inside, kRefused, "signature is damaged"},
      {"the block's footer cut off", Bytes(good.begin(), good.end() - 5), 120, "Could not find the installation files"},
      {"the block doubled", doubled, kRefused, "two signature blocks"},
      {"the legacy Ed algorithm", with_signature_line(good, [](uint8_t* raw) { raw[1] = 'd'; }), kRefused,
       "prehashed Ed25519"},
      {"another key's signature under the pinned key's number", with_signature_line(by_stranger, claims_pinned),
       kRefused, "changed since it was signed"},
  };
  for (const Case& c : cases) {
    const fs::path path = m_box.write_file("tampered.run", c.file);
    ::chmod(path.c_str(), 0755);
    // The log of an earlier round would look like a setup program that ran in this one.
    fs::remove(m_box.setup_log_path());
    const HeadlessResult run = run_unattended(path);
    ASSERT_TRUE(run.exited) << c.what << ": " << run.err;
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
    EXPECT_TRUE(m_box.left_in_temp().empty()) << c.what;
    EXPECT_FALSE(fs::exists(m_box.setup_log_path())) << c.what << ": the setup program ran";
    EXPECT_TRUE(m_box.bus().reboots().empty()) << c.what;
  }
}

// What the policy decides, and what a signature by a pinned key or by a
// stranger is allowed without it.
TEST_F(SignedInstaller, ThePolicyDecidesForUnsignedInstallersAndUnknownKeys) {
  const fs::path good = signed_by("pinned", "good.run");
  const fs::path stranger = signed_by("stranger", "stranger.run");
  struct Case {
    const char* what;
    fs::path installer;
    bool required;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"pinned, no policy", good, false, 0, "[Continue]"},
      {"unknown key, no policy", stranger, false, 0, "[Continue]"},
      {"unsigned, no policy", m_unsigned, false, 0, "[Continue]"},
      {"pinned, required", good, true, 0, "[Continue]"},
      {"unknown key, required", stranger, true, kRefused, "signed by an unknown key"},
      {"signature removed, required", m_unsigned, true, kRefused, "This installer is not signed"},
      // A program of the layer that carries no installer (as quorin-setup, which a
      // signed installer starts) is not held to the policy: here the bare stub,
      // which then finds no payload.
      {"no installer at all, required", build_dir() / "stub" / "quorin-extractor-trust-testing-bare", true, 120,
       "Could not find the installation files"},
  };
  for (const Case& c : cases) {
    // Each case starts without a policy, whatever the case before it wrote; fs::remove accepts a
    // missing file.
    fs::remove(system_dir() / "policy");
    if (c.required) require_signatures();
    const HeadlessResult run = run_unattended(c.installer);
    ASSERT_TRUE(run.exited) << c.what << ": " << run.err;
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
    EXPECT_TRUE(m_box.left_in_temp().empty()) << c.what;
    EXPECT_TRUE(m_box.bus().reboots().empty()) << c.what;
  }
}

// A key file another user could have written is no pinned key.
TEST_F(SignedInstaller, APinnedKeyOthersCanWriteIsIgnoredWithAWarning) {
  // With signatures required, a key that is ignored shows as a refusal; without the policy the
  // installer would run as one signed by an unknown key.
  require_signatures();
  const fs::path good = signed_by("pinned", "good.run");
  const fs::path key = system_dir() / "trusted.d" / "publisher.pub";
  // 0664 lets the group write, 0646 everyone else; either bit alone is enough.
  for (const mode_t mode : {mode_t{0664}, mode_t{0646}}) {
    ::chmod(key.c_str(), mode);
    const HeadlessResult run = run_unattended(good);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, kRefused) << run.err;
    EXPECT_NE(run.err.find("ignoring the key " + key.string() + ": writable by other users"), std::string::npos)
        << run.err;
  }
  ::chmod(key.c_str(), 0644);
  // chown to another user needs root. The mode is back at 0644 by now, so the owner is the one
  // thing wrong with the file.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
    const HeadlessResult run = run_unattended(good);
    EXPECT_EQ(run.status, kRefused) << run.err;
    EXPECT_NE(run.err.find("owned by another user"), std::string::npos) << run.err;
    ASSERT_EQ(::chown(key.c_str(), 0, 0), 0);
  }
  // The user's own folder pins too.
  fs::remove(key);
  // The system folder holds no key any more and the policy still asks for a signature, so status 0
  // shows that the key was found here.
  const fs::path user_keys = m_box.home() / ".config" / "quorin-sfx" / "trusted.d";
  fs::create_directories(user_keys);
  fs::copy_file(m_box.dir() / "pinned.pub", user_keys / "publisher.pub");
  const HeadlessResult run = run_unattended(good);
  EXPECT_EQ(run.status, 0) << run.err;
}

// minisign's own signature over the installer, put into the block by hand,
// runs in the stub.
TEST_F(SignedInstaller, AMinisignSignatureInTheBlockRunsInTheStub) {
  QUORIN_REQUIRE_PEER(quorin::test::Peer::Minisign);
  const std::string minisign = quorin::test::peer_path(quorin::test::Peer::Minisign);
  const fs::path pub = system_dir() / "trusted.d" / "minisign.pub", key = m_box.dir() / "minisign.key";
  must_run({minisign, "-G", "-W", "-p", pub.string(), "-s", key.string()});
  const fs::path sig = m_box.dir() / "unsigned.minisig";
  must_run({minisign, "-S", "-W", "-s", key.string(), "-m", m_unsigned.string(), "-x", sig.string()});
  Bytes file = read_bytes(m_unsigned);
  const Bytes block = signature::make_block(read_bytes(sig));
  file.insert(file.end(), block.begin(), block.end());
  const fs::path installer = m_box.write_file("by-minisign.run", file);
  ::chmod(installer.c_str(), 0755);
  // Without this, status 0 would also come from a signature by an unknown key.
  require_signatures();
  const HeadlessResult run = run_unattended(installer);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("[Continue]"), std::string::npos) << run.err;
}

// Who signed, under the terminal dialog's title: in a row of its own where
// the screen has one to spare, else in the dialog's empty top row.
TEST_F(SignedInstaller, TheTerminalDialogShowsWhoSignedUnderItsTitle) {
  const fs::path good = signed_by("pinned", "good.run");
  const std::string pub = quorin::test::read_text(m_box.dir() / "pinned.pub");
  const std::string id = pub.substr(42, pub.find('\n') - 42);  // after "untrusted comment: quorin-pack public key "
  for (const int rows : {24, 30}) {
    TmuxPane& pane = m_box.run(good, 80, rows, {{"QUORIN_SFX_TEST_SYSTEM_DIR", system_dir().string()}});
    ScreenText screen = wait_for_dialog(pane);
    const auto frame = dialog_frame(screen);
    ASSERT_TRUE(frame) << rows;
    // In both layouts the text stands right below the frame's top border, so one check fits both
    // heights.
    EXPECT_NE(screen.row(frame->top + 1).find("Signed by Example Tools 1.0 (key " + id + ")"), std::string::npos)
        << rows << " rows:\n" << pane.capture();
    pane.keys({"Escape"});
    expect_ended_cleanly(m_box, std::to_string(rows) + " rows");
  }
}

}  // namespace
