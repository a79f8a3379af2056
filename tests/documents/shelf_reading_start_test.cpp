#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document_shelf.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// When the shelf's first reading of the cache starts: after the main window's first page has
// loaded, as the shell tells it, or at once when the shelf is asked for, or after its longest
// wait. Pruning is part of the reading, so an outdated version still in the cache shows that
// the reading has not started yet.
namespace krt::documents {
namespace {

using krt::testing::first_page_call;
using krt::testing::RecordingShell;
using krt::testing::ScopedEnv;
using krt::testing::ShellCall;
using krt::testing::TempDir;
using krt::testing::write_test_file;
using namespace std::chrono_literals;

constexpr const char* kServer = "https://krt.example.org";
// Longer than any test runs: the reading starts only because something asked for it.
constexpr std::chrono::milliseconds kNoTimeout = std::chrono::hours(1);
constexpr auto kDone = 30s;

void set_modified(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ShelfReadingStart : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto now = std::chrono::system_clock::now();
    for (const auto& [id, version, name, age] :
         {std::tuple{"report", "v2", "report.pdf", 1h}, std::tuple{"report", "v1", "old.pdf", 240h},
          std::tuple{"notes", "1", "notes.txt", 2h}}) {
      const auto file = m_documents / id / version / name;
      write_test_file(file, "document bytes");
      std::filesystem::permissions(file, std::filesystem::perms::owner_read);
      set_modified(file, now - age);
      set_modified(file.parent_path(), now - age);
    }
  }

  // The shelf of the fixture's cache, whose reading waits at most `wait`; `m_changed` is ready
  // once it has read the cache.
  std::shared_ptr<DocumentShelf> start(std::optional<std::chrono::milliseconds> wait) {
    auto told = std::make_shared<std::promise<void>>();
    m_changed = told->get_future();
    return DocumentShelf::start(kServer,
                                {.before_reading = {},
                                 .wait_for_first_page = wait,
                                 .cache_limit = std::nullopt,
                                 .on_change = [told](std::string_view) { told->set_value(); }});
  }

  bool read() { return m_changed.wait_for(0s) == std::future_status::ready; }
  bool read_within(std::chrono::seconds limit) {
    return m_changed.wait_for(limit) == std::future_status::ready;
  }

  static std::vector<std::string> names(DocumentShelf& shelf) {
    std::vector<std::string> listed;
    for (const RecentDocument& document : shelf.page(0, 10).documents) {
      listed.push_back(document.file_name);
    }
    return listed;
  }

  TempDir m_root;
  ScopedEnv m_env{{{"XDG_CACHE_HOME", m_root.path().string()}}};
  std::filesystem::path m_documents =
      m_root / "app.krt.desktop/servers/https_krt.example.org_443/documents";
  std::filesystem::path m_outdated = m_documents / "report" / "v1";
  std::future<void> m_changed;
};

TEST_F(ShelfReadingStart, TheReadingWaitsForTheFirstPageTheShellReports) {
  RecordingShell shell;
  const auto shelf = start(kNoTimeout);
  read_after_first_page(shell, shelf);
  EXPECT_EQ(shell.calls(), std::vector<ShellCall>{first_page_call()});

  EXPECT_FALSE(read_within(1s));
  EXPECT_TRUE(std::filesystem::exists(m_outdated));

  shell.finish_first_page();
  ASSERT_TRUE(read_within(kDone));
  EXPECT_FALSE(std::filesystem::exists(m_outdated));
  EXPECT_EQ(names(*shelf), (std::vector<std::string>{"report.pdf", "notes.txt"}));
}

TEST_F(ShelfReadingStart, AFirstPageLoadedAlreadyStartsTheReadingAtOnce) {
  RecordingShell shell;
  shell.finish_first_page();
  const auto shelf = start(kNoTimeout);
  read_after_first_page(shell, shelf);
  ASSERT_TRUE(read_within(kDone));
  EXPECT_FALSE(std::filesystem::exists(m_outdated));
}

TEST_F(ShelfReadingStart, AskingForTheShelfStartsTheReadingAtOnce) {
  RecordingShell shell;
  const auto shelf = start(kNoTimeout);
  read_after_first_page(shell, shelf);
  EXPECT_FALSE(read());

  // The page's request is answered without the first page having loaded.
  auto asked = std::async(std::launch::async, [&shelf] { return names(*shelf); });
  ASSERT_EQ(asked.wait_for(kDone), std::future_status::ready);
  EXPECT_EQ(asked.get(), (std::vector<std::string>{"report.pdf", "notes.txt"}));
  EXPECT_TRUE(read());
  EXPECT_FALSE(std::filesystem::exists(m_outdated));
}

TEST_F(ShelfReadingStart, TheReadingStartsAfterItsLongestWaitWhenNoFirstPageLoads) {
  RecordingShell shell;
  const auto shelf = start(200ms);
  read_after_first_page(shell, shelf);
  ASSERT_TRUE(read_within(kDone));
  EXPECT_FALSE(std::filesystem::exists(m_outdated));
  EXPECT_EQ(names(*shelf), (std::vector<std::string>{"report.pdf", "notes.txt"}));
}

TEST_F(ShelfReadingStart, WithoutAWaitTheReadingStartsAtOnce) {
  const auto shelf = start(std::nullopt);
  ASSERT_TRUE(read_within(kDone));
  EXPECT_FALSE(std::filesystem::exists(m_outdated));
}

}  // namespace
}  // namespace krt::documents
