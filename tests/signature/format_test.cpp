// The signature block and minisign's text formats: what is refused, and
// signatures made here checked here (minisign checks them in peer_test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signature/block.h"
#include "signature/signing.h"
#include "signature/verify.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Builds the 16 bytes that end a signed file: 8 of magic, then version and length, each as four
// bytes with the lowest first. A length of 1000, for example, becomes E8 03 00 00.
Bytes footer(uint32_t version, uint32_t length) {
  Bytes out(signature::kFooterMagic, signature::kFooterMagic + 8);
  for (uint32_t value : {version, length})
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(SignatureBlock, SplitsTheMessageFromItsBlockAndRefusesMalformedFooters) {
  const Bytes message = bytes_of("installer bytes, trailer last");
  const Bytes body = bytes_of("signature text\n");
  const Bytes block = signature::make_block(body);
  // A block is the body followed by its footer, and the length counts the body alone: here 15, for
  // a block of 31 bytes. With the footer last, the split can work backwards from the end of the
  // file.
  EXPECT_EQ(block, cat({body, footer(1, static_cast<uint32_t>(body.size()))}));

  std::string why;
  const Bytes file = cat({message, block});
  auto split = signature::split_signed(file, &why);
  ASSERT_TRUE(split) << why;
  EXPECT_TRUE(split->is_signed);
  EXPECT_EQ(Bytes(split->message.begin(), split->message.end()), message);
  EXPECT_EQ(Bytes(split->body.begin(), split->body.end()), body);

  // A file without a footer is not an error: the split succeeds, and all of the file is the
  // message.
  auto unsigned_file = signature::split_signed(message, &why);
  ASSERT_TRUE(unsigned_file);
  EXPECT_FALSE(unsigned_file->is_signed);
  EXPECT_EQ(unsigned_file->message.size(), message.size());

  struct Case {
    const char* what;
    Bytes file;
    const char* reason;
  };
  // Each row breaks one rule. The 9000-byte body is really there, so the size limit refuses it,
  // not the length of the file. With two blocks, taking off the last one leaves a message that
  // again ends in a footer.
  const Case refused[] = {
      {"another version", cat({message, body, footer(2, static_cast<uint32_t>(body.size()))}), "unknown version"},
      {"an empty body", cat({message, footer(1, 0)}), "out of bounds"},
      {"a body longer than the file", cat({body, footer(1, 1000)}), "out of bounds"},
      {"a body over the limit", cat({Bytes(9000, 'x'), footer(1, 9000)}), "out of bounds"},
      {"two blocks", cat({message, block, block}), "two signature blocks"},
  };
  for (const Case& c : refused) {
    // Cleared so that a reason left by the previous row cannot match this one.
    why.clear();
    EXPECT_FALSE(signature::split_signed(c.file, &why)) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    // The resource reader then sees the whole file, which has no trailer.
    EXPECT_EQ(signature::signed_part(c.file).size(), c.file.size()) << c.what;
  }
}

TEST(Base64, MatchesTheStandardVectorsAndDecodesOnlyTheExactLength) {
  // The lengths 0 to 6 cover all three endings: two padding signs, one, and none.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    const std::string text = plain;
    EXPECT_EQ(signature::base64_encode(bytes_of(text)), encoded);
    Bytes out(text.size());
    EXPECT_TRUE(signature::base64_decode_exact(encoded, out.data(), out.size())) << encoded;
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
  }
  // Six bytes hold the largest result asked for below. The size passed in is the exact number of
  // bytes wanted, so both longer and shorter results are refused.
  uint8_t out[6];
  EXPECT_FALSE(signature::base64_decode_exact("Zm9vYmFy", out, 5));  // one byte more than asked
  EXPECT_FALSE(signature::base64_decode_exact("Zm9vYg==", out, 5));  // fewer
  EXPECT_FALSE(signature::base64_decode_exact("Zm9v*mFy", out, 6));  // not the alphabet
  EXPECT_FALSE(signature::base64_decode_exact("Zm=vYmFy", out, 6));  // padding inside
  EXPECT_FALSE(signature::base64_decode_exact("Zm9vYmF", out, 6));   // not whole groups
}

