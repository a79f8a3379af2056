/*
 * Follows an update from its URL to verified bytes in memory and checks the failure reported at
 * each stage. The first tests take the pure steps alone: reading the version from a signature's
 * comment, comparing it with the offered one, and verifying a file. The fixture then signs files
 * with the test key, serves them from a local HTTPS server and runs the whole download against
 * them. The stages have an order that the tests pin down: a failed transfer is reported before a
 * bad signature, and a bad signature before a wrong version.
 */
#include "updates/download_and_verify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "build_config.h"
#include "chunked_body.h"
#include "feed_server_test_base.h"
#include "minisign_tool.h"
#include "refusing_port.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::updates {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using nlohmann::json;
using test_support::base64;
using test_support::minisign_signature;
using test_support::SignatureKind;
using test_support::test_public_key_base64;
using test_support::test_secret_key;

// The version a signature names, and the check of the downloaded file.

TEST(SignedVersion, TakesTheFirstVersionField) {
  struct {
    const char* comment;
    // nullopt means that no tab-separated field starts with exactly "version:". A field with
    // nothing after the colon is still found and gives an empty text, which is a different result.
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
  struct {
    const char* signed_text;
    const char* offered;
    // When both texts are versions, leading v's are dropped and the rest must agree, build
    // metadata included, so "+01" and "+1" differ. A text such as "1.0" has too few parts to be a
    // version, so it is compared byte for byte and its "v" counts.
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
  // The literal is split because a hex escape takes in all hex digits that follow it: written in
  // one piece, the E of "ELF" would become part of the escape.
  const std::string content =
      "\x7f"
      "ELF the new version";
  const auto file = directory / "KRT.AppImage";
  krt::testing::write_test_file(file, content);
  // Signs the unchanged content on disk each time. A row that passes other bytes as its file
  // therefore has a well-formed signature that does not fit them.
  const auto signed_with = [&](std::string_view comment,
                               SignatureKind kind = SignatureKind::prehashed) {
    return base64(minisign_signature(file, test_secret_key(), comment, kind));
  };
  const std::string key = test_public_key_base64();
  using Result = std::optional<UpdateFailure>;  // nothing: accepted
  struct {
    const char* name;
    std::string file;
    std::string signature;
    const char* offered;
    std::string public_key;
    // Empty stands for acceptance, so each row names either one exact failure or none.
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
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error(), *c.expected) << c.name << ": " << describe(verified.error());
    } else {
      // The message after << is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(verified) << c.name << ": " << describe(verified.error());
    }
  }
}

// The download.

// Bytes that look like the start of an AppImage, with every byte value in them. Large files
// repeat a block of one mebibyte, with the block's number in it so no two blocks are equal.
std::string installation_file(std::size_t size) {
  constexpr std::size_t kBlock = 1024 * 1024;
  // Small files need no more than their own size; larger ones reuse this one block, which saves
  // computing the pattern for each mebibyte again.
  std::string block(std::min(size, kBlock), '\0');
  for (std::size_t i = 0; i < block.size(); ++i) {
    // 131 is odd, so 256 neighbouring positions go through all 256 byte values, and i / 256 shifts
    // each such run by one from the run before it.
    block[i] = static_cast<char>((i * 131 + i / 256) & 0xFFU);
  }
  std::string bytes;
  bytes.reserve(size);
  for (std::size_t number = 0; bytes.size() < size; ++number) {
    // The number is kept in a single byte, so whole blocks stay distinct up to 256 of them, or 256
    // MiB. A larger file would start to repeat.
    block[block.size() / 2] = static_cast<char>(number & 0xFFU);
    // The last piece is cut to what is still missing: a size of 9 MiB + 5 takes nine whole blocks
    // and five bytes of a tenth.
    bytes.append(block, 0, std::min(block.size(), size - bytes.size()));
  }
  // Overwrites the first four bytes and keeps the length, provided that size is at least 4; a
  // smaller file would come out four bytes long.
  bytes.replace(0, 4,
                "\x7f"
                "ELF");
  return bytes;
}

