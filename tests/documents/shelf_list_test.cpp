/*
 * Puts shelf lists through `shelf_list_text` and `parse_shelf_list` in memory, then runs a real
 * `DocumentShelf` over a small cache in a temporary directory. The shelf tests hold the reading
 * back with a promise, so that answers given before and after it can be told apart. Their order
 * matters: a last list is on disk before `start()`, `m_go()` then releases the reading, and waits
 * with a time limit follow. What the shelf writes to the list file is polled for, since it can
 * appear later than the call or signal that led to it.
 */
#include "documents/shelf_list.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "documents/document_shelf.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// The list of the shelf that the last run left beside the cache: its text, and how the shelf
// answers from it until its first reading of the cache is done.
namespace krt::documents {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using krt::testing::write_test_file;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Both servers are in the form that a list line must have: lower case, no path, and a port only
// where it is not the scheme's default.
constexpr const char* kServer = "https://krt.example.org";
constexpr const char* kOther = "http://localhost:8080";

Clock::time_point at_nanoseconds(std::int64_t nanoseconds) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

RecentDocument entry(std::string server, std::string id, std::string name, Clock::time_point opened,
                     bool kept = false) {
  return RecentDocument{.document_id = std::move(id),
                        .version_id = "v1",
                        .file_name = std::move(name),
                        .size = 1234,
                        .opened = opened,
                        .stored = opened - 1h,
                        .server = std::move(server),
                        .kept = kept};
}

TEST(ShelfListText, AListComesBackAsItWasWritten) {
  // The digits go down to single nanoseconds, so a text form that rounded times to microseconds or
  // milliseconds would fail the comparison.
  const auto now = at_nanoseconds(1'799'000'000'123'456'789);
  // The values strain the format: a total above 32 bits, names with spaces and characters outside
  // ASCII, and an id with both `-` and `_`.
  const ShelfList list{
      .documents = {entry(kServer, "report", "Bericht 2026 – Entwurf.pdf", now, true),
                    entry(kOther, "a-1_B", "東京 notes.txt", now - 3h)},
      .usage = {.total = 5'000'000'000, .kept = 1234, .limit = 5'368'709'120, .removed = false}};
  const std::string text = shelf_list_text(list);
  // The inner `find` gives the end of the first line and the outer one the end of the second, so
  // the substring is the format line and the usage line, each with its line feed.
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
            "krt-shelf 1\n5000000000 1234 5368709120\n");
  EXPECT_EQ(parse_shelf_list(text), list);
  // An empty list has to parse to a value; `std::nullopt` would compare unequal to `ShelfList{}`.
  EXPECT_EQ(parse_shelf_list(shelf_list_text(ShelfList{})), ShelfList{});
}

TEST(ShelfListText, AnyLineThatIsNotOneItWritesRefusesTheWholeList) {
  // The usage line is total, kept and limit. A document line has eight fields parted by tabs:
  // server, id, version, size, two times, the kept flag as a digit, and the name.
  const std::string head = "krt-shelf 1\n10 0 100\n";
  const std::string good = "https://krt.example.org\treport\tv1\t14\t100\t90\t0\treport.pdf\n";
  // Without this check the cases below could be refused for a mistake in the common text and would
  // prove nothing.
  ASSERT_TRUE(parse_shelf_list(head + good));
  struct Case {
    const char* name;
    std::string text;
  };
  // Most cases spoil one thing in an otherwise valid text. For example, 18446744073709551616 is
  // 2^64, one more than an unsigned 64-bit size can hold, and a tab in the name turns eight fields
  // into nine.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"another format", "krt-shelf 2\n10 0 100\n" + good},
      {"no usage", "krt-shelf 1\n"},
      {"usage of two numbers", "krt-shelf 1\n10 0\n" + good},
      {"negative usage", "krt-shelf 1\n-10 0 100\n" + good},
      {"last line without its end", head + good.substr(0, good.size() - 1)},
      {"a field too few", head + "https://krt.example.org\treport\tv1\t14\t100\t90\treport.pdf\n"},
      {"a tab in the name",
       head + "https://krt.example.org\treport\tv1\t14\t100\t90\t0\ta\tb.pdf\n"},
      {"a line feed's neighbour, a carriage return",
       head + "https://krt.example.org\treport\tv1\t14\t100\t90\t0\treport.pdf\r\n"},
      {"an empty name", head + "https://krt.example.org\treport\tv1\t14\t100\t90\t0\t\n"},
      {"a slash in the name",
       head + "https://krt.example.org\treport\tv1\t14\t100\t90\t0\t../../etc/passwd\n"},
      {"a name that is not UTF-8",
       head + "https://krt.example.org\treport\tv1\t14\t100\t90\t0\t\xff.pdf\n"},
      {"an id with a dot", head + "https://krt.example.org\t..\tv1\t14\t100\t90\t0\treport.pdf\n"},
      {"a version with a slash",
       head + "https://krt.example.org\treport\ta/b\t14\t100\t90\t0\tr.pdf\n"},
      {"no server", head + "\treport\tv1\t14\t100\t90\t0\treport.pdf\n"},
      {"a server with a path",
       head + "https://krt.example.org/x\treport\tv1\t14\t100\t90\t0\tr.pdf\n"},
      {"a server not in its serialised form",
       head + "HTTPS://krt.example.org:443\treport\tv1\t14\t100\t90\t0\treport.pdf\n"},
      {"a size past 64 bits",
       head + "https://krt.example.org\treport\tv1\t18446744073709551616\t100\t90\t0\tr.pdf\n"},
      {"a time that is no number",
       head + "https://krt.example.org\treport\tv1\t14\tsoon\t90\t0\tr.pdf\n"},
      {"kept as a word", head + "https://krt.example.org\treport\tv1\t14\t100\t90\tyes\tr.pdf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_shelf_list(c.text), std::nullopt);
  }
}

