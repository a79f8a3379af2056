#include "app/reader_settings.h"

#include <gtest/gtest.h>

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
  const std::string text = write_reader_settings(settings);
  EXPECT_EQ(text, R"({
  "zoom": {
    "http://localhost:8080": 0.3,
    "https://krt.example.org": 1.33
  },
  "notifications": {
    "https://krt.example.org": true,
    "https://other.example": false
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

}  // namespace
}  // namespace krt::app
