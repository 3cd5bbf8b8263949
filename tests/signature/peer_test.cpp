// The packer's signatures against minisign (Debian's), both ways: keys
// minisign makes sign through quorin-pack, what quorin-pack signs minisign
// verifies, and a signature minisign makes over an installer, put into the
// block by hand, verifies in the packer.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "child.h"
#include "files.h"
#include "peers.h"
#include "project_dirs.h"
#include "signature/block.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using quorin::test::Bytes;
using quorin::test::ChildResult;
using quorin::test::read_bytes;
using quorin::test::write_bytes;
using quorin::test::write_text;

namespace {

// Runs both programs as child processes inside m_dir, where the cases keep their keys, installers
// and signatures. gtest builds a new fixture for each test, so the names under path() can repeat
// from case to case. pack() and minisign() put their program in front of the arguments and go
// through run().
class SignaturePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIN_REQUIRE_PEER(quorin::test::Peer::Minisign);
    write_text(path("README.TXT"), "Read me.\n");
    write_text(path("setup.sh"), "#!/bin/sh\nexit 0\n", 0755);
  }

  std::string path(const std::string& name) const { return m_dir.file(name); }

  ChildResult run(const std::vector<std::string>& argv, const std::string& stdin_text = "",
                  const quorin::test::Environment& env = {}) {
    quorin::test::ChildOptions options;
    // Without a text the child reads /dev/null and meets the end of input at once. The file named
    // stdin can be overwritten by the next call because run_child waits for the child before it
    // returns.
    if (!stdin_text.empty()) {
      write_text(path("stdin"), stdin_text);
      options.stdin_path = path("stdin");
    }
    // The changes lie over the test's own environment, so PATH and the rest stay in place for the
    // child.
    options.env = quorin::test::environment_with(env);
    options.cwd = m_dir.str();
    return quorin::test::run_child(argv, options);
  }
  ChildResult pack(std::vector<std::string> args, const quorin::test::Environment& env = {}) {
    args.insert(args.begin(), QUORIN_PACK_PATH);
    return run(args, "", env);
  }
  ChildResult minisign(std::vector<std::string> args, const std::string& stdin_text = "") {
    args.insert(args.begin(), quorin::test::peer_path(quorin::test::Peer::Minisign));
    return run(args, stdin_text);
  }

  // An unsigned installer of the terminal stub.
  std::string installer(const std::string& name) {
    const ChildResult made = pack({"create", "-o", path(name), "--title", "Peer Setup", "--stub",
                                   (quorin::test::build_dir() / "bin" / "quorin-extractor").string(), "--readme",
                                   path("README.TXT"), "--setup", path("setup.sh")});
    // An EXPECT, since an ASSERT returns without a value and does not compile in a function that
    // returns a string. After a failed build the path is returned all the same.
    EXPECT_EQ(made.exit_code(), 0) << made.err;
    return path(name);
  }

  // minisign's key id, from the comment of the public key it wrote.
  std::string minisign_key_id(const std::string& pub) {
    std::smatch m;
    const std::string text = quorin::test::read_text(pub);
    // The pattern takes up to 16 upper-case hex digits; with no match the id is an empty string.
    return std::regex_search(text, m, std::regex("minisign public key ([0-9A-F]{1,16})")) ? m[1].str() : "";
  }

  quorin::test::TempDir m_dir{"signature-peer"};
};

TEST_F(SignaturePeer, KeysMinisignMakesSignThroughThePacker) {
  ASSERT_EQ(minisign({"-G", "-W", "-p", path("plain.pub"), "-s", path("plain.key")}).exit_code(), 0);
  // Without -W minisign asks for the passphrase and then for its repetition, so the line is given
  // twice.
  ASSERT_EQ(minisign({"-G", "-p", path("locked.pub"), "-s", path("locked.key")}, "pass word\npass word\n").exit_code(),
            0);
  write_text(path("passphrase"), "pass word\n");
  for (const std::string key : {"plain", "locked"}) {
    const std::string signed_installer = installer(key + ".run");
    const ChildResult signed_ = pack({"sign", "--key", path(key + ".key"), signed_installer},
                                     {{"QUORIN_PACK_PASSPHRASE_FILE", path("passphrase")}});
    ASSERT_EQ(signed_.exit_code(), 0) << key << ": " << signed_.err;
    const ChildResult verified = pack({"verify", "--key", path(key + ".pub"), signed_installer});
    EXPECT_EQ(verified.exit_code(), 0) << key << ": " << verified.err;
    // The id comes from the file minisign wrote, so both programs must read the same id from one
    // key.
    EXPECT_NE(verified.out.find("Signature: good, key " + minisign_key_id(path(key + ".pub"))), std::string::npos)
        << verified.out;
  }
}

TEST_F(SignaturePeer, DetachedSignaturesVerifyWithMinisignAndAChangedByteDoesNot) {
  ASSERT_EQ(pack({"keygen", "--no-passphrase", "-o", path("ours")}).exit_code(), 0);
  const ChildResult made =
      pack({"create", "-o", path("signed.run"), "--title", "Peer Setup", "--stub",
            (quorin::test::build_dir() / "bin" / "quorin-extractor").string(), "--readme", path("README.TXT"), "--setup",
            path("setup.sh"), "--sign", path("ours.key"), "--detached", "--product", "Peer", "--product-version", "2.1"});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  // With no -x minisign looks for signed.run.minisig beside the file, so this also checks the name
  // --detached gives its signature.
  const ChildResult verified = minisign({"-V", "-p", path("ours.pub"), "-m", path("signed.run")});
  EXPECT_EQ(verified.exit_code(), 0) << verified.out << verified.err;
  // Product, version and title make up the start of the trusted comment; what follows "signed " is
  // left open.
  EXPECT_NE(verified.out.find("Trusted comment: Peer 2.1 (Peer Setup), signed "), std::string::npos) << verified.out;

  Bytes bytes = read_bytes(path("signed.run"));
  // Flipping the lowest bit always changes the byte, 0x40 to 0x41 for instance, and keeps the
  // length; key and signature file stay as they were, so only the contents can make the second
  // check fail.
  bytes[bytes.size() / 2] ^= 0x01;
  write_bytes(path("signed.run"), bytes);
  EXPECT_NE(minisign({"-V", "-p", path("ours.pub"), "-m", path("signed.run")}).exit_code(), 0);
}