// Sets access and modification time alike, cut to whole seconds. A failed assertion leaves this
// helper only; the caller goes on.
void set_times(const std::filesystem::path& path, Clock::time_point when) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A cache of two documents and a start whose reading waits until the test lets it go.
class ShelfFromTheLastList : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto now = Clock::now();
    store("minutes", "3", "Minutes.pdf", now - 2h);
    store("budget", "7", "Budget.xlsx", now - 1h);
  }

  // The directory's time is set last because creating the file in it changes that time. Making the
  // file read-only first does no harm, as its owner may still set its times.
  void store(const char* id, const char* version, const char* name, Clock::time_point when) {
    const auto file = m_documents / id / version / name;
    write_test_file(file, "document bytes");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    set_times(file, when);
    set_times(file.parent_path(), when);
  }

  // A total of 99 cannot come from the cache, whose two files of 14 bytes make 28, so it marks an
  // answer taken from this list.
  void write_last_list(const std::vector<RecentDocument>& documents) {
    ASSERT_TRUE(base::write_file_atomically(
        m_list,
        shelf_list_text({.documents = documents,
                         .usage = {.total = 99, .kept = 0, .limit = 1000, .removed = false}})));
  }

  // The shelf, whose reading begins when `m_go` is set; `m_read` is ready once it has read.
  std::shared_ptr<DocumentShelf> start() {
    // The promises are shared because `std::function` needs callables that can be copied, and a
    // promise can only be moved. A promise takes one value, so `m_go` may be called once for each
    // start.
    auto go = std::make_shared<std::promise<void>>();
    auto read = std::make_shared<std::promise<void>>();
    m_go = [go] { go->set_value(); };
    m_read = read->get_future();
    return DocumentShelf::start(
        kServer, {.before_reading = [gate = go->get_future().share()] { gate.wait(); },
                  .wait_for_first_page = std::nullopt,
                  .cache_limit = std::nullopt,
                  .on_change = [read](std::string_view) { read->set_value(); }});
  }

  // Asks without an `Answer`: with a usable last list this returns at once, without one it blocks
  // until the reading is done.
  static std::vector<std::string> names(DocumentShelf& shelf) {
    std::vector<std::string> listed;
    for (const RecentDocument& document : shelf.page(0, 10, kServer).documents) {
      listed.push_back(document.file_name);
    }
    return listed;
  }

  // The names the list file holds once it is written with `count` documents, or what it held
  // when the time ran out.
  std::vector<std::string> listed_names(std::size_t count) {
    // Only the number of names ends the wait, not their order. A list that is missing or does not
    // parse counts as no names, so a `count` of 0 is met by that too.
    std::vector<std::string> listed;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      const auto text = base::read_file(m_list);
      const auto list = text ? parse_shelf_list(*text) : std::nullopt;
      listed.clear();
      // Both branches yield a temporary vector, a copy or an empty one, which lives until the loop
      // ends.
      for (const RecentDocument& document :
           list ? list->documents : std::vector<RecentDocument>{}) {
        listed.push_back(document.file_name);
      }
      if (listed.size() == count) {
        break;
      }
    }
    return listed;
  }

  TempDir m_root;
  // Declared after `m_root`, whose path it needs, and set before any test body runs, so that the
  // shelf finds its cache in the temporary directory.
  ScopedEnv m_env{{{"XDG_CACHE_HOME", m_root.path().string()}}};
  std::filesystem::path m_documents =
      m_root / "app.krt.desktop/servers/https_krt.example.org_443/documents";
  std::filesystem::path m_list =
      m_root / "app.krt.desktop" / "servers" / std::string(kShelfListFileName);
  std::function<void()> m_go;
  std::future<void> m_read;
};

