/*
 * Checks the strict Base64 decoder, the reading of minisign public keys and signatures, the
 * verification of a file against them, and the BLAKE2b-512 digest built up in pieces. The
 * signatures come from runs of the real minisign tool on freshly written files, so the decoders
 * are held against its actual output. Malformed keys and signatures are made by altering valid
 * text, and the expected error text shows which check refused them. The later tests verify the
 * same file with a digest collected in pieces and without one, and require the same decision from
 * both.
 */
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "chunked_body.h"
#include "minisign_tool.h"
#include "support/temp_dir.h"
#include "updates/download_and_verify.h"

namespace krt::updates {
namespace {

using test_support::base64;
using test_support::minisign_signature;
using test_support::SignatureKind;
using test_support::test_public_key_base64;
using test_support::test_secret_key;

using test_support::kKiB;
using test_support::kMiB;

// The lines of the development public key file (tests/data/minisign/test.pub).
constexpr std::string_view kKeyComment = "untrusted comment: minisign public key B6FDBC91A18B94D1";
// Decodes to 42 bytes: the two algorithm bytes "Ed", the 8 bytes of the key identifier and the 32
// bytes of the Ed25519 key. As 42 is a multiple of 3, the 56 characters need no padding.
constexpr std::string_view kKeyLine = "RWTRlIuhkbz9tn1KJs3tLlOGBJoiEAxoStR2K6K/vyrPG8iMZUiIcNSz";

// Three outcomes are kept apart: bytes, no bytes and refusal. Empty input decodes to an empty
// string, not to nothing. The row "+/8=" uses both characters that the URL-safe alphabet replaces:
// the values 62, 63 and 60 give the bits 111110 111111 111100, whose first 16 are the bytes FB FF.
TEST(Base64Strict, DecodesOnlyPaddedStandardBase64) {
  struct {
    // A std::string, so that the row built with an explicit length of 5 keeps its zero byte; as a
    // C string it would end there and equal the valid "YQ==". The literal with \xd2 is split in
    // two because a hexadecimal escape takes in every hex digit after it, and D is one.
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"+/8=", "\xfb\xff"},
      {"YQ", std::nullopt},      // padding missing
      {"YQ=", std::nullopt},     //
      {"YQ===", std::nullopt},   // too much padding
      {"Y Q==", std::nullopt},   // white space inside
      {"YQ==\n", std::nullopt},  // line break after
      {"\nYQ==", std::nullopt},  //
      {"YQ==YQ==", std::nullopt},
      {"-_8=", std::nullopt},  // URL-safe alphabet
      {"YQ==!", std::nullopt},
      {std::string("YQ==\0", 5), std::nullopt},
      {"QU\xd2"
       "D",
       std::nullopt},  // a byte beyond ASCII, which libsodium reads as a letter
      {"YW\xc3\xa9=", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes around the input make leading and trailing white space visible in a failure
    // message.
    EXPECT_EQ(decode_base64_strict(c.input), c.expected) << '"' << c.input << '"';
  }
}

// Compares the decoded key with values obtained without decode_public_key: the identifier written
// out by hand, and the key bytes taken straight from the key line.
TEST(MinisignPublicKey, ReadsTheDevelopmentKey) {
  const auto key = decode_public_key(test_public_key_base64());
  ASSERT_TRUE(key) << key.error();
  // minisign prints the identifier as a little-endian number: B6FDBC91A18B94D1.
  EXPECT_EQ(key->key_id, (KeyId{0xD1, 0x94, 0x8B, 0xA1, 0x91, 0xBC, 0xFD, 0xB6}));
  const auto line = decode_base64_strict(kKeyLine);
  ASSERT_TRUE(line);
  // The first 10 bytes are the algorithm (2) and the key identifier (8); what remains is the
  // 32-byte key.
  EXPECT_EQ(std::string(key->ed25519.begin(), key->ed25519.end()), line->substr(10));
}

// There are two layers of Base64: the whole file is encoded once more, and its second line is
// Base64 by itself. Each refusal has a text that tells at which layer or step it happened, so a
// row fails if an earlier check starts to catch its input.
TEST(MinisignPublicKey, RefusesMalformedKeys) {
  const std::string comment(kKeyComment);
  const std::string key_line(kKeyLine);
  const std::string key_bytes = *decode_base64_strict(key_line);
  // Swaps only the first two bytes and keeps identifier and key, so the line still decodes to 42
  // bytes and the length check cannot be what refuses it. "ED" is accepted next to "Ed", while
  // "ed" and "Ex" are not.
  const auto with_algorithm = [&](std::string_view algorithm) {
    return comment + "\n" + base64(std::string(algorithm) + key_bytes.substr(2)) + "\n";
  };
  const std::string valid = comment + "\n" + key_line + "\n";
  struct {
    const char* name;
    std::string base64_text;
    std::optional<std::string> expected_error;  // nothing: accepted
  } cases[] = {
      {"the file as minisign writes it", base64(valid), std::nullopt},
      {"without the final line feed", base64(comment + "\n" + key_line), std::nullopt},
      {"second algorithm byte upper case", base64(with_algorithm("ED")), std::nullopt},
      {"line break in the Base64", base64(valid).insert(40, "\n"), "the public key is not Base64"},
      {"space after the Base64", base64(valid) + " ", "the public key is not Base64"},
      {"one line", base64(key_line + "\n"), "the public key is not two lines"},
      {"three lines", base64(valid + "RWQ=\n"), "the public key is not two lines"},
      {"key line of 41 bytes", base64(comment + "\n" + base64(key_bytes.substr(1)) + "\n"),
       "the public key line is not Base64 of 42 bytes"},
      {"key line not Base64", base64(comment + "\n" + key_line + "!\n"),
       "the public key line is not Base64 of 42 bytes"},
      {"other algorithm", base64(with_algorithm("Ex")), "the public key is not an Ed25519 key"},
      {"lower-case first algorithm byte", base64(with_algorithm("ed")),
       "the public key is not an Ed25519 key"},
  };
  for (const auto& c : cases) {
    const auto key = decode_public_key(c.base64_text);
    // ASSERT_FALSE leaves the test before error() is read from a key that was decoded after all.
    if (c.expected_error) {
      ASSERT_FALSE(key) << c.name;
      EXPECT_EQ(key.error(), *c.expected_error) << c.name;
    } else {
      // GoogleTest evaluates the streamed message only when the check fails, so error() is not
      // called on a key that holds a value.
      EXPECT_TRUE(key) << c.name << ": " << key.error();
    }
  }
}

// Gives each test its own directory and helpers that sign with the development key. The helper
// sign() returns the signature file as plain text, so that tests can take its lines apart; callers
// put it through base64() before decode_signature.
class MinisignSignatures : public ::testing::Test {
 protected:
  // Signs `content` (written to a fresh file) with the development key.
  std::string sign(std::string_view content, std::string_view trusted_comment,
                   SignatureKind kind = SignatureKind::prehashed) {
    // The counter gives every signed file its own name. The signature is written beside the file
    // under the same name plus an ending, so it does not overwrite an earlier one either.
    const auto file = m_directory / ("signed-" + std::to_string(m_count++));
    krt::testing::write_test_file(file, content);
    return minisign_signature(file, test_secret_key(), trusted_comment, kind);
  }

