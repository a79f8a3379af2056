/*
 * Checks how the configuration, cache, data and download directories are derived from environment
 * variables, the user database and the user-dirs.dirs file. Each test sets HOME and the XDG
 * variables it depends on for its own scope, so the results do not hinge on the environment of
 * whoever runs it. The download directory builds on the other rules, because its file is looked up
 * in the configuration directory.
 */
#include "base/xdg_dirs.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::base {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;

// Only an absolute value is used; unset, empty and relative ones all lead to .config under HOME.
// The application's own directory name is appended in every case.
TEST(XdgBaseDirs, AbsoluteVariablesWinAndOtherValuesFallBackToHome) {
  struct {
    std::optional<std::string> xdg_config_home;
    std::string expected;
  } cases[] = {
      {"/custom/config", "/custom/config/app.krt.desktop"},
      {std::nullopt, "/home/reader/.config/app.krt.desktop"},
      {"", "/home/reader/.config/app.krt.desktop"},
      {"relative/config", "/home/reader/.config/app.krt.desktop"},
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"HOME", "/home/reader"}, {"XDG_CONFIG_HOME", c.xdg_config_home}};
    EXPECT_EQ(app_config_dir().value(), c.expected) << c.xdg_config_home.value_or("(unset)");
  }
}

// The data variable is relative on purpose, so one environment shows both an accepted value and a
// fallback.
TEST(XdgBaseDirs, CacheAndDataFollowTheSameRules) {
  ScopedEnv env{
      {"HOME", "/home/reader"}, {"XDG_CACHE_HOME", "/var/cache/reader"}, {"XDG_DATA_HOME", "data"}};
  EXPECT_EQ(app_cache_dir().value(), "/var/cache/reader/app.krt.desktop");
  EXPECT_EQ(app_data_dir().value(), "/home/reader/.local/share/app.krt.desktop");
}

// The account's real home differs between machines, so the test asks only for an absolute path and
// for config_home to build on the same one.
TEST(XdgBaseDirs, EmptyHomeFallsBackToTheUserDatabase) {
  ScopedEnv env{{"HOME", ""}, {"XDG_CONFIG_HOME", std::nullopt}};
  const auto home = home_dir();
  ASSERT_TRUE(home.has_value()) << home.error();
  EXPECT_TRUE(home->is_absolute());
  EXPECT_EQ(config_home().value(), *home / ".config");
}

TEST(UserDownloadDir, ReadsTheDownloadEntryOfUserDirs) {
  TempDir dir;
  struct {
    std::string_view file;
    std::optional<std::string> expected;
  } cases[] = {
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
       (dir.path() / "Downloads").string()},
      {"XDG_DOWNLOAD_DIR=\"/srv/down loads\"\n", "/srv/down loads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},  // switched off
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=relative\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
  };
  // $HOME expands to the temporary directory, and one environment serves all rows because the loop
  // rewrites the file for each.
  ScopedEnv env{{"HOME", dir.path().string()}, {"XDG_CONFIG_HOME", (dir / "cfg").string()}};
  for (const auto& c : cases) {
    krt::testing::write_test_file(dir / "cfg" / "user-dirs.dirs", c.file);
    const auto found = user_download_dir();
    // Both sides are optional strings, so "no directory" compares equal only to an expected
    // nullopt.
    EXPECT_EQ(found ? std::optional(found->string()) : std::nullopt, c.expected) << c.file;
  }
}

// With the variable unset the lookup goes to .config under the empty temporary home, where no file
// exists.
TEST(UserDownloadDir, NoFileMeansNoDirectory) {
  TempDir dir;
  ScopedEnv env{{"HOME", dir.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}};
  EXPECT_FALSE(user_download_dir().has_value());
}

}  // namespace
}  // namespace krt::base