TEST_F(ShelfFromTheLastList, BeforeItsReadingTheShelfIsTheLastRunsListThenTheCaches) {
  const auto now = Clock::now();
  // Two of these three documents are not in the cache, so `listed_names(2)` further down can match
  // only the list written after the reading.
  write_last_list({entry(kServer, "budget", "Budget.xlsx", now - 1h),
                   entry(kServer, "gone", "Gone since.pdf", now - 3h),
                   entry(kServer, "kept", "Kept.pdf", now - 9 * 24h, true)});
  const auto shelf = start();

  // Answered at once, while the reading has not even begun, and said to be provisional.
  EXPECT_EQ(names(*shelf), (std::vector<std::string>{"Budget.xlsx", "Gone since.pdf", "Kept.pdf"}));
  EXPECT_EQ(shelf->page(0, 10).usage.total, 99u);
  EXPECT_TRUE(shelf->page(0, 10).provisional);
  EXPECT_EQ(m_read.wait_for(0s), std::future_status::timeout);
  // The page that is asked for once it is settled waits for the reading.
  auto settled = std::async(std::launch::async, [&shelf] {
    return shelf->page(0, 10, kServer, DocumentShelf::Answer::after_reading);
  });
  // The wait must run out: the task is still blocked, as nothing has released the reading.
  EXPECT_EQ(settled.wait_for(200ms), std::future_status::timeout);

  m_go();
  // Waiting with a limit first turns a stuck reading into a failure here, where `get()` would wait
  // without end.
  ASSERT_EQ(settled.wait_for(30s), std::future_status::ready);
  const auto page = settled.get();
  EXPECT_FALSE(page.provisional);
  ASSERT_EQ(page.documents.size(), 2u);
  EXPECT_EQ(page.documents[1].file_name, "Minutes.pdf");
  // The list of the next start is the cache's, written once the shelf has read it.
  EXPECT_EQ(listed_names(2), (std::vector<std::string>{"Budget.xlsx", "Minutes.pdf"}));
  EXPECT_EQ(names(*shelf), (std::vector<std::string>{"Budget.xlsx", "Minutes.pdf"}));
  EXPECT_FALSE(shelf->page(0, 10).provisional);
}

TEST_F(ShelfFromTheLastList, WhatTheProgramOpensBeforeTheReadingComesFirst) {
  const auto now = Clock::now();
  write_last_list({entry(kServer, "budget", "Budget.xlsx", now - 1h)});
  const auto shelf = start();
  shelf->note_opened(kServer, "minutes", "3", m_documents / "minutes/3/Minutes.pdf");
  EXPECT_EQ(names(*shelf), (std::vector<std::string>{"Minutes.pdf", "Budget.xlsx"}));
  // Nothing is written while the shelf knows only part of the cache.
  std::this_thread::sleep_for(100ms);
  // The file already holds one name, so this returns on its first pass. Had the opened document
  // been written too, the poll would run out its time and return two names.
  EXPECT_EQ(listed_names(1), std::vector<std::string>{"Budget.xlsx"});
  // The held reading is released and finished before the shelf and the fixture go away.
  m_go();
  ASSERT_EQ(m_read.wait_for(30s), std::future_status::ready);
}

TEST_F(ShelfFromTheLastList, ADamagedListIsPassedOverAndTheShelfWaitsForItsReading) {
  // The first two lines are valid; the third alone makes the parser refuse the whole text, usage
  // included.
  write_test_file(m_list, "krt-shelf 1\n99 0 1000\nnot a line of the list\n");
  const auto shelf = start();
  // Asked on another thread because the call blocks until `m_go()`, which this thread has yet to
  // make.
  auto asked = std::async(std::launch::async, [&shelf] { return names(*shelf); });
  EXPECT_EQ(asked.wait_for(200ms), std::future_status::timeout);
  m_go();
  ASSERT_EQ(asked.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(asked.get(), (std::vector<std::string>{"Budget.xlsx", "Minutes.pdf"}));
}

TEST_F(ShelfFromTheLastList, EachChangeAfterTheReadingIsWrittenToTheList) {
  const auto shelf = start();
  m_go();
  ASSERT_EQ(m_read.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(listed_names(2), (std::vector<std::string>{"Budget.xlsx", "Minutes.pdf"}));

  shelf->note_opened(kServer, "minutes", "3", m_documents / "minutes/3/Minutes.pdf");
  // The old list has two names as well, so `listed_names(2)` alone would accept it. This loop
  // repeats until the order has changed too.
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline &&
       listed_names(2) != std::vector<std::string>{"Minutes.pdf", "Budget.xlsx"};
       std::this_thread::sleep_for(10ms)) {
  }
  EXPECT_EQ(listed_names(2), (std::vector<std::string>{"Minutes.pdf", "Budget.xlsx"}));

  shelf->forget_server(kServer);
  EXPECT_EQ(listed_names(0), std::vector<std::string>{});
}

}  // namespace
}  // namespace krt::documents
