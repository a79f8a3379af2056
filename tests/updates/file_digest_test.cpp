/*
 * Checks that a BLAKE2b-512 digest built piece by piece equals one taken over the whole input, and
 * that verifying an update with such a digest gives the same verdict as verifying from its full
 * content. Generated bodies are signed with minisign, some are then altered, and each goes through
 * verify_update_file and the lower verify_signature with and without the digest. Only prehashed
 * signatures get a digest on the way, because legacy ones sign the content itself.
 */
#include "updates/file_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "chunked_body.h"
#include "minisign_tool.h"
#include "support/temp_dir.h"
#include "updates/download_and_verify.h"
#include "updates/minisign.h"

namespace krt::updates {
namespace {

using test_support::base64;
using test_support::minisign_signature;
using test_support::SignatureKind;
using test_support::test_public_key_base64;
using test_support::test_secret_key;

using test_support::kKiB;
using test_support::kMiB;

// Writes the high four bits of each byte first, so 0xba becomes "ba" and the 64 bytes give 128
// digits.
std::string hex(const Blake2bDigest& digest) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += kDigits[byte >> 4U];
    text += kDigits[byte & 0xFU];
  }
  return text;
}

TEST(FileDigest, IsBlake2b512) {
  // The test vectors of RFC 7693 and of the BLAKE2 reference for the empty input.
  struct {
    std::string_view input;
    // Adjacent literals join into one string, so the pieces of each vector read as a single run of
    // digits.
    std::string_view expected;
  } cases[] = {
      {"abc",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de453"
       "3"
       "cc9518d38aa8dbf1925ab92386edd4009923"},
      {"",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934"
       "e"
       "b04b903a685b1448b755d56f701afe9be2ce"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(blake2b_digest(c.input)), c.expected) << c.input;
  }
}

TEST(FileDigest, TakenInPiecesEqualsTakenWhole) {
  const std::string body = test_support::patterned_body(3 * kMiB + 17);
  const Blake2bDigest whole = blake2b_digest(body);
  // BLAKE2b works on blocks of 128 bytes. The sizes stay below a block, fill it exactly or end one
  // byte past a block boundary, and the last hands over everything at once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{127}, std::size_t{128}, 16 * kKiB + 1,
                                  512 * kKiB, body.size()}) {
    FileDigest digest;
    // substr stops at the end of the body, so the last piece may be shorter: with pieces of 128 it
    // holds the 17 odd bytes.
    for (std::size_t at = 0; at < body.size(); at += piece) {
      digest.update(std::string_view(body).substr(at, piece));
    }
    EXPECT_EQ(digest.finish(), whole) << piece;
  }
}

// The check with the digest taken during the download decides as the check over the whole
// buffer does, with the same texts, for real minisign signatures of both algorithms.
class DigestTakenOnTheWay : public ::testing::Test {
 protected:
  // Signs `content` through a file of its own and returns the signature in base64, the form
  // decode_signature and verify_update_file take. The default key matches
  // test_public_key_base64(), so another key must lead to a refusal.
  std::string sign(const std::string& content, std::string_view comment, SignatureKind kind,
                   const std::filesystem::path& key = test_secret_key()) {
    const auto file = m_files / ("signed-" + std::to_string(m_count++));
    krt::testing::write_test_file(file, content);
    return base64(minisign_signature(file, key, comment, kind));
  }

  krt::testing::TempDir m_files;
  // Numbers the signed files so that no call of sign() overwrites an earlier one. GoogleTest
  // builds a new fixture for each test, so the count starts again at 0.
  int m_count = 0;
};

// The digest of `file` taken in the pieces a download hands over, when one is asked for.
std::optional<Blake2bDigest> received_digest(std::string_view file, bool take_digest) {
  // No value makes verify_update_file work from the content alone, as legacy signatures need.
  if (!take_digest) {
    return std::nullopt;
  }
  FileDigest digest;
  // A file of 5 MiB + 11 bytes gives 320 full pieces and one of 11 bytes. An empty file never
  // enters the loop and gets the digest of no input.
  for (std::size_t at = 0; at < file.size(); at += 16 * kKiB) {
    digest.update(file.substr(at, 16 * kKiB));
  }
  return digest.finish();
}

