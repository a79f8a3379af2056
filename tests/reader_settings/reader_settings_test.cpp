#include "reader_settings/reader_settings.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::reader_settings {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using krt::testing::write_test_file;

// An address of `origin` with exactly `bytes` bytes.
std::string address_of_size(std::string_view origin, std::size_t bytes) {
  std::string address = std::string(origin) + "/";
  address.append(bytes - address.size(), 'a');
  return address;
}

// Runs the main context until `done` holds, for a minute at most: a fault shows as a failed
// expectation rather than as a test that never ends.
template <typename Done>
bool iterate_until(Done done) {
  bool expired = false;
  const unsigned deadline = g_timeout_add_seconds(
      60,
      [](void* data) -> int {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) {
    g_main_context_iteration(nullptr, TRUE);
  }
  if (!expired) {
    g_source_remove(deadline);
  }
  return done();
}

// The writes of a KeptReaderSettings: on which thread, with what. Each write wakes the main
// context, so that a test waiting in it sees a write made on another thread.
class Writes {
 public:
  struct Written {
    std::thread::id thread;
    ReaderSettings settings;
  };

  KeptReaderSettings::Writer writer() {
    return [this](const ReaderSettings& settings) -> std::expected<void, std::string> {
      {
        std::lock_guard lock(m_mutex);
        m_writes.push_back({std::this_thread::get_id(), settings});
      }
      g_main_context_wakeup(nullptr);
      return {};
    };
  }

  std::vector<Written> all() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
  }

  std::size_t count() const {
    std::lock_guard lock(m_mutex);
    return m_writes.size();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Written> m_writes;
};

// Keeps the work handed to the background until the test runs it, in the order it chooses.
class HeldWork {
 public:
  KeptReaderSettings::Background runner() {
    return [this](std::function<void()> work) { m_work.push_back(std::move(work)); };
  }
  std::size_t count() const { return m_work.size(); }
  void run(std::size_t index) { m_work.at(index)(); }

 private:
  std::vector<std::function<void()>> m_work;
};

void show_page(KeptReaderSettings& kept, std::string address) {
  kept.change([&](ReaderSettings& settings) {
    settings.last_page.insert_or_assign("https://a.example", std::move(address));
  });
}

std::string last_page_of(const ReaderSettings& settings) {
  const auto found = settings.last_page.find("https://a.example");
  return found == settings.last_page.end() ? std::string() : found->second;
}

TEST(ReaderSettings, WrittenSettingsReadBackTheSame) {
  ReaderSettings settings;
  settings.zoom = {{"https://krt.example.org", 1.33}, {"http://localhost:8080", 0.3}};
  settings.notifications = {{"https://krt.example.org", true}, {"https://other.example", false}};
  settings.last_page = {{"https://krt.example.org", "https://krt.example.org/library/42#p7"}};
  settings.cache_limit_mib = 2048;
  const std::string text = write_reader_settings(settings);
  EXPECT_EQ(text, R"({
  "zoom": {
    "http://localhost:8080": 0.3,
    "https://krt.example.org": 1.33
  },
  "notifications": {
    "https://krt.example.org": true,
    "https://other.example": false
  },
  "last_page": {
    "https://krt.example.org": "https://krt.example.org/library/42#p7"
  },
  "cache_limit_mib": 2048
})");
  const auto read = read_reader_settings(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, settings);
}