TEST(SignatureText, ASignatureMadeHereVerifiesAndEveryChangeIsTold) {
  // Without a passphrase the secret key is stored in the open form, and the empty string below
  // opens it.
  const signature::KeyFiles files = signature::generate_key_files(std::nullopt);
  std::string why;
  auto pub = signature::parse_public_key(files.public_text, &why);
  ASSERT_TRUE(pub) << why;
  auto secret = signature::open_secret_key(files.secret_text, "", &why);
  ASSERT_TRUE(secret) << why;
  const Bytes message = bytes_of("the installer without its block");
  const signature::Signature made =
      signature::sign(*secret, signature::prehash(message), "Product 1.0, signed today", "untrusted");
  // The signature goes through its text form first, so writing and reading are tested along with
  // the verdicts.
  auto parsed = signature::parse_signature(signature::format_signature(made), &why);
  ASSERT_TRUE(parsed) << why;
  EXPECT_EQ(parsed->trusted_comment, "Product 1.0, signed today");
  EXPECT_EQ(signature::verify(*parsed, signature::prehash(message), *pub), signature::Verdict::Valid);

  // From here on, each check changes one thing in a fresh copy of the valid data, so every verdict
  // can be traced to that change. Flipping the lowest bit turns the final k of the message into j.
  Bytes changed = message;
  changed.back() ^= 1;
  EXPECT_EQ(signature::verify(*parsed, signature::prehash(changed), *pub), signature::Verdict::ContentChanged);
  signature::Signature comment = *parsed;
  // Only the P of Product becomes lower case. The content still matches its signature, so the
  // verdict must blame the comment.
  comment.trusted_comment[0] = 'p';
  EXPECT_EQ(signature::verify(comment, signature::prehash(message), *pub), signature::Verdict::CommentChanged);
  signature::Signature other = *parsed;
  // A different key number must be reported as another key, not as changed content.
  other.key_number[0] ^= 1;
  EXPECT_EQ(signature::verify(other, signature::prehash(message), *pub), signature::Verdict::OtherKey);
}

TEST(SignatureText, RefusesWhatCannotBeChecked) {
  // The 13 + 86 + 1 characters make 25 groups of four, which is 75 bytes less one for the padding
  // sign: 2 + 8 + 64 = 74.
  const std::string good_sig = "RUQAAQIDBAUGB" + std::string(86, 'A') + "=";  // "ED", a key number, 64 bytes: 74 in all
  // With the two padding signs added where it is used, this is 88 characters, or 22 groups, and so
  // 66 - 2 = 64 bytes.
  const std::string global(86, 'A');
  const auto text = [&](const std::string& l1, const std::string& l2, const std::string& l3, const std::string& l4) {
    return l1 + "\n" + l2 + "\n" + l3 + "\n" + l4 + "\n";
  };
  std::string why;
  const std::string u = "untrusted comment: x", t = "trusted comment: y";
  // The unchanged text must parse first; otherwise the rows below could be refused for some shared
  // reason. Parsing looks at the form only, so made-up signature bytes will do.
  ASSERT_TRUE(signature::parse_signature(text(u, good_sig, t, global + "=="), &why)) << why;
  struct Case {
    const char* what;
    std::string text;
  };
  // The shortened values still consist of whole base64 groups, so it is their length that is
  // refused: 96 characters give 72 bytes instead of 74, and 84 give 63 instead of 64. The long
  // comment is y plus 1024 letters, one byte over the limit. The first row is joined by hand
  // because the text helper writes four lines every time.
  const Case refused[] = {
      {"three lines", u + "\n" + good_sig + "\n" + t + "\n"},
      {"no untrusted prefix", text("comment: x", good_sig, t, global + "==")},
      {"no trusted prefix", text(u, good_sig, "comment: y", global + "==")},
      {"the legacy Ed form", text(u, "RWQAAQIDBAUGB" + std::string(86, 'A') + "=", t, global + "==")},
      {"a short signature", text(u, good_sig.substr(0, 96), t, global + "==")},
      {"a short global signature", text(u, good_sig, t, global.substr(0, 84))},
      {"text after the four lines", text(u, good_sig, t, global + "==") + "more\n"},
      {"a comment over 1024 bytes", text(u, good_sig, t + std::string(1024, 'c'), global + "==")},
  };
  for (const Case& c : refused) EXPECT_FALSE(signature::parse_signature(c.text, &why)) << c.what;
}

TEST(SecretKey, AWrongPassphraseIsToldAndTheRightOneOpensTheKey) {
  const signature::KeyFiles files = signature::generate_key_files(std::string("right"));
  std::string why;
  // An empty result means the text could not be read as a key; value_or(false) makes that fail
  // here as well.
  ASSERT_TRUE(signature::secret_key_needs_passphrase(files.secret_text, &why).value_or(false)) << why;
  EXPECT_FALSE(signature::open_secret_key(files.secret_text, "wrong", &why));
  EXPECT_NE(why.find("wrong passphrase"), std::string::npos) << why;
  auto key = signature::open_secret_key(files.secret_text, "right", &why);
  ASSERT_TRUE(key) << why;
  // The key number from the opened key must equal the one reported when the files were made, which
  // shows that the right passphrase gave back the real contents.
  EXPECT_EQ(key->key_number, files.key_number);
}

}  // namespace
