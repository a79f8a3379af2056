/*
 * Checks how reader settings kept per server origin become JSON text and come back, and how they
 * reach the disk. The first two tests work on text alone; the others point XDG_CONFIG_HOME at a
 * temporary directory, so loading and saving meet in one settings.json below it. The last test
 * sends changes through KeptReaderSettings and runs GLib's default main context itself, because a
 * delayed write happens only while that loop is iterated.
 */
#include "app/reader_settings.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::app {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using krt::testing::write_test_file;

TEST(ReaderSettings, WrittenSettingsReadBackTheSame) {
  ReaderSettings settings;
  settings.zoom = {{"https://krt.example.org", 1.33}, {"http://localhost:8080", 0.3}};
  settings.notifications = {{"https://krt.example.org", true}, {"https://other.example", false}};
  settings.last_page = {{"https://krt.example.org", "https://krt.example.org/library/42#p7"}};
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
  }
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

  // This is well-formed JSON with a value of the wrong type. The zoom of 1.5 loaded just before
  // must not survive it.
  write_test_file(path, R"({"zoom": {"https://krt.example.org": "big"}})");
  EXPECT_EQ(load_reader_settings(), ReaderSettings{});
}

// A page's address reaches the file within the write delay, from the main loop; the reader's
// own choice at once; a change that changes nothing writes nothing; what is still waiting at
// the end is written at once.
TEST(KeptReaderSettings, ChangesReachTheFileSoonAndAtTheEnd) {
  TempDir config;
  ScopedEnv env({{"XDG_CONFIG_HOME", config.path().string()}});
  const auto path = config.path() / "app.krt.desktop" / "settings.json";
  KeptReaderSettings kept({});

  using Write = KeptReaderSettings::Write;
  // Even Write::Now leaves the disk alone when the change leaves the settings equal to what they
  // were.
  kept.change([](ReaderSettings&) {}, Write::Now);
  EXPECT_FALSE(std::filesystem::exists(path));
  kept.change(
      [](ReaderSettings& settings) {
        settings.last_page["https://a.example"] = "https://a.example/one";
      },
      Write::Soon);
  kept.change(
      [](ReaderSettings& settings) {
        settings.last_page["https://a.example"] = "https://a.example/two";
      },
      Write::Soon);
  // The main loop has not run since the two changes, so a file here would mean that Write::Soon
  // wrote from within the call.
  EXPECT_FALSE(std::filesystem::exists(path));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
    // TRUE lets the iteration sleep until a source is ready, so waiting for the delayed write does
    // not spin.
    g_main_context_iteration(nullptr, TRUE);
  }
  // The wait ended when the file first appeared, so the first write must already hold the second
  // address: the two changes share one write.
  EXPECT_EQ(load_reader_settings().last_page.at("https://a.example"), "https://a.example/two");

  kept.change(
      [](ReaderSettings& settings) {
        settings.last_page["https://a.example"] = "https://a.example/three";
      },
      Write::Soon);
  // No loop iteration comes between the change and the load, so write_now itself has to bring the
  // waiting change to the file.
  kept.write_now();
  EXPECT_EQ(load_reader_settings(), kept.settings());
  // The reader's own choice is written at once, with what was waiting.
  kept.change(
      [](ReaderSettings& settings) {
        settings.last_page["https://a.example"] = "https://a.example/four";
      },
      Write::Soon);
  kept.change([](ReaderSettings& settings) { settings.zoom["https://a.example"] = 1.5; },
              Write::Now);
  EXPECT_EQ(load_reader_settings(), kept.settings());
  // Nothing is left waiting: the loop has nothing more to write.
  std::filesystem::remove(path);
  // With the file removed, a leftover write would show by creating it again. FALSE keeps an
  // iteration from blocking, and the loop ends once no source was dispatched.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace krt::app
