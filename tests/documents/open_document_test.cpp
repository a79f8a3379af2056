/*
 * Tests open_document, which takes a document's bytes with its ids and file name in headers,
 * stores them under the cache directory and asks the shell to open the file. The fixture points
 * XDG_CACHE_HOME at a temporary directory and records shell calls, so a test can compare the
 * answer, the disk and the calls. The last tests use start_open_document, which hands back either
 * a finished answer or a sink that takes the body in pieces and answers on finish.
 */
#include "documents/open_document.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/file_io.h"
#include "documents/file_uri.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::documents {
namespace {

using krt::shell::CommandCall;
using krt::testing::open_call;
using krt::testing::RecordingShell;
using krt::testing::ScopedEnv;
using krt::testing::ShellCall;
using krt::testing::TempDir;
using krt::testing::write_test_file;
using Headers = std::map<std::string, std::string>;

// The longest id that is accepted: 64 characters pass, and kLongId + "a" with 65 is refused.
const std::string kLongId(64, 'a');

Headers valid_headers() {
  return {{"content-type", "application/octet-stream"},
          {"x-krt-document", "doc-1"},
          {"x-krt-version", "v_2"},
          {"x-krt-file-name", "Bericht%20M%C3%A4rz.pdf"}};
}

// The map is taken by value, so calls can be nested and the caller's headers stay unchanged. No
// value removes the header, while an empty string leaves it present but empty: for an id, the
// first is answered with "missing ..." and the second with "invalid id".
Headers with(Headers headers, const std::string& name, std::optional<std::string> value) {
  if (value) {
    headers[name] = *value;
  } else {
    headers.erase(name);
  }
  return headers;
}

CommandCall raw_call(Headers headers, std::string body = "%PDF-1.7 bytes") {
  CommandCall call;
  call.command = "open_document";
  call.body = std::move(body);
  call.headers = std::move(headers);
  call.window_label = "main";
  // The origin names the server's directory in the cache: scheme, host and port, here
  // https_krt.example.org_443, with the default HTTPS port filled in.
  call.origin = "https://krt.example.org";
  return call;
}

class OpenDocument : public ::testing::Test {
 protected:
  // The expected place is spelled out by hand, so a change of the cache layout fails here. An
  // empty name gives the version directory itself.
  std::filesystem::path cached(const std::string& id, const std::string& version,
                               const std::string& name) const {
    return m_cache / "app.krt.desktop/servers/https_krt.example.org_443/documents" / id / version /
           name;
  }