// Keeps the served files in a directory of its own. A test usually calls serve_signed first, which
// writes, routes and signs a file, and then passes the returned signature through update_for to
// the download.
class DownloadAndVerify : public test_support::FeedServerTest {
 protected:
  // Puts `content` on the server under `path` and returns the signature text of it.
  std::string serve_signed(const std::string& path, const std::string& content,
                           std::string_view trusted_comment,
                           SignatureKind kind = SignatureKind::prehashed) {
    // The counter gives each call a new file name, starting with file-0 in each test. Tests that
    // build their own routes refer to "file-0" by that name, so the numbering must stay as it is.
    const auto file = m_files / ("file-" + std::to_string(m_count++));
    krt::testing::write_test_file(file, content);
    server().set_routes({{path, {{"status", 200}, {"body_file", file.string()}}}});
    return base64(minisign_signature(file, test_secret_key(), trusted_comment, kind));
  }

  // The default version is the one that the tests' usual trusted comment, "version:0.30.0", names,
  // so a test gives another one just to provoke a mismatch. The program file is a path that no
  // test creates; if it appears, the download wrote it.
  AvailableUpdate update_for(const std::string& url, const std::string& signature,
                             const std::string& version = "0.30.0") const {
    return {.version = version,
            .current_version = "0.29.0",
            .notes = std::nullopt,
            .download_url = url,
            .signature = signature,
            .program_file = m_files / "KRT.AppImage",
            .package_format = PackageFormat::appimage};
  }

  std::string https(std::string_view path) const {
    return server().https_origin() + std::string(path);
  }

  TempDir m_files;
  int m_count = 0;
};