  // Dereferences without a check: the development key has to decode, which ReadsTheDevelopmentKey
  // tests by itself.
  static MinisignPublicKey key() { return *decode_public_key(test_public_key_base64()); }

  krt::testing::TempDir m_directory;
  int m_count = 0;
};

// The four lines of a signature file, without line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Takes only text that ends in a line feed. The final line feed therefore adds no empty fifth
  // line, and anything after it would be dropped: "a\nb" gives just "a".
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The reverse of lines_of: the ending is put after every line, the last one included, so joining
// the untouched lines with the default ending restores the text.
std::string joined(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += end;
  }
  return text;
}

// The trusted comment contains a tab, which must come back unchanged and without the "trusted
// comment: " prefix of its line.
TEST_F(MinisignSignatures, ReadsEveryLine) {
  const std::string file_text = sign("content", "version:0.30.0\tfile:krt.AppImage");
  const auto signature = decode_signature(base64(file_text));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(signature->algorithm, SignatureAlgorithm::prehashed);
  EXPECT_EQ(signature->key_id, key().key_id);
  EXPECT_EQ(signature->trusted_comment, "version:0.30.0\tfile:krt.AppImage");
  const auto lines = lines_of(file_text);
  ASSERT_EQ(lines.size(), 4U);
  // The fourth line is the global signature alone, with no algorithm or identifier before it, so
  // its decoded bytes are compared whole.
  const auto global = decode_base64_strict(lines[3]);
  EXPECT_EQ(std::string(signature->global_signature.begin(), signature->global_signature.end()),
            *global);
  // Without the "-l" option the tool makes prehashed signatures, so the other algorithm needs a
  // signature of its own.
  EXPECT_EQ(decode_signature(base64(sign("content", "c", SignatureKind::legacy)))->algorithm,
            SignatureAlgorithm::legacy);
}

// The rows follow the same pattern as for public keys: each alters one part of a valid signature
// and names the check that must refuse it. Carriage returns and lines after the fourth are
// tolerated inside the text, yet no white space is tolerated in the Base64 around it.
TEST_F(MinisignSignatures, RefusesMalformedSignatureTexts) {
  const auto lines = lines_of(sign("content", "version:0.30.0"));
  ASSERT_EQ(lines.size(), 4U);
  // These are 74 bytes: 2 for the algorithm, 8 for the key identifier and 64 for the signature.
  // Dropping the first leaves the 73 of the length row.
  const std::string signature_bytes = *decode_base64_strict(lines[1]);
  // Works on a copy, so the replacements do not add up from row to row. Raw "RW" is a row of its
  // own because the Base64 of "Ed" begins with these letters: a decoder that compared the encoded
  // text instead of the decoded bytes would mix them up.
  const auto replaced = [&](std::size_t index, std::string line) {
    auto copy = lines;
    copy[index] = std::move(line);
    return base64(joined(copy));
  };
  struct {
    const char* name;
    std::string base64_text;
    std::optional<std::string> expected_error;  // nothing: accepted
  } cases[] = {
      {"as minisign writes it", base64(joined(lines)), std::nullopt},
      {"carriage returns before line feeds", base64(joined(lines, "\r\n")), std::nullopt},
      {"an extra line after the fourth", base64(joined(lines) + "extra\n"), std::nullopt},
      {"line break inside the Base64", base64(joined(lines)).insert(60, "\n"),
       "the signature is not Base64"},
      {"space inside the Base64", base64(joined(lines)).insert(8, " "),
       "the signature is not Base64"},
      {"trailing line feed after the Base64", base64(joined(lines)) + "\n",
       "the signature is not Base64"},
      {"not UTF-8", replaced(0, "untrusted comment: \xff"), "the signature is not UTF-8 text"},
      {"three lines", base64(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"),
       "the signature has fewer than four lines"},
      {"signature line of 73 bytes", replaced(1, base64(signature_bytes.substr(1))),
       "the signature line is not Base64 of 74 bytes"},
      {"signature line not Base64", replaced(1, lines[1] + "="),
       "the signature line is not Base64 of 74 bytes"},
      {"global signature of 63 bytes",
       replaced(3, base64(decode_base64_strict(lines[3])->substr(1))),
       "the global signature line is not Base64 of 64 bytes"},
      {"third line without the prefix", replaced(2, "version:0.30.0"),
       "the third line is not a trusted comment"},
      {"prefix in upper case", replaced(2, "Trusted comment: version:0.30.0"),
       "the third line is not a trusted comment"},
      {"unknown algorithm", replaced(1, base64("Ex" + signature_bytes.substr(2))),
       "unsupported signature algorithm"},
      {"algorithm of a public key line", replaced(1, base64("RW" + signature_bytes.substr(2))),
       "unsupported signature algorithm"},
  };
  for (const auto& c : cases) {
    const auto signature = decode_signature(c.base64_text);
    if (c.expected_error) {
      ASSERT_FALSE(signature) << c.name;
      // The texts are compared exactly, so rewording an error message in the decoder means
      // changing this table too.
      EXPECT_EQ(signature.error(), *c.expected_error) << c.name;
    } else {
      EXPECT_TRUE(signature) << c.name << ": " << signature.error();
    }
  }
}

TEST_F(MinisignSignatures, AcceptsPrehashedAndLegacySignaturesOfTheFile) {
  const std::string content =
      "\x7f"
      "ELF and some bytes\0 with a zero";
  // One call to verify_signature covers both algorithms, as the decoded signature carries which
  // one was used: prehashed signs the BLAKE2b-512 digest of the file, legacy the bytes themselves.
  for (const auto kind : {SignatureKind::prehashed, SignatureKind::legacy}) {
    const auto signature = decode_signature(base64(sign(content, "timestamp:1\tfile:x", kind)));
    ASSERT_TRUE(signature) << signature.error();
    const auto verified = verify_signature(content, *signature, key());
    EXPECT_TRUE(verified) << verified.error();
  }
}

// Verification has two stages: the signature over the file, then the global signature over that
// signature and the trusted comment. Each row breaks one of them for both algorithms, and the
// expected text tells which stage noticed.
TEST_F(MinisignSignatures, RefusesChangedFilesCommentsAndSignatures) {
  const std::string content = "the installation file";
  for (const auto kind : {SignatureKind::prehashed, SignatureKind::legacy}) {
    const std::string text = sign(content, "version:0.30.0", kind);
    const auto signature = *decode_signature(base64(text));
    auto changed_comment = signature;
    changed_comment.trusted_comment = "version:0.31.0";
    auto changed_signature = signature;
    // Flips a single bit in a copy made after decoding, so the text stays well formed and only the
    // cryptographic check can refuse it. The global signature covers these bytes too, yet the
    // file's signature is the one reported, since it is checked first.
    changed_signature.signature[5] ^= 0x01U;
    auto changed_global = signature;
    changed_global.global_signature[63] ^= 0x80U;
    std::string changed_file = content;
    // The exclusive or works on int, hence the cast back. Here it turns the space at index 3
    // (0x20) into an exclamation mark (0x21), leaving the length as it was.
    changed_file[3] = static_cast<char>(changed_file[3] ^ 0x01);
    struct {
      const char* name;
      std::string file;
      MinisignSignature signature;
      const char* expected_error;
    } cases[] = {
        {"one byte of the file changed", changed_file, signature,
         "the signature does not match the file"},
        {"a byte appended to the file", content + "x", signature,
         "the signature does not match the file"},
        {"empty file", "", signature, "the signature does not match the file"},
        {"signature bytes changed", content, changed_signature,
         "the signature does not match the file"},
        {"trusted comment changed", content, changed_comment,
         "the global signature does not match the trusted comment"},
        {"global signature changed", content, changed_global,
         "the global signature does not match the trusted comment"},
    };
    for (const auto& c : cases) {
      const auto verified = verify_signature(c.file, c.signature, key());
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error(), c.expected_error) << c.name;
    }
  }
}

// Separates two reasons for refusal: an identifier that differs from the key's, which is a plain
// comparison, and a signature that does not fit the key although the identifier does.
TEST_F(MinisignSignatures, RefusesSignaturesOfAnotherKey) {
  // Writes key.pub and key.sec into the fixture's directory; the steps below rely on these two
  // names.
  test_support::make_minisign_key_pair(m_directory.path());
  const auto file = m_directory / "file";
  krt::testing::write_test_file(file, "content");
  const auto signature = *decode_signature(base64(minisign_signature(
      file, m_directory / "key.sec", "version:0.30.0", SignatureKind::prehashed)));
  const auto other_verified = verify_signature("content", signature, key());
  ASSERT_FALSE(other_verified);
  EXPECT_EQ(other_verified.error(), "the signature was made with another key");

  // The same signature claiming the right key's identifier fails on the signature itself.
  auto claimed = signature;
  claimed.key_id = key().key_id;
  const auto claimed_verified = verify_signature("content", claimed, key());
  ASSERT_FALSE(claimed_verified);
  EXPECT_EQ(claimed_verified.error(), "the signature does not match the file");

  // And the other key's own public key accepts it, so the signature itself was sound.
  std::ifstream in(m_directory / "key.pub");
  // The empty braces are the end-of-stream iterator, so the whole file is read with its line
  // feeds. They must stay, because decode_public_key expects the two lines of the key file.
  const std::string other_public((std::istreambuf_iterator<char>(in)), {});
  const auto other_key = decode_public_key(base64(other_public));
  ASSERT_TRUE(other_key) << other_key.error();
  EXPECT_TRUE(verify_signature("content", signature, *other_key));
}

// The BLAKE2b-512 digest.

std::string hex(const Blake2bDigest& digest) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    // High half first, then the low half: 0xBA gives 11 and 10, hence "ba".
    text += kDigits[byte >> 4U];
    text += kDigits[byte & 0xFU];
  }
  return text;
}

