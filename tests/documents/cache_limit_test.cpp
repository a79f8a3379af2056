#include "documents/cache_limit.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "documents/document_paths.h"
#include "documents/document_shelf.h"
#include "documents/open_document.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::documents {
namespace {

using krt::testing::RecordingShell;
using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using krt::testing::write_test_file;

constexpr std::int64_t kStored = 1'700'000'000;

// Two servers' caches with versions of known sizes, stored and opened at known times.
class CacheLimit : public ::testing::Test {
 protected:
  std::filesystem::path version(const std::string& server, const std::string& id,
                                const std::string& version, std::size_t size, std::int64_t opened,
                                std::int64_t stored = kStored) {
    const auto directory = m_servers / server / "documents" / id / version;
    const auto file = directory / (id + ".pdf");
    write_test_file(file, std::string(size, 'x'));
    const timespec file_times[2] = {{opened, 0}, {stored, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), file_times, 0), 0);
    const timespec directory_times[2] = {{stored, 0}, {stored, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, directory.c_str(), directory_times, 0), 0);
    return directory;
  }
  void keep(const std::string& server, const std::string& id) {
    write_test_file(m_servers / server / "documents" / id / kKeptMarker, "");
  }

  TempDir m_root;
  TempDir m_outside;
  std::filesystem::path m_servers = m_root / "servers";
  const std::string a = "https_a.example_443";
  const std::string b = "http_127.0.0.1_8080";
};

TEST_F(CacheLimit, TheLeastRecentlyOpenedGoFirstAndAKeptDocumentsNewestNever) {
  const auto oldest = version(a, "report", "1", 100, kStored + 10);
  const auto kept_newest = version(a, "kept", "2", 100, kStored + 1, kStored + 50);
  const auto kept_older = version(a, "kept", "1", 100, kStored + 2, kStored);
  keep(a, "kept");
  const auto other_server = version(b, "report", "1", 100, kStored + 20);
  const auto recent = version(b, "slides", "1", 100, kStored + 30);
  const auto just_stored = version(b, "minutes", "1", 100, kStored - 100);

  const CacheUsage usage = keep_cache_within(m_servers, 450, just_stored);
  EXPECT_EQ(usage, (CacheUsage{.total = 400, .kept = 100, .limit = 450, .removed = true}));
  // The kept document's older version went first (opened least recently), then the oldest.
  EXPECT_FALSE(std::filesystem::exists(kept_older));
  EXPECT_FALSE(std::filesystem::exists(oldest));
  EXPECT_FALSE(std::filesystem::exists(oldest.parent_path()));  // no version left
  for (const auto& stays : {kept_newest, other_server, recent, just_stored}) {
    EXPECT_TRUE(std::filesystem::exists(stays)) << stays;
  }
  // Within the limit, nothing goes.
  EXPECT_EQ(keep_cache_within(m_servers, 400),
            (CacheUsage{.total = 400, .kept = 100, .limit = 400, .removed = false}));
}

TEST_F(CacheLimit, KeptDocumentsOverTheLimitAllStay) {
  const auto first = version(a, "one", "1", 100, kStored);
  const auto second = version(b, "two", "1", 100, kStored);
  const auto unkept = version(b, "three", "1", 10, kStored + 100);
  keep(a, "one");
  keep(b, "two");
  EXPECT_EQ(keep_cache_within(m_servers, 50),
            (CacheUsage{.total = 200, .kept = 200, .limit = 50, .removed = true}));
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));
  EXPECT_FALSE(std::filesystem::exists(unkept));
}

TEST_F(CacheLimit, NothingIsCountedOrRemovedThroughALink) {
  write_test_file(m_outside / "v" / "big.pdf", std::string(1000, 'x'));
  std::filesystem::create_directories(m_servers / a / "documents" / "linked");
  std::filesystem::create_directory_symlink(m_outside / "v",
                                            m_servers / a / "documents" / "linked" / "v");
  std::filesystem::create_directory_symlink(m_outside.path(), m_servers / a / "documents" / "id");
  std::filesystem::create_directories(m_root / "elsewhere");
  std::filesystem::create_directory_symlink(m_outside.path(), m_servers / "https_b.example_443");
  const auto own = version(b, "own", "1", 10, kStored);
  EXPECT_EQ(keep_cache_within(m_servers, 0),
            (CacheUsage{.total = 0, .kept = 0, .limit = 0, .removed = true}));
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_EQ(base::read_file(m_outside / "v" / "big.pdf")->size(), 1000u);
}