TEST_F(DownloadAndVerify, GivesTheVerifiedBytes) {
  const std::string content = installation_file(300'000);
  // A prehashed minisign signature covers a BLAKE2b hash of the file, a legacy one the file's
  // bytes themselves, so the two kinds take different ways through verification.
  for (const auto kind : {SignatureKind::prehashed, SignatureKind::legacy}) {
    const auto signature =
        serve_signed("/KRT.AppImage", content, "timestamp:1\tversion:0.30.0", kind);
    const auto bytes = download_and_verify(update_for(https("/KRT.AppImage"), signature),
                                           test_public_key_base64());
    ASSERT_TRUE(bytes) << describe(bytes.error());
    EXPECT_EQ(*bytes, content);
  }
}

TEST_F(DownloadAndVerify, AsksForOctetStreamWithTheUpdaterToken) {
  const auto signature = serve_signed("/KRT.AppImage", installation_file(100), "version:0.30.0");
  ASSERT_TRUE(
      download_and_verify(update_for(https("/KRT.AppImage"), signature), test_public_key_base64()));
  const auto requests = server().requests();
  // A single request: nothing asks for the length or the headers beforehand.
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/octet-stream");
  EXPECT_EQ(requests[0]["headers"]["user-agent"],
            "krt-desktop-updater/" + std::string(build::kVersion));
}

TEST_F(DownloadAndVerify, UsesTheBuildsKeyByDefault) {
  // Development builds carry the test key; a packaging build has its own and would refuse.
  ASSERT_EQ(build::kUpdatePubkey, test_public_key_base64());
  const auto signature = serve_signed("/KRT.AppImage", installation_file(100), "version:0.30.0");
  // No key is passed here, so the default argument has to supply it.
  EXPECT_TRUE(download_and_verify(update_for(https("/KRT.AppImage"), signature)));
}

// The rows go through the stages of a download. Where a row has two things wrong, such as a 404
// together with an unreadable signature, it expects the failure of the earlier stage, which fixes
// the order of the checks.
TEST_F(DownloadAndVerify, FailsByKind) {
  const std::string content = installation_file(5000);
  const auto file = m_files / "served";
  krt::testing::write_test_file(file, content);
  const auto sign = [&](std::string_view comment) {
    return base64(minisign_signature(file, test_secret_key(), comment, SignatureKind::prehashed));
  };
  const std::string good = sign("version:0.30.0");
  const std::string for_0_31 = sign("version:0.31.0");
  std::string changed = content;
  // Flips one bit far from the start, so the length and the ELF header stay as they were and the
  // signature is what can tell the two files apart.
  changed[4000] = static_cast<char>(changed[4000] ^ 0x20);
  const auto changed_file = m_files / "changed";
  krt::testing::write_test_file(changed_file, changed);
  // Has to live until the loop ends, because the address in the "no answer" row contains its port.
  const test_support::RefusingPort dead;

  const json served = {{"status", 200}, {"body_file", file.string()}};
  struct {
    const char* name;
    json routes;
    std::string url;
    std::string signature;
    UpdateFailure expected;
  } cases[] = {
      {"404",
       {{"/f", {{"status", 404}, {"body", "gone"}}}},
       https("/f"),
       good,
       UpdateFailure::download_refused},
      {"500", {{"/f", {{"status", 500}}}}, https("/f"), good, UpdateFailure::download_refused},
      {"no answer", json::object(), "https://127.0.0.1:" + std::to_string(dead.port()) + "/f", good,
       UpdateFailure::download_failed},
      {"body cut short",
       {{"/f", {{"status", 200}, {"body_file", file.string()}, {"cut_after", 100}}}},
       https("/f"),
       good,
       UpdateFailure::download_failed},
      {"redirect to plain http",
       {{"/f", {{"status", 302}, {"headers", {{"Location", server().http_origin() + "/g"}}}}},
        {"/g", served}},
       https("/f"),
       good,
       UpdateFailure::download_failed},
      {"plain http address",
       {{"/f", served}},
       server().http_origin() + "/f",
       good,
       UpdateFailure::download_failed},
      {"one byte changed",
       {{"/f", {{"status", 200}, {"body_file", changed_file.string()}}}},
       https("/f"),
       good,
       UpdateFailure::bad_signature},
      {"signature with white space",
       {{"/f", served}},
       https("/f"),
       std::string(good).insert(10, " "),
       UpdateFailure::bad_signature},
      {"refused before a signature that cannot be read",
       {{"/f", {{"status", 404}, {"body", "gone"}}}},
       https("/f"),
       "not a signature",
       UpdateFailure::download_refused},
      {"cut short before a signature that cannot be read",
       {{"/f", {{"status", 200}, {"body_file", file.string()}, {"cut_after", 100}}}},
       https("/f"),
       "not a signature",
       UpdateFailure::download_failed},
      {"signed for another version",
       {{"/f", served}},
       https("/f"),
       for_0_31,
       UpdateFailure::signed_version_mismatch},
  };
  for (const auto& c : cases) {
    // Set anew for each row, since the rows use the same path "/f" for different answers.
    server().set_routes(c.routes);
    const auto bytes =
        download_and_verify(update_for(c.url, c.signature), test_public_key_base64());
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error(), c.expected) << c.name << ": " << describe(bytes.error());
  }
}

// A download that crawls, far below the floor of a test's short limits, fails at the limit;
// the next download works as before.
TEST_F(DownloadAndVerify, ADownloadThatCrawlsFailsAtItsLimit) {
  // The limits are chosen so that the cause of the end can be told from the time: the speed limit
  // ends the transfer after about 2 seconds, and the 12 seconds allowed below are well short of
  // the total of 30. A transfer that ran into the total limit would fail the test.
  const TransferLimits limits{.connect = std::chrono::seconds(10),
                              .low_speed_bytes = 100,
                              .low_speed_time = std::chrono::seconds(2),
                              .total = std::chrono::seconds(30)};
  const std::string content = installation_file(5000);
  const auto signature = serve_signed("/KRT.AppImage", content, "version:0.30.0");
  auto routes = json::object();
  // serve_signed has already routed this file, but the table set here has to hold both paths, so
  // the file it wrote is named again.
  routes["/KRT.AppImage"] = {{"status", 200}, {"body_file", (m_files / "file-0").string()}};
  // Two bytes every 0.1 seconds make about 20 bytes per second, below the floor of 100; the whole
  // body would take some 250 seconds.
  routes["/slow"] = {{"status", 200}, {"stream", {{"size", 5000}, {"piece", 2}, {"pause", 0.1}}}};
  server().set_routes(routes);

  const auto started = std::chrono::steady_clock::now();
  const auto slow =
      download_and_verify(update_for(https("/slow"), signature), test_public_key_base64(), limits);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), UpdateFailure::download_failed) << describe(slow.error());
  // Ended by the limit on speed, with a margin for a busy machine.
  EXPECT_LT(took, limits.low_speed_time + std::chrono::seconds(10));

  // Uses the same short limits, so it also shows that they do not get in the way of a download at
  // normal speed.
  const auto next = download_and_verify(update_for(https("/KRT.AppImage"), signature),
                                        test_public_key_base64(), limits);
  ASSERT_TRUE(next) << describe(next.error());
  EXPECT_EQ(*next, content);
}