TEST(ReaderSettings, ReadingIsStrict) {
  struct {
    std::string_view text;
    bool usable;
  } cases[] = {
      {R"({})", true},
      {R"({"zoom": {}, "other": [1, 2]})", true},
      {R"({"zoom": {"https://a.example": 3}})", true},
      {R"({"zoom": {"https://a.example": 0.3}})", true},
      {R"({"zoom": {"https://a.example": 3.5}})", false},
      {R"({"zoom": {"https://a.example": 0.1}})", false},
      {R"({"zoom": {"https://a.example": "1.2"}})", false},
      {R"({"zoom": {"https://a.example": null}})", false},
      {R"({"zoom": [1.2]})", false},
      {R"({"notifications": {"https://a.example": "allow"}})", false},
      {R"({"notifications": {"https://a.example": 1}})", false},
      {R"({"notifications": true})", false},
      {R"({"last_page": {"https://a.example": "https://a.example/deep?x=1"}})", true},
      {R"({"last_page": {"https://a.example": "https://b.example/"}})", false},
      {R"({"last_page": {"https://a.example": "https://me@a.example/"}})", false},
      {R"({"last_page": {"https://a.example": "krt://app/index.html"}})", false},
      {R"({"last_page": {"https://a.example": 42}})", false},
      {R"({"last_page": ["https://a.example/"]})", false},
      {R"({"cache_limit_mib": 2048})", true},
      {R"({"cache_limit_mib": 1048576})", true},
      {R"({"cache_limit_mib": 1048577})", false},
      {R"({"cache_limit_mib": 0})", false},
      {R"({"cache_limit_mib": -5})", false},
      {R"({"cache_limit_mib": 1.5})", false},
      {R"({"cache_limit_mib": "2048"})", false},
      {R"([])", false},
      {R"({"zoom": {}})"
       "\n{}",
       false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_reader_settings(c.text).has_value(), c.usable) << c.text;
  }
}

TEST(ReaderSettings, ADamagedOrMissingFileMeansNoSettingsAndSavingReplacesIt) {
  TempDir config;
  ScopedEnv env({{"XDG_CONFIG_HOME", config.path().string()}});
  EXPECT_EQ(load_reader_settings(), ReaderSettings{});

  ReaderSettings settings;
  settings.zoom = {{"https://krt.example.org", 1.5}};
  ASSERT_TRUE(save_reader_settings(settings).has_value());
  const auto path = config.path() / "app.krt.desktop" / "settings.json";
  EXPECT_EQ(load_reader_settings(), settings);

  write_test_file(path, R"({"zoom": {"https://krt.example.org": "big"}})");
  EXPECT_EQ(load_reader_settings(), ReaderSettings{});
}

// Pages from before the length limit on remembered addresses leave the rest of the file usable;
// they are merely not used.
TEST(ReaderSettings, AnOverLongLastPageInTheFileIsNotUsed) {
  struct {
    const char* name;
    std::size_t bytes;
    bool used;
  } rows[] = {
      {"4096 bytes", 4096, true},
      {"4097 bytes", 4097, false},
      {"64 KiB", 64 * 1024, false},
  };
  for (const auto& row : rows) {
    const std::string address = address_of_size("https://a.example", row.bytes);
    const std::string text = R"({"zoom": {"https://a.example": 1.5}, "last_page": {)"
                             R"("https://a.example": ")" +
                             address + R"(", "https://b.example": "https://b.example/x"}})";
    const auto read = read_reader_settings(text);
    ASSERT_TRUE(read.has_value()) << row.name << ": " << read.error();
    EXPECT_EQ(read->zoom.at("https://a.example"), 1.5) << row.name;
    EXPECT_EQ(read->last_page.at("https://b.example"), "https://b.example/x") << row.name;
    EXPECT_EQ(read->last_page.contains("https://a.example"), row.used) << row.name;
  }
}

// A file larger than any the program writes is not read at all: the defaults apply, as for a
// damaged file.
TEST(ReaderSettings, AFileOfMoreThanOneMebibyteIsNotRead) {
  struct {
    const char* name;
    std::size_t bytes;
    bool read;
  } rows[] = {
      {"1 MiB exactly", 1 << 20, true},
      {"1 MiB and a byte", (1 << 20) + 1, false},
      {"4 MiB", 4 << 20, false},
  };
  for (const auto& row : rows) {
    TempDir config;
    ScopedEnv env({{"XDG_CONFIG_HOME", config.path().string()}});
    std::string text = R"({"zoom": {"https://a.example": 1.5}})";
    text.append(row.bytes - text.size(), ' ');
    write_test_file(config.path() / "app.krt.desktop" / "settings.json", text);
    EXPECT_EQ(load_reader_settings().zoom.contains("https://a.example"), row.read) << row.name;
  }
}

// A page's address and the reader's own choice reach the file within the write delay; a change
// that changes nothing writes nothing; what is still waiting at the end is written at once.
TEST(KeptReaderSettings, ChangesReachTheFileSoonAndAtTheEnd) {
  TempDir config;
  ScopedEnv env({{"XDG_CONFIG_HOME", config.path().string()}});
  const auto path = config.path() / "app.krt.desktop" / "settings.json";
  // The file as the program writes it, and a wake-up of the main context to see it at once.
  KeptReaderSettings kept({}, [](const ReaderSettings& settings) {
    auto saved = save_reader_settings(settings);
    g_main_context_wakeup(nullptr);
    return saved;
  });

  kept.change([](ReaderSettings&) {});
  EXPECT_FALSE(kept.write_pending());
  EXPECT_FALSE(std::filesystem::exists(path));
  show_page(kept, "https://a.example/one");
  show_page(kept, "https://a.example/two");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(iterate_until([&] { return std::filesystem::exists(path); }));
  EXPECT_EQ(last_page_of(load_reader_settings()), "https://a.example/two");

  show_page(kept, "https://a.example/three");
  kept.write_now();
  EXPECT_EQ(load_reader_settings(), kept.settings());
  // The reader's own choice follows in the same write as the page shown, not on the UI thread.
  show_page(kept, "https://a.example/four");
  kept.change([](ReaderSettings& settings) { settings.zoom["https://a.example"] = 1.5; });
  EXPECT_TRUE(kept.write_pending());
  EXPECT_EQ(last_page_of(load_reader_settings()), "https://a.example/three");
  EXPECT_FALSE(load_reader_settings().zoom.contains("https://a.example"));
  EXPECT_TRUE(iterate_until([&] { return load_reader_settings() == kept.settings(); }));
  // Nothing is left waiting: neither the delay nor the end has anything more to write.
  EXPECT_FALSE(kept.write_pending());
  std::filesystem::remove(path);
  kept.write_now();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// What the program does by default: the file in the configuration directory.
TEST(KeptReaderSettings, WritesTheSettingsFileByDefault) {
  TempDir config;
  ScopedEnv env({{"XDG_CONFIG_HOME", config.path().string()}});
  KeptReaderSettings kept({});
  show_page(kept, "https://a.example/one");
  kept.write_now();
  EXPECT_EQ(last_page_of(load_reader_settings()), "https://a.example/one");
}

// A page that changes its address in a burst costs one write (two at most, however the burst
// falls on the write delay), made on another thread than the caller's (the UI thread), of the
// newest settings.
TEST(KeptReaderSettings, ABurstOfPagesIsWrittenOnceOffTheCallingThread) {
  Writes writes;
  KeptReaderSettings kept({}, writes.writer());
  for (int i = 0; i < 200; ++i) {
    show_page(kept, "https://a.example/page/" + std::to_string(i));
  }
  EXPECT_TRUE(iterate_until([&] { return writes.count() != 0; }));
  // Waits for the write under way, and finds nothing more to write.
  kept.write_now();

  const auto all = writes.all();
  ASSERT_FALSE(all.empty());
  EXPECT_LE(all.size(), 2u);
  for (const auto& written : all) {
    EXPECT_NE(written.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(last_page_of(all.back().settings), "https://a.example/page/199");
  EXPECT_EQ(all.back().settings, kept.settings());
}

// Background writes may run in any order, beside the write at the end; whichever comes last,
// the file ends up with the newest settings.
TEST(KeptReaderSettings, AnOlderSnapshotNeverReplacesANewerOne) {
  Writes writes;
  HeldWork held;
  KeptReaderSettings kept({}, writes.writer(), held.runner());
  const auto written_pages = [&] {
    std::vector<std::string> pages;
    for (const auto& written : writes.all()) {
      pages.push_back(last_page_of(written.settings));
    }
    return pages;
  };
  using Pages = std::vector<std::string>;

  // Two delayed writes that run newest first: the older one finds itself overtaken.
  show_page(kept, "https://a.example/one");
  ASSERT_TRUE(iterate_until([&] { return held.count() == 1; }));
  show_page(kept, "https://a.example/two");
  ASSERT_TRUE(iterate_until([&] { return held.count() == 2; }));
  EXPECT_EQ(writes.count(), 0u) << "the delayed writes run in the background";
  held.run(1);
  held.run(0);
  EXPECT_EQ(written_pages(), Pages({"https://a.example/two"}));

  // The reader's choice in the next delayed write overtakes the one before it.
  show_page(kept, "https://a.example/three");
  ASSERT_TRUE(iterate_until([&] { return held.count() == 3; }));
  kept.change([](ReaderSettings& settings) { settings.zoom["https://a.example"] = 1.5; });
  ASSERT_TRUE(iterate_until([&] { return held.count() == 4; }));
  held.run(3);
  held.run(2);
  EXPECT_EQ(written_pages(), Pages({"https://a.example/two", "https://a.example/three"}));
  EXPECT_EQ(writes.all().back().settings.zoom.at("https://a.example"), 1.5);

  // The end writes at once what a delayed write has not written yet.
  show_page(kept, "https://a.example/four");
  ASSERT_TRUE(iterate_until([&] { return held.count() == 5; }));
  kept.write_now();
  held.run(4);
  EXPECT_EQ(written_pages(),
            Pages({"https://a.example/two", "https://a.example/three", "https://a.example/four"}));

  // And what still waits for the delay, which then has nothing left to do.
  show_page(kept, "https://a.example/five");
  kept.write_now();
  EXPECT_FALSE(kept.write_pending());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(held.count(), 5u);
  kept.write_now();
  EXPECT_EQ(written_pages(), Pages({"https://a.example/two", "https://a.example/three",
                                    "https://a.example/four", "https://a.example/five"}));
  EXPECT_EQ(writes.all().back().settings, kept.settings());
}

}  // namespace
}  // namespace krt::reader_settings