  // Must stay ahead of m_env, whose initializer reads its path. Members are destroyed in reverse
  // order, so the directory also outlives m_env.
  TempDir m_cache;
  ScopedEnv m_env{{"XDG_CACHE_HOME", m_cache.path().string()}};
  RecordingShell m_shell;
};

// The table follows the order of the checks: kind of body, presence of the three headers, decoding
// of the name, ids, then the name's extension. Cases with two faults pin that order: "v 1" with
// "report.exe", for example, must answer "invalid id" and not "not-a-document".
TEST_F(OpenDocument, RefusesInTheOrderOfItsChecksWithoutTouchingTheDisk) {
  CommandCall json_call = raw_call(valid_headers());
  json_call.headers["content-type"] = "application/json";
  CommandCall json_call_without_headers = raw_call({{"content-type", "application/json"}});
  CommandCall json_with_parameters = raw_call(valid_headers());
  json_with_parameters.headers["content-type"] = "Application/JSON; charset=utf-8";
  CommandCall parsed_arguments = raw_call(valid_headers());
  // The content type is still octet-stream here; the parsed arguments alone are enough for the
  // refusal.
  parsed_arguments.args = {{"document", "doc-1"}};

  // A header value with a raw non-ASCII byte, a line break or a control character such as DEL
  // counts as missing. Percent-encoded bytes pass that check, so "%FF.pdf" fails only after
  // decoding, when the result is not UTF-8.
  struct {
    std::string name;
    CommandCall call;
    std::string expected;
  } cases[] = {
      {"JSON body with right headers", json_call, "expected the file's bytes"},
      {"JSON body before missing headers", json_call_without_headers, "expected the file's bytes"},
      {"JSON media type with parameters", json_with_parameters, "expected the file's bytes"},
      {"arguments instead of bytes", parsed_arguments, "expected the file's bytes"},
      {"no headers at all", raw_call({}), "missing x-krt-document"},
      {"only the document header", raw_call({{"x-krt-document", "doc-1"}}),
       "missing x-krt-version"},
      {"no file name", raw_call(with(valid_headers(), "x-krt-file-name", std::nullopt)),
       "missing x-krt-file-name"},
      {"missing version before a bad document id",
       raw_call({{"x-krt-document", "bad.id"}, {"x-krt-file-name", "a.pdf"}}),
       "missing x-krt-version"},
      {"raw non-ASCII byte in the file name",
       raw_call(with(valid_headers(), "x-krt-file-name", "M\xC3\xA4rz.pdf")),
       "missing x-krt-file-name"},
      {"control character in the document id",
       raw_call(with(valid_headers(), "x-krt-document", "doc\x01")), "missing x-krt-document"},
      {"DEL in the version", raw_call(with(valid_headers(), "x-krt-version", "v\x7F")),
       "missing x-krt-version"},
      {"line break in the file name", raw_call(with(valid_headers(), "x-krt-file-name", "a\n.pdf")),
       "missing x-krt-file-name"},
      {"decoded name not UTF-8", raw_call(with(valid_headers(), "x-krt-file-name", "%FF.pdf")),
       "invalid file name"},
      {"name decoded before the ids are checked",
       raw_call({{"x-krt-document", "a.b"}, {"x-krt-version", ""}, {"x-krt-file-name", "%C3.pdf"}}),
       "invalid file name"},
      {"document id of 65 characters",
       raw_call(with(valid_headers(), "x-krt-document", kLongId + "a")), "invalid id"},
      {"empty document id", raw_call(with(valid_headers(), "x-krt-document", "")), "invalid id"},
      {"dot in the document id", raw_call(with(valid_headers(), "x-krt-document", "2.1")),
       "invalid id"},
      {"slash in the document id", raw_call(with(valid_headers(), "x-krt-document", "a/b")),
       "invalid id"},
      {"space in the document id", raw_call(with(valid_headers(), "x-krt-document", "a b")),
       "invalid id"},
      {"version id of 65 characters",
       raw_call(with(valid_headers(), "x-krt-version", kLongId + "a")), "invalid id"},
      {"dot-dot as version id", raw_call(with(valid_headers(), "x-krt-version", "..")),
       "invalid id"},
      {"bad id before a bad extension",
       raw_call(
           with(with(valid_headers(), "x-krt-version", "v 1"), "x-krt-file-name", "report.exe")),
       "invalid id"},
      {"executable", raw_call(with(valid_headers(), "x-krt-file-name", "report.exe")),
       "not-a-document"},
      {"no extension", raw_call(with(valid_headers(), "x-krt-file-name", "report")),
       "not-a-document"},
      {"only an extension", raw_call(with(valid_headers(), "x-krt-file-name", ".pdf")),
       "not-a-document"},
      {"encoded dot", raw_call(with(valid_headers(), "x-krt-file-name", "%2Epdf")),
       "not-a-document"},
      {"empty name", raw_call(with(valid_headers(), "x-krt-file-name", "")), "not-a-document"},
  };
  for (const auto& c : cases) {
    const auto result = open_document(m_shell, c.call);
    // Stops the test on an unexpected success, because error() may be read only when there is no
    // value.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
  // One shell and one cache serve the whole table, so checking them once here covers each refused
  // call. The cache must not even hold a new directory.
  EXPECT_TRUE(m_shell.calls().empty());
  EXPECT_TRUE(std::filesystem::is_empty(m_cache.path())) << "a refused call left something";
}

TEST_F(OpenDocument, StoresTheFileReadOnlyAndOpensItsFileUri) {
  const auto result = open_document(m_shell, raw_call(valid_headers(), "%PDF-1.7 bytes"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, base::OrderedJson(nullptr));
  const auto path = cached("doc-1", "v_2", "Bericht M\xC3\xA4rz.pdf");
  EXPECT_EQ(base::read_file(path).value(), "%PDF-1.7 bytes");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0222, 0u);
  // The name arrives encoded, is stored decoded and is encoded again for the address. The cache
  // path goes through file_uri because a temporary directory may hold characters that need
  // escaping.
  EXPECT_EQ(m_shell.calls(),
            std::vector<ShellCall>{open_call(file_uri(m_cache.path()) +
                                             "/app.krt.desktop/servers/https_krt.example.org_443/"
                                             "documents/doc-1/v_2/Bericht%20M%C3%A4rz.pdf")});
}

// The stored name is the last component of the decoded header: "..%2F..%2F..%2Fevil.pdf" decodes
// to "../../../evil.pdf" and is kept as "evil.pdf". A tab passes the header check but becomes an
// underscore in the name.
TEST_F(OpenDocument, AcceptedNamesAndIds) {
  struct {
    std::string name;
    Headers headers;
    std::filesystem::path stored;  // relative to the documents directory
  } cases[] = {
      {"plus sign stays", with(valid_headers(), "x-krt-file-name", "a+b.pdf"), "doc-1/v_2/a+b.pdf"},
      {"upper-case extension", with(valid_headers(), "x-krt-file-name", "Report.PDF"),
       "doc-1/v_2/Report.PDF"},
      {"ids of 64 characters",
       with(with(valid_headers(), "x-krt-document", kLongId), "x-krt-version", kLongId),
       std::filesystem::path(kLongId) / kLongId / "Bericht M\xC3\xA4rz.pdf"},
      {"tab is a usable header character", with(valid_headers(), "x-krt-file-name", "a\tb.pdf"),
       "doc-1/v_2/a_b.pdf"},
      {"path in the name is dropped",
       with(valid_headers(), "x-krt-file-name", "..%2F..%2F..%2Fevil.pdf"), "doc-1/v_2/evil.pdf"},
      {"no content type is a raw body", with(valid_headers(), "content-type", std::nullopt),
       "doc-1/v_2/Bericht M\xC3\xA4rz.pdf"},
      {"header names in any case",
       {{"X-KRT-Document", "upper"}, {"X-Krt-Version", "v"}, {"X-KRT-FILE-NAME", "u.txt"}},
       "upper/v/u.txt"},
  };
  for (const auto& c : cases) {
    // The case name doubles as the body, so the file's content tells which call wrote it. Each
    // case needs its own stored path: a file already there is opened without being rewritten, and
    // the earlier body would fail the comparison.
    const auto result = open_document(m_shell, raw_call(c.headers, c.name));
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    const auto path =
        m_cache / "app.krt.desktop/servers/https_krt.example.org_443/documents" / c.stored;
    EXPECT_EQ(base::read_file(path).value_or("<missing>"), c.name);
    const auto calls = m_shell.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), open_call(file_uri(path))) << c.name;
  }
}