TEST(DownloadLimits, EndAStalledDownloadButGiveEvenTheLargestFileHours) {
  using namespace std::chrono_literals;
  // The floor and the total complement each other. A transfer that stalls ends after 60 seconds,
  // while one that creeps along just above 1024 bytes per second is not caught by the floor and
  // ends after 6 hours, having brought about 21 MiB.
  EXPECT_EQ(kDownloadLimits.connect, 30s);
  EXPECT_EQ(kDownloadLimits.low_speed_bytes, 1024U);
  EXPECT_EQ(kDownloadLimits.low_speed_time, 60s);
  EXPECT_EQ(kDownloadLimits.total, 6h);
}

TEST_F(DownloadAndVerify, FollowsARedirectToHttps) {
  const std::string content = installation_file(1000);
  const auto signature = serve_signed("/releases/KRT.AppImage", content, "version:0.30.0");
  auto routes = json::object();
  // The Location is a bare path, so it is resolved against the address just asked and the redirect
  // stays on HTTPS. A redirect that leaves HTTPS is a failure case in FailsByKind.
  routes["/latest"] = {{"status", 302}, {"headers", {{"Location", "/releases/KRT.AppImage"}}}};
  routes["/releases/KRT.AppImage"] = {{"status", 200},
                                      {"body_file", (m_files / "file-0").string()}};
  server().set_routes(routes);
  const auto bytes =
      download_and_verify(update_for(https("/latest"), signature), test_public_key_base64());
  ASSERT_TRUE(bytes) << describe(bytes.error());
  EXPECT_EQ(*bytes, content);
}

TEST_F(DownloadAndVerify, TakesAFileSentWithoutALength) {
  // Without a length the buffer grows as the bytes arrive; a file changed by one byte is still
  // refused, by either algorithm.
  const std::string content = installation_file(9U * 1024U * 1024U + 5U);
  std::string changed = content;
  // The flipped bit lies in the five bytes after the last whole mebibyte, so a verification that
  // lost the tail of the file would accept it.
  changed[changed.size() - 3] = static_cast<char>(changed[changed.size() - 3] ^ 0x04);
  const struct {
    const char* name;
    // A reference, to avoid copying nine megabytes per row; both strings must outlive the table.
    const std::string& sent;
    bool accepted;
  } cases[] = {{"as signed", content, true}, {"one byte changed", changed, false}};
  const auto coded = m_files / "chunked";
  for (const auto kind : {SignatureKind::prehashed, SignatureKind::legacy}) {
    for (const auto& c : cases) {
      // Called for its signature, which is made over the unchanged content in both rows. The plain
      // route it sets is replaced below by the chunked body on the same path.
      const auto signature = serve_signed("/KRT.AppImage", content, "version:0.30.0", kind);
      // Pieces of 16391 bytes do not line up with buffers whose size is a power of two, so the
      // piece borders keep moving within them. The body makes 576 pieces, the last one of 12364
      // bytes.
      krt::testing::write_test_file(coded, test_support::chunked(c.sent, 16384 + 7));
      server().set_routes({{"/KRT.AppImage",
                            {{"status", 200},
                             {"body_file", coded.string()},
                             {"headers", {{"Transfer-Encoding", "chunked"}}}}}});
      const auto bytes = download_and_verify(update_for(https("/KRT.AppImage"), signature),
                                             test_public_key_base64());
      const std::string label =
          std::string(c.name) + (kind == SignatureKind::legacy ? " (Ed)" : " (ED)");
      if (c.accepted) {
        ASSERT_TRUE(bytes) << label << ": " << describe(bytes.error());
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data,
        // as EXPECT_EQ would.
        EXPECT_TRUE(*bytes == content) << label;
      } else {
        ASSERT_FALSE(bytes) << label;
        EXPECT_EQ(bytes.error(), UpdateFailure::bad_signature) << label;
      }
    }
  }
}