// The shelf's reading at start-up lists the cache and measures it in one walk: what it measures
// is what the limit's own walk measures, whatever the cache holds, and it removes nothing.
TEST_F(CacheLimit, TheShelfsReadingMeasuresTheCacheAsTheLimitDoes) {
  const struct {
    const char* name;
    std::function<void()> make;
    CacheUsage usage;  // with a limit of 1000
  } cases[] = {
      {"empty", [] {}, {.total = 0, .kept = 0, .limit = 1000, .removed = false}},
      {"versions of two servers",
       [&] {
         version(a, "report", "1", 100, kStored + 10);
         version(a, "report", "2", 30, kStored + 5, kStored + 20);
         version(b, "slides", "1", 7, kStored + 30);
       },
       {.total = 137, .kept = 0, .limit = 1000, .removed = false}},
      // Only the version a kept document keeps counts as kept: its newest, as pruning and the
      // limit take it.
      {"a kept document",
       [&] {
         version(a, "kept", "2", 100, kStored + 1, kStored + 50);
         version(a, "kept", "1", 60, kStored + 2, kStored);
         keep(a, "kept");
         version(b, "other", "1", 5, kStored + 3);
       },
       {.total = 165, .kept = 100, .limit = 1000, .removed = false}},
      {"a kept mark without versions",
       [&] {
         std::filesystem::create_directories(m_servers / a / "documents" / "gone");
         keep(a, "gone");
         version(b, "other", "1", 5, kStored + 3);
       },
       {.total = 5, .kept = 0, .limit = 1000, .removed = false}},
      {"over the limit",
       [&] {
         version(a, "large", "1", 900, kStored + 1);
         version(b, "larger", "1", 950, kStored + 2);
       },
       {.total = 1850, .kept = 0, .limit = 1000, .removed = false}},
  };
  for (const auto& row : cases) {
    std::filesystem::remove_all(m_servers);
    row.make();
    const CacheReading reading = read_documents_of_every_server(m_servers, 1000);
    EXPECT_EQ(reading.usage, row.usage) << row.name;
    EXPECT_EQ(reading.documents, list_documents_of_every_server(m_servers)) << row.name;
    CacheUsage measured = keep_cache_within(m_servers, 1 << 20);
    measured.limit = 1000;
    EXPECT_EQ(measured, row.usage) << row.name;
  }
  // Over the limit, the reading removed nothing: the limit's walk did, after it.
  EXPECT_TRUE(std::filesystem::exists(m_servers / a / "documents" / "large" / "1"));
}

TEST_F(CacheLimit, TheDefaultIsATenthOfTheFileSystemAndAtMostFiveGibibytes) {
  const std::uint64_t limit = default_cache_limit(m_root / "not" / "made" / "yet");
  EXPECT_GT(limit, 0u);
  EXPECT_LE(limit, kDefaultCacheCeiling);
  EXPECT_EQ(default_cache_limit(m_root.path()), limit);
}

// A store that takes the cache over the limit pushes out what was opened least recently, and
// the shelf follows at once; the shelf's answer says how much the cache holds.
TEST_F(CacheLimit, AStoreOverTheLimitPushesOutTheOldestAndTheShelfFollows) {
  ScopedEnv env({{"XDG_CACHE_HOME", m_root.path().string()}});
  m_servers = m_root / "app.krt.desktop" / "servers";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  version("https_krt.example.org_443", "old", "1", 40, now - 600, now - 600);
  version("https_krt.example.org_443", "kept", "1", 40, now - 500, now - 500);
  keep("https_krt.example.org_443", "kept");
  std::mutex changes_mutex;
  std::vector<std::string> changes;
  const auto shelf =
      DocumentShelf::start("https://krt.example.org", {.before_reading = {},
                                                       .wait_for_first_page = std::nullopt,
                                                       .cache_limit = 100,
                                                       .on_change = [&](std::string_view server) {
                                                         const std::scoped_lock lock(changes_mutex);
                                                         changes.emplace_back(server);
                                                       }});
  EXPECT_EQ(shelf->page(0, 10).total, 2u);
  EXPECT_EQ(shelf->page(0, 10).usage,
            (CacheUsage{.total = 80, .kept = 40, .limit = 100, .removed = false}));

  RecordingShell shell;
  shell::CommandCall handed;
  handed.origin = "https://krt.example.org";
  handed.body = std::string(50, 'n');
  handed.headers = {
      {"x-krt-document", "new"}, {"x-krt-version", "1"}, {"x-krt-file-name", "new.pdf"}};
  EXPECT_EQ(open_document(shell, handed, shelf), base::OrderedJson(nullptr));
  std::vector<std::string> ids;
  for (const auto& document : shelf->page(0, 10).documents) {
    ids.push_back(document.document_id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "kept"}));
  EXPECT_EQ(shelf->page(0, 10).usage,
            (CacheUsage{.total = 90, .kept = 40, .limit = 100, .removed = true}));
  const auto answer = recent_documents_answer(shelf->page(0, 10));
  EXPECT_EQ(answer["usage"], base::OrderedJson({{"total", 90}, {"kept", 40}, {"limit", 100}}));
  // Whose documents changed: after the first reading and after the space was made, anyone's;
  // a store within the limit names its server.
  handed.headers["x-krt-document"] = "small";
  handed.body = "s";
  EXPECT_EQ(open_document(shell, handed, shelf), base::OrderedJson(nullptr));
  const std::scoped_lock lock(changes_mutex);
  EXPECT_EQ(changes, (std::vector<std::string>{"", "", "https://krt.example.org"}));
}

}  // namespace
}  // namespace krt::documents