TEST_F(OpenDocument, ASecondCallOpensTheStoredFileWithoutRewritingIt) {
  ASSERT_TRUE(open_document(m_shell, raw_call(valid_headers(), "first")).has_value());
  ASSERT_TRUE(open_document(m_shell, raw_call(valid_headers(), "second, different")).has_value());
  EXPECT_EQ(base::read_file(cached("doc-1", "v_2", "Bericht M\xC3\xA4rz.pdf")).value(), "first");
  const auto calls = m_shell.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "open");
  EXPECT_EQ(calls[0], calls[1]);
}

TEST_F(OpenDocument, AnEmptyBodyStoresAnEmptyFileAndOpensIt) {
  ASSERT_TRUE(open_document(m_shell, raw_call(valid_headers(), "")).has_value());
  EXPECT_EQ(base::read_file(cached("doc-1", "v_2", "Bericht M\xC3\xA4rz.pdf")).value(), "");
  EXPECT_EQ(m_shell.calls_of("open").size(), 1u);
}

// An opener failure is reported as "no-app: " followed by the opener's own message. The file is
// stored by then and is not taken back, and a later call can still succeed.
TEST_F(OpenDocument, AnOpenerFailureIsNoAppAndTheFileStays) {
  m_shell.set_open_result(
      std::unexpected(std::string("No application is registered as handling this file")));
  const auto result = open_document(m_shell, raw_call(valid_headers(), "kept"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no-app: No application is registered as handling this file");
  EXPECT_EQ(base::read_file(cached("doc-1", "v_2", "Bericht M\xC3\xA4rz.pdf")).value(), "kept");

  m_shell.set_open_result({});
  ASSERT_TRUE(open_document(m_shell, raw_call(valid_headers(), "other")).has_value());
  EXPECT_EQ(m_shell.calls_of("open").size(), 2u);
}

TEST_F(OpenDocument, AStoreFailureIsTheSystemMessageAndNothingIsOpened) {
  // A regular file in the place of the cache directory makes it impossible to create directories
  // below it; the system reports ENOTDIR, error 20 on Linux.
  write_test_file(m_cache / "blocker", "a file where the cache should be");
  // Replaces the fixture's value for this test and is destroyed before m_env, as locals go before
  // the fixture's members.
  const ScopedEnv env{{"XDG_CACHE_HOME", (m_cache / "blocker").string()}};
  const auto result = open_document(m_shell, raw_call(valid_headers()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(m_shell.calls().empty());
}

// Uses no fixture, so it sets up its own cache and shell. The cache must come before env, which
// reads its path, and recording must outlive spec, which opens through it.
TEST(OpenDocumentCommand, IsARawWorkerCommandThatOpensThroughTheShell) {
  TempDir cache;
  const ScopedEnv env{{"XDG_CACHE_HOME", cache.path().string()}};
  RecordingShell recording;
  const shell::CommandSpec spec = open_document_command(recording);
  EXPECT_EQ(spec.name, "open_document");
  EXPECT_TRUE(spec.string_args.empty());
  EXPECT_EQ(spec.body, shell::BodyKind::RawBytes);
  EXPECT_EQ(spec.execution, shell::Execution::Worker);
  ASSERT_TRUE(spec.start_body);
  const auto result = shell::run_with_body(spec.start_body(raw_call(valid_headers())), "bytes");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(recording.calls_of("open").size(), 1u);
  EXPECT_EQ(shell::run_with_body(spec.start_body(raw_call({})), "").error(),
            "missing x-krt-document");
}

// The bridge hands a large body over in pieces, as the page's parts arrive.
TEST_F(OpenDocument, ABodyInPiecesIsStoredWholeAndOpenedOnlyWhenFinished) {
  // The result is a variant: a sink when the body is wanted, or a finished answer. get_if points
  // into start, so start must live as long as sink is used.
  auto start = start_open_document(m_shell, raw_call(valid_headers(), ""));
  auto* sink = std::get_if<std::unique_ptr<shell::BodySink>>(&start);
  ASSERT_NE(sink, nullptr);
  const auto path = cached("doc-1", "v_2", "Bericht M\xC3\xA4rz.pdf");
  std::string whole;
  for (char piece = 'a'; piece <= 'e'; ++piece) {
    // The letter's code adds to the length: 100,097 bytes of 'a' up to 100,101 of 'e'. Pieces
    // differ in content and size, so a lost, repeated or swapped piece changes the result.
    const std::string bytes(100'000 + static_cast<std::size_t>(piece), piece);
    ASSERT_TRUE((*sink)->write(bytes).has_value());
    whole += bytes;
    EXPECT_FALSE(std::filesystem::exists(path)) << "the name appeared before the body was whole";
  }
  EXPECT_TRUE(m_shell.calls().empty());
  // finish makes the file appear under its name, has it opened and returns the command's answer.
  ASSERT_EQ((*sink)->finish(), shell::CommandResult(base::OrderedJson(nullptr)));
  EXPECT_EQ(base::read_file(path).value(), whole);
  EXPECT_EQ(m_shell.calls_of("open").size(), 1u);
}

TEST_F(OpenDocument, ABodyBrokenOffLeavesNoFileAndOpensNothing) {
  {
    // The block ends without finish, which destroys start and with it the sink; the 300,000 bytes
    // written so far must go too.
    auto start = start_open_document(m_shell, raw_call(valid_headers(), ""));
    auto* sink = std::get_if<std::unique_ptr<shell::BodySink>>(&start);
    ASSERT_NE(sink, nullptr);
    ASSERT_TRUE((*sink)->write(std::string(300'000, 'x')).has_value());
  }
  const auto version = cached("doc-1", "v_2", "");
  // The version directory itself stays; is_empty would throw if it were gone.
  EXPECT_TRUE(std::filesystem::is_empty(version));
  EXPECT_TRUE(m_shell.calls().empty());
  // The next call for the version stores it as if nothing had happened.
  ASSERT_TRUE(open_document(m_shell, raw_call(valid_headers(), "whole")).has_value());
  EXPECT_EQ(base::read_file(version / "Bericht M\xC3\xA4rz.pdf").value(), "whole");
}

TEST_F(OpenDocument, AStoredVersionIsOpenedWithoutAskingForTheBody) {
  ASSERT_TRUE(open_document(m_shell, raw_call(valid_headers(), "first")).has_value());
  // With the version stored, the start itself opens the file and returns the answer, so two opens
  // are recorded without a second sink being needed.
  auto start = start_open_document(m_shell, raw_call(valid_headers(), ""));
  auto* answer = std::get_if<shell::CommandResult>(&start);
  ASSERT_NE(answer, nullptr) << "the command asked for a body it does not need";
  EXPECT_EQ(*answer, shell::CommandResult(base::OrderedJson(nullptr)));
  EXPECT_EQ(m_shell.calls_of("open").size(), 2u);
}

}  // namespace
}  // namespace krt::documents