TEST_F(DownloadAndVerify, RefusesAFileSignedWithAnotherKey) {
  const auto signature = serve_signed("/KRT.AppImage", installation_file(100), "version:0.30.0");
  const TempDir keys;
  test_support::make_minisign_key_pair(keys.path());
  std::ifstream in(keys / "key.pub");
  // The whole text of the key file, which is then encoded to Base64 like the key it replaces. The
  // pair is a valid one and merely did not make this signature, so the refusal comes from the key
  // not fitting.
  const std::string other_key((std::istreambuf_iterator<char>(in)), {});
  const auto bytes =
      download_and_verify(update_for(https("/KRT.AppImage"), signature), base64(other_key));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), UpdateFailure::bad_signature);
}

TEST_F(DownloadAndVerify, WritesNothingToDisk) {
  const TempDir home;
  // Points the usual places for temporary and per-user files into one empty directory. The
  // subdirectories are not created, so even making one of them would show up in the is_empty
  // check.
  const ScopedEnv env({{"HOME", home.path().string()},
                       {"TMPDIR", (home / "tmp").string()},
                       {"XDG_CACHE_HOME", (home / "cache").string()},
                       {"XDG_CONFIG_HOME", (home / "config").string()},
                       {"XDG_DATA_HOME", (home / "data").string()}});
  const std::string content = installation_file(2000);
  // The signature names 0.30.0 both times: the first round offers that version and is accepted,
  // the second offers 0.31.0 and is refused. The results are not looked at, because this test is
  // about what either outcome leaves on disk.
  for (const auto& [comment, version] :
       {std::pair{"version:0.30.0", "0.30.0"}, std::pair{"version:0.30.0", "0.31.0"}}) {
    const auto signature = serve_signed("/KRT.AppImage", content, comment);
    // Read after serve_signed, which itself adds a file here. A directory's modification time
    // changes when an entry is added or removed, so a temporary file that was created and deleted
    // again would also be noticed.
    const auto before = std::filesystem::last_write_time(m_files.path());
    download_and_verify(update_for(https("/KRT.AppImage"), signature, version),
                        test_public_key_base64());
    EXPECT_TRUE(std::filesystem::is_empty(home.path())) << version;
    EXPECT_FALSE(std::filesystem::exists(m_files / "KRT.AppImage")) << version;
    EXPECT_EQ(std::filesystem::last_write_time(m_files.path()), before) << version;
  }
}

TEST_F(DownloadAndVerify, HoldsAHundredMegabyteFileWhole) {
  const std::string content = installation_file(100U * 1024U * 1024U);
  const auto signature = serve_signed("/KRT.AppImage", content, "version:0.30.0");
  const auto bytes =
      download_and_verify(update_for(https("/KRT.AppImage"), signature), test_public_key_base64());
  ASSERT_TRUE(bytes) << describe(bytes.error());
  // Checked apart from the content, so that a truncated file is reported with its two sizes and
  // not just as unequal.
  EXPECT_EQ(bytes->size(), content.size());
  EXPECT_TRUE(*bytes == content);
}