TEST_F(SignaturePeer, AMinisignSignaturePutInTheBlockByHandVerifiesInThePacker) {
  ASSERT_EQ(minisign({"-G", "-W", "-p", path("m.pub"), "-s", path("m.key")}).exit_code(), 0);
  const std::string target = installer("by-hand.run");
  // minisign signs the installer while it has no block yet, and -x keeps the result in a file of
  // its own.
  const ChildResult signed_ =
      minisign({"-S", "-W", "-s", path("m.key"), "-m", target, "-x", path("by-hand.minisig"), "-t", "made by minisign"});
  ASSERT_EQ(signed_.exit_code(), 0) << signed_.err;
  Bytes bytes = read_bytes(target);
  const Bytes block = signature::make_block(read_bytes(path("by-hand.minisig")));
  // The block goes after the last byte, so the bytes before it are still those minisign signed.
  bytes.insert(bytes.end(), block.begin(), block.end());
  write_bytes(target, bytes);

  const ChildResult verified = pack({"verify", "--key", path("m.pub"), target});
  EXPECT_EQ(verified.exit_code(), 0) << verified.err;
  const ChildResult listed = pack({"list", target});
  // list gets no key, so it names the signer's id without the word "good" that verify prints.
  EXPECT_NE(listed.out.find("Signature: key " + minisign_key_id(path("m.pub")) + "\nTrusted comment: made by minisign\n"),
            std::string::npos)
      << listed.out;
}

// Our encrypted key is minisign's format: minisign opens it with the
// passphrase; the packer refuses a wrong one and leaves the installer as it was.
TEST_F(SignaturePeer, OurEncryptedKeyOpensInMinisignAndAWrongPassphraseIsRefused) {
  write_text(path("passphrase"), "correct horse\n");
  write_text(path("wrong"), "battery staple\n");
  const ChildResult made = pack({"keygen", "-o", path("enc")}, {{"QUORIN_PACK_PASSPHRASE_FILE", path("passphrase")}});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  // Exactly 0600: one more bit for the group or others fails the comparison.
  EXPECT_EQ(fs::status(path("enc.key")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string target = installer("enc.run");
  // Signing asks for the passphrase once, hence one line here. The signature lands in
  // enc.run.minisig, where -V looks for it, and the installer itself is unchanged.
  ASSERT_EQ(minisign({"-S", "-s", path("enc.key"), "-m", target}, "correct horse\n").exit_code(), 0);
  EXPECT_EQ(minisign({"-V", "-p", path("enc.pub"), "-m", target}).exit_code(), 0);

  const Bytes before = read_bytes(target);
  const ChildResult refused =
      pack({"sign", "--key", path("enc.key"), target}, {{"QUORIN_PACK_PASSPHRASE_FILE", path("wrong")}});
  EXPECT_EQ(refused.exit_code(), 1);
  EXPECT_NE(refused.err.find("wrong passphrase"), std::string::npos) << refused.err;
  EXPECT_EQ(read_bytes(target), before);
}

// Re-signing replaces the block, and no signature moves a byte before it:
// the installer the stub reads is the unsigned one, byte for byte.
TEST_F(SignaturePeer, ReSigningReplacesTheBlockAndKeepsEveryByteBeforeIt) {
  ASSERT_EQ(pack({"keygen", "--no-passphrase", "-o", path("a")}).exit_code(), 0);
  ASSERT_EQ(pack({"keygen", "--no-passphrase", "-o", path("b")}).exit_code(), 0);
  const std::string target = installer("twice.run");
  const Bytes unsigned_bytes = read_bytes(target);
  ASSERT_EQ(pack({"sign", "--key", path("a.key"), target}).exit_code(), 0);
  ASSERT_EQ(pack({"sign", "--key", path("b.key"), target}).exit_code(), 0);
  const Bytes twice = read_bytes(target);
  std::string why;
  const auto split = signature::split_signed(twice, &why);
  // An ASSERT because the next line reads through split.
  ASSERT_TRUE(split && split->is_signed) << why;
  // Had the second signing gone on top of the first, the message would still hold the first block
  // and be longer than the unsigned installer.
  EXPECT_EQ(Bytes(split->message.begin(), split->message.end()), unsigned_bytes);
  EXPECT_EQ(pack({"verify", "--key", path("b.pub"), target}).exit_code(), 0);
  // The second signature took the place of the first, so the first key no longer fits.
  const ChildResult by_a = pack({"verify", "--key", path("a.pub"), target});
  EXPECT_EQ(by_a.exit_code(), 1);
  EXPECT_NE(by_a.err.find("not by the given key"), std::string::npos) << by_a.err;
  // An unsigned installer fails verification against a key.
  const std::string plain = installer("plain.run");
  const ChildResult unsigned_run = pack({"verify", "--key", path("a.pub"), plain});
  EXPECT_EQ(unsigned_run.exit_code(), 1);
  EXPECT_NE(unsigned_run.err.find("not signed"), std::string::npos) << unsigned_run.err;
}

}  // namespace