TEST(FileDigest, IsBlake2b512) {
  // The test vectors of RFC 7693 and of the BLAKE2 reference for the empty input.
  struct {
    std::string_view input;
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
    // Compares hexadecimal text instead of raw bytes, so a failure prints digests that can be set
    // beside the published ones.
    EXPECT_EQ(hex(blake2b_digest(c.input)), c.expected) << c.input;
  }
}

// BLAKE2b works on blocks of 128 bytes, so the pieces lie below, at and across that size. The 17
// extra bytes make the body end inside a block, and the last piece size passes everything in one
// update.
TEST(FileDigest, TakenInPiecesEqualsTakenWhole) {
  const std::string body = test_support::patterned_body(3 * kMiB + 17);
  const Blake2bDigest whole = blake2b_digest(body);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{127}, std::size_t{128}, 16 * kKiB + 1,
                                  512 * kKiB, body.size()}) {
    FileDigest digest;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      // Near the end substr shortens the piece to what is left: with pieces of 512 KiB the seventh
      // holds only 17 bytes. Cutting a string_view avoids a new string for each of the millions of
      // one-byte pieces.
      digest.update(std::string_view(body).substr(at, piece));
    }
    EXPECT_EQ(digest.finish(), whole) << piece;
  }
}

// The check with the digest taken during the download decides as the check over the whole
// buffer does, with the same texts, for real minisign signatures of both algorithms.
class DigestTakenOnTheWay : public ::testing::Test {
 protected:
  // Unlike the helper of MinisignSignatures this returns Base64 already, the form that
  // verify_update_file and decode_signature take. The key can be replaced to sign as somebody
  // else.
  std::string sign(const std::string& content, std::string_view comment, SignatureKind kind,
                   const std::filesystem::path& key = test_secret_key()) {
    const auto file = m_files / ("signed-" + std::to_string(m_count++));
    krt::testing::write_test_file(file, content);
    return base64(minisign_signature(file, key, comment, kind));
  }

