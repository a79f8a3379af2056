/*
 * Checks the rules by which a downloaded update is accepted. Two tables cover the text side:
 * finding the version field in a signature's comment, and comparing it with the offered version.
 * The last test joins both with real signatures, made with the test key over a file on disk, and
 * expects either acceptance or one particular failure.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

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

TEST(SignedVersion, TakesTheFirstVersionField) {
  // Tabs separate the fields, and a field counts only if it begins with exactly "version:". So "
  // version:1" and "xversion:1" hold none, while in "version:0.31.0 extra" the value runs on past
  // the space to the end.
  struct {
    const char* comment;
    // A missing field and an empty one differ: "version:" gives an empty text, which does not
    // match the offer 0.31.0 in the next test, while a comment without the field gives nullopt and
    // puts no condition on the offer.
    std::optional<std::string_view> expected;
  } cases[] = {
      {"version:0.31.0", "0.31.0"},
      {"timestamp:1700000000\tfile:KRT.AppImage\tversion:v0.31.0", "v0.31.0"},
      {"version:1\tversion:2", "1"},
      {"version:", ""},
      {"version:0.31.0 extra", "0.31.0 extra"},
      {"", std::nullopt},
      {"timestamp:1700000000\tfile:KRT.AppImage", std::nullopt},
      {"xversion:1", std::nullopt},
      {" version:1", std::nullopt},
      {"Version:1", std::nullopt},
      {"timestamp:1 version:2", std::nullopt},  // a space does not separate fields
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signed_version(c.comment), c.expected) << c.comment;
  }
}

TEST(SignedVersion, ComparesAsVersionsOrElseByteForByte) {
  // Leading "v"s are dropped only where both texts are then valid versions. "1.0" has just two
  // numbers, so "1.0" and "v1.0" are compared byte by byte and differ. For valid versions each
  // identifier must be written alike: "+01" and "+1" have the same rank but do not match.
  struct {
    const char* signed_text;
    const char* offered;
    bool matches;
  } cases[] = {
      {"0.31.0", "0.31.0", true},
      {"v0.31.0", "0.31.0", true},
      {"0.31.0", "vv0.31.0", true},
      {"0.31.0-rc.1+b.2", "v0.31.0-rc.1+b.2", true},
      {"0.31.0", "0.30.0", false},
      {"0.31.0+b", "0.31.0", false},  // build metadata counts
      {"0.31.0+01", "0.31.0+1", false},
      {"0.31.0-rc.1", "0.31.0", false},
      {"banana", "banana", true},    // not versions: the same text
      {"vbanana", "banana", false},  // ... without stripping
      {"1.0", "v1.0", false},
      {"v1.0", "v1.0", true},
      {"", "0.31.0", false},
      {"0.31.0 ", "0.31.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signed_version_matches(c.signed_text, c.offered), c.matches)
        << c.signed_text << " / " << c.offered;
  }
}

TEST(VerifyUpdateFile, AppliesTheSignatureAndVersionRulesInOrder) {
  const krt::testing::TempDir directory;
  const std::string content =
      "\x7f"
      "ELF the new version";
  const auto file = directory / "KRT.AppImage";
  krt::testing::write_test_file(file, content);
  // Signs the file on disk, which keeps the original content. A case that passes content + "."
  // therefore brings a signature made for other bytes.
  const auto signed_with = [&](std::string_view comment,
                               SignatureKind kind = SignatureKind::prehashed) {
    return base64(minisign_signature(file, test_secret_key(), comment, kind));
  };
  const std::string key = test_public_key_base64();
  using Result = std::optional<UpdateFailure>;  // nothing: accepted
  // The line-break cases insert a break after the 20th character and change nothing else. A
  // decoder that skips white space would accept them, so they show that the Base64 is read
  // strictly.
  struct {
    const char* name;
    // The bytes to verify, not a path; the member has the same name as the path above.
    std::string file;
    std::string signature;
    const char* offered;
    std::string public_key;
    Result expected;
  } cases[] = {
      {"prehashed, version field matches", content, signed_with("version:0.31.0"), "0.31.0", key,
       std::nullopt},
      {"legacy, version field matches", content,
       signed_with("version:0.31.0", SignatureKind::legacy), "0.31.0", key, std::nullopt},
      {"no version field: any offer", content, signed_with("timestamp:1\tfile:KRT.AppImage"),
       "7.0.0", key, std::nullopt},
      {"version field among others", content, signed_with("timestamp:1\tversion:v0.31.0"), "0.31.0",
       key, std::nullopt},
      {"version field for another version", content, signed_with("version:0.31.0"), "0.30.0", key,
       UpdateFailure::signed_version_mismatch},
      {"version field with other build metadata", content, signed_with("version:0.31.0+b.1"),
       "0.31.0", key, UpdateFailure::signed_version_mismatch},
      {"changed file", content + ".", signed_with("version:0.31.0"), "0.31.0", key,
       UpdateFailure::bad_signature},
      // The signature is checked before the version: a broken signature never reaches it.
      {"changed file and another version", content + ".", signed_with("version:0.31.0"), "0.30.0",
       key, UpdateFailure::bad_signature},
      {"signature with a line break in its Base64", content,
       signed_with("version:0.31.0").insert(20, "\n"), "0.31.0", key, UpdateFailure::bad_signature},
      {"public key with a line break in its Base64", content, signed_with("version:0.31.0"),
       "0.31.0", std::string(key).insert(20, "\r\n"), UpdateFailure::bad_signature},
      {"empty public key", content, signed_with("version:0.31.0"), "0.31.0", "",
       UpdateFailure::bad_signature},
      {"empty signature", content, "", "0.31.0", key, UpdateFailure::bad_signature},
  };
  for (const auto& c : cases) {
    const auto verified = verify_update_file(c.file, c.signature, c.offered, c.public_key);
    if (c.expected) {
      // This must end the test when it fails, because error() may not be called on a result that
      // holds success.
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error(), *c.expected) << c.name << ": " << describe(verified.error());
    } else {
      // gtest evaluates the streamed message only when the expectation fails, so error() is not
      // called on an accepted update.
      EXPECT_TRUE(verified) << c.name << ": " << describe(verified.error());
    }
  }
}

}  // namespace
}  // namespace krt::updates