// A file longer than the limit is refused as a failed download, and the download stops taking
// it: before its first byte when the length is announced, once the limit is passed when not.
// The limit is the real one where the announced length alone decides, and a small one where
// the bytes must be sent.
TEST_F(DownloadAndVerify, RefusesAFileOverTheLimitAndStopsTakingIt) {
  // 256 MiB, enough to stand for an answer without an end while the server can still finish if the
  // client takes it all.
  constexpr std::uint64_t kEndless = std::uint64_t{256} << 20;
  // Far below what the endless answers offer; the rest of what the server managed to send
  // before the client went away sits in the system's socket buffers.
  constexpr std::uint64_t kMostSent = std::uint64_t{32} << 20;
  constexpr std::uint64_t kSmallLimit = std::uint64_t{1} << 20;
  // Not a minisign signature, only Base64 text. The row that expects its file to be taken shows
  // that download_update_file does not judge the signature's content.
  const std::string signature = base64(std::string(100, 's'));
  struct {
    const char* name;
    std::uint64_t limit;
    // "size" is how much the server has to send and "announce" the length it claims in advance;
    // the two differ on purpose in the first rows, where the claim alone must cause the refusal.
    json stream;
    bool taken;
  } cases[] = {
      {"announced one byte over the real limit",
       kInstallationFileLimit,
       {{"size", kEndless}, {"announce", kInstallationFileLimit + 1}},
       false},
      {"announced as a terabyte",
       kInstallationFileLimit,
       {{"size", kEndless}, {"announce", std::uint64_t{1} << 40}},
       false},
      {"exactly the limit, chunked", kSmallLimit, {{"size", kSmallLimit}, {"chunked", true}}, true},
      {"one byte over, chunked",
       kSmallLimit,
       {{"size", kSmallLimit + 1}, {"chunked", true}},
       false},
      {"endless, chunked", kSmallLimit, {{"size", kEndless}, {"chunked", true}}, false},
      {"endless, until the connection closes", kSmallLimit, {{"size", kEndless}}, false},
  };
  for (const auto& c : cases) {
    server().forget_requests();
    server().set_routes({{"/KRT.AppImage", {{"status", 200}, {"stream", c.stream}}}});
    // Calls the transfer step directly because it takes the limit as an argument, which lets the
    // rows use 1 MiB instead of sending a body of the real size.
    const auto file = download_update_file(update_for(https("/KRT.AppImage"), signature), c.limit);
    if (c.taken) {
      ASSERT_TRUE(file) << c.name << ": " << describe(file.error());
      // The limit itself still belongs to the allowed range: exactly 1 MiB is taken whole, one
      // byte more is refused.
      EXPECT_EQ(file->bytes.size(), c.stream["size"].get<std::uint64_t>()) << c.name;
    } else {
      ASSERT_FALSE(file) << c.name;
      EXPECT_EQ(file.error(), UpdateFailure::download_failed) << c.name;
    }
    // Waits for the server to finish this answer before the next one.
    const std::uint64_t sent = server().bytes_sent("/KRT.AppImage");
    // The bound makes sense just for the endless rows: the others offer little more than 1 MiB,
    // far under 32 MiB, and would pass whether or not the download stopped.
    if (c.stream["size"] == kEndless) {
      EXPECT_LE(sent, kMostSent) << c.name << ": the download went on";
    }
  }
  // The whole download with the build's limit refuses an announced length over it as well.
  server().set_routes(
      {{"/big",
        {{"status", 200}, {"stream", {{"size", 1000}, {"announce", std::uint64_t{1} << 31}}}}}});
  const auto refused =
      download_and_verify(update_for(https("/big"), signature), test_public_key_base64());
  ASSERT_FALSE(refused);
  // The signature passed here is unreadable too, so download_failed instead of bad_signature shows
  // that the transfer was what ended it.
  EXPECT_EQ(refused.error(), UpdateFailure::download_failed);
  // And the next download works as before.
  const std::string content = installation_file(300'000);
  const auto good = serve_signed("/KRT.AppImage", content, "version:0.30.0");
  const auto bytes =
      download_and_verify(update_for(https("/KRT.AppImage"), good), test_public_key_base64());
  ASSERT_TRUE(bytes) << describe(bytes.error());
  EXPECT_EQ(*bytes, content);
}

}  // namespace
}  // namespace krt::updates