  krt::testing::TempDir m_files;
  int m_count = 0;
};

// The digest of `file` taken in the pieces a download hands over, when one is asked for.
std::optional<Blake2bDigest> received_digest(std::string_view file, bool take_digest) {
  // Nothing is returned for legacy signatures, which cover the file's bytes and cannot be checked
  // from a digest.
  if (!take_digest) {
    return std::nullopt;
  }
  FileDigest digest;
  for (std::size_t at = 0; at < file.size(); at += 16 * kKiB) {
    digest.update(file.substr(at, 16 * kKiB));
  }
  return digest.finish();
}

TEST_F(DigestTakenOnTheWay, DecidesLikeTheCheckOfTheWholeFile) {
  const std::string content = test_support::patterned_body(5 * kMiB + 11);
  // Returns a changed copy and leaves the content alone, as later rows and signatures still need
  // the original bytes.
  const auto flipped = [&content](std::size_t at) {
    std::string changed = content;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    return changed;
  };
  const krt::testing::TempDir other_keys;
  test_support::make_minisign_key_pair(other_keys.path());

  // This type has a name, unlike the tables elsewhere, because the rows are collected in a vector
  // at run time: eight for each algorithm, sixteen in all.
  struct Case {
    const char* name;
    std::string file;
    std::string signature;
    std::string_view version;
    // Nothing means that the file is accepted.
    std::optional<UpdateFailure> expected;
  };
  std::vector<Case> cases;
  for (const auto kind : {SignatureKind::prehashed, SignatureKind::legacy}) {
    // The signed version stands in the trusted comment as a "version:" field, here after another
    // field and a tab. It is what verify_update_file compares with the version asked for.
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
    cases.push_back({"signed for another version", content, newer, "0.30.0",
                     UpdateFailure::signed_version_mismatch});
    // Both things are wrong here. The expected failure shows that the signature decides first: the
    // version in a trusted comment means nothing until the signatures hold.
    cases.push_back({"changed and signed for another version", flipped(7), newer, "0.30.0",
                     UpdateFailure::bad_signature});
    cases.push_back({"other key", content, other_key, "0.30.0", UpdateFailure::bad_signature});
  }
  for (const auto& c : cases) {
    const auto decoded = decode_signature(c.signature);
    ASSERT_TRUE(decoded) << c.name;
    // The algorithm is read from the decoded signature, not from the table, since a caller also
    // has to learn from the signature whether a digest is of use.
    const bool prehashed = decoded->algorithm == SignatureAlgorithm::prehashed;
    const auto digest = received_digest(c.file, prehashed);
    ASSERT_EQ(digest.has_value(), prehashed) << c.name;

    const auto whole = verify_update_file(c.file, c.signature, c.version, test_public_key_base64());
    const auto on_the_way =
        verify_update_file(c.file, c.signature, c.version, test_public_key_base64(), digest);
    const std::string label = std::string(c.name) + (prehashed ? " (ED)" : " (Ed)");
    // Both results must agree with the table on success before error() is read from them below.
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
    // The argument of value_or is computed even when a digest is present. For legacy signatures it
    // supplies one because this overload requires it, and the outcome must still equal that of the
    // plain check.
    const auto with_digest =
        verify_signature(c.file, digest.value_or(blake2b_digest(c.file)), *decoded, *key);
    ASSERT_EQ(plain.has_value(), with_digest.has_value()) << label;
    if (!plain) {
      EXPECT_EQ(plain.error(), with_digest.error()) << label;
    }
  }
}

// The first two rows carry two faults at once, so the text shows which check comes first: key
// identifier, then the file's signature, then the global signature. The version 0.31.0 plays no
// part, as verify_signature takes no version to compare with.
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
    // A plain function pointer is enough, because the lambdas capture nothing and convert to it.
    void (*change)(MinisignSignature&);
    std::string_view expected;
  } cases[] = {
      {"key identifier first, even with a wrong signature",
       [](MinisignSignature& s) {
         s.key_id[0] ^= 1U;
         s.signature[0] ^= 1U;
       },
       "the signature was made with another key"},
      {"signature before the global signature",
       [](MinisignSignature& s) {
         s.signature[5] ^= 1U;
         s.global_signature[5] ^= 1U;
       },
       "the signature does not match the file"},
      {"global signature", [](MinisignSignature& s) { s.trusted_comment += "\tx:1"; },
       "the global signature does not match the trusted comment"},
  };
  for (const auto& c : cases) {
    // Each row starts from a new copy of the valid signature, so faults do not carry over to the
    // next.
    MinisignSignature changed = *signature;
    c.change(changed);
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