TEST_F(DigestTakenOnTheWay, DecidesLikeTheCheckOfTheWholeFile) {
  const std::string content = test_support::patterned_body(5 * kMiB + 11);
  // Flipping the lowest bit always changes the byte and keeps the length, so a refusal can only
  // come from the content.
  const auto flipped = [&content](std::size_t at) {
    std::string changed = content;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    return changed;
  };
  const krt::testing::TempDir other_keys;
  test_support::make_minisign_key_pair(other_keys.path());

  struct Case {
    const char* name;
    std::string file;
    std::string signature;
    std::string_view version;
    // No value means that the file must be accepted.
    std::optional<UpdateFailure> expected;
  };
  std::vector<Case> cases;
  for (const auto kind : {SignatureKind::prehashed, SignatureKind::legacy}) {
    // The version is one of the tab-separated fields of the trusted comment and need not come
    // first.
    const std::string good = sign(content, "timestamp:1\tversion:0.30.0", kind);
    const std::string newer = sign(content, "version:0.31.0", kind);
    const std::string other_key = sign(content, "version:0.30.0", kind, other_keys / "key.sec");
    cases.push_back({"accepted", content, good, "0.30.0", std::nullopt});
    cases.push_back(
        {"first byte flipped", flipped(0), good, "0.30.0", UpdateFailure::bad_signature});
    cases.push_back({"middle byte flipped", flipped(content.size() / 2), good, "0.30.0",
                     UpdateFailure::bad_signature});
    cases.push_back({"last byte flipped", flipped(content.size() - 1), good, "0.30.0",
                     UpdateFailure::bad_signature});
    cases.push_back({"one byte short", content.substr(0, content.size() - 1), good, "0.30.0",
                     UpdateFailure::bad_signature});
    // The signature itself is valid here, so only the comparison of 0.31.0 with the requested
    // 0.30.0 can refuse the file.
    cases.push_back({"signed for another version", content, newer, "0.30.0",
                     UpdateFailure::signed_version_mismatch});
    // Both checks would fail, and the expected answer is the signature's: the version in the
    // comment means nothing until the signature holds.
    cases.push_back({"changed and signed for another version", flipped(7), newer, "0.30.0",
                     UpdateFailure::bad_signature});
    cases.push_back({"other key", content, other_key, "0.30.0", UpdateFailure::bad_signature});
  }
  for (const auto& c : cases) {
    const auto decoded = decode_signature(c.signature);
    ASSERT_TRUE(decoded) << c.name;
    const bool prehashed = decoded->algorithm == SignatureAlgorithm::prehashed;
    // Taken from the case's own file, altered or not. A digest of the original `content` would let
    // the flipped bytes pass unnoticed.
    const auto digest = received_digest(c.file, prehashed);
    ASSERT_EQ(digest.has_value(), prehashed) << c.name;

    const auto whole = verify_update_file(c.file, c.signature, c.version, test_public_key_base64());
    const auto on_the_way =
        verify_update_file(c.file, c.signature, c.version, test_public_key_base64(), digest);
    // "ED" and "Ed" are the algorithm marks minisign writes into prehashed and legacy signatures.
    const std::string label = std::string(c.name) + (prehashed ? " (ED)" : " (Ed)");
    // The outcome is settled before error() is read below, since a successful result holds no
    // error.
    ASSERT_EQ(whole.has_value(), !c.expected.has_value()) << label;
    ASSERT_EQ(on_the_way.has_value(), !c.expected.has_value()) << label;
    if (c.expected) {
      EXPECT_EQ(whole.error(), *c.expected) << label;
      EXPECT_EQ(on_the_way.error(), *c.expected) << label;
    }

    // The minisign layer gives the same text both ways.
    const auto key = decode_public_key(test_public_key_base64());
    ASSERT_TRUE(key);
    const auto plain = verify_signature(c.file, *decoded, *key);
    // This overload needs a digest in every case, so for legacy signatures one is computed here,
    // and the result must still match the plain check.
    const auto with_digest =
        verify_signature(c.file, digest.value_or(blake2b_digest(c.file)), *decoded, *key);
    // Compared with each other and not with `expected`, because this layer is given no version: a
    // file signed for another version passes here and is refused only by verify_update_file.
    ASSERT_EQ(plain.has_value(), with_digest.has_value()) << label;
    if (!plain) {
      EXPECT_EQ(plain.error(), with_digest.error()) << label;
    }
  }
}

TEST_F(DigestTakenOnTheWay, ChecksTheSignatureTextsInTheSameOrder) {
  const std::string content = test_support::patterned_body(100 * kKiB);
  const std::string good = sign(content, "version:0.31.0", SignatureKind::prehashed);
  const auto digest = received_digest(content, true);
  ASSERT_TRUE(digest);
  const auto key = decode_public_key(test_public_key_base64());
  ASSERT_TRUE(key);
  auto signature = decode_signature(good);
  ASSERT_TRUE(signature);

  struct {
    const char* name;
    // Applied to a fresh copy of the good signature, so the changes of one case do not reach the
    // next.
    void (*change)(MinisignSignature&);
    std::string_view expected;
  } cases[] = {
      {"key identifier first, even with a wrong signature",
       [](MinisignSignature& s) {
         // Two parts are broken at once, so the text that comes back tells which check ran first.
         s.key_id[0] ^= 1U;
         s.signature[0] ^= 1U;
       },
       "the signature was made with another key"},
      {"signature before the global signature",
       [](MinisignSignature& s) {
         // The key identifier is left intact, which lets the check get as far as the signatures.
         s.signature[5] ^= 1U;
         s.global_signature[5] ^= 1U;
       },
       "the signature does not match the file"},
      {"global signature", [](MinisignSignature& s) { s.trusted_comment += "\tx:1"; },
       "the global signature does not match the trusted comment"},
  };
  for (const auto& c : cases) {
    MinisignSignature changed = *signature;
    c.change(changed);
    // The content is still passed beside the digest, and both forms must refuse with the same
    // text.
    const auto with_digest = verify_signature(content, *digest, changed, *key);
    const auto plain = verify_signature(content, changed, *key);
    ASSERT_FALSE(with_digest) << c.name;
    ASSERT_FALSE(plain) << c.name;
    EXPECT_EQ(with_digest.error(), c.expected) << c.name;
    EXPECT_EQ(plain.error(), c.expected) << c.name;
  }
  // A digest of other bytes is refused, which shows the digest is what is checked.
  EXPECT_FALSE(verify_signature(content, blake2b_digest("other bytes"), *signature, *key));
}

}  // namespace
}  // namespace krt::updates
