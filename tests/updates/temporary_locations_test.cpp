#include "updates/temporary_locations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace krt::updates {
namespace {

using krt::testing::ScopedEnv;
using Paths = std::vector<std::filesystem::path>;

TEST(TemporaryLocations, SystemTemporaryDirectoryThenCacheDirectoryThenProgramDirectory) {
  const auto cwd = std::filesystem::current_path();
  struct {
    const char* name;
    std::optional<std::string> tmpdir, cache_home, home;
    std::filesystem::path program_file;
    Paths expected;
  } cases[] = {
      {"defaults",
       std::nullopt,
       std::nullopt,
       "/home/reader",
       "/opt/krt/KRT.AppImage",
       {"/tmp", "/home/reader/.cache", "/opt/krt"}},
      {"TMPDIR and XDG_CACHE_HOME",
       "/var/tmp/mine",
       "/srv/cache",
       "/home/reader",
       "/opt/krt/KRT.AppImage",
       {"/var/tmp/mine", "/srv/cache", "/opt/krt"}},
      {"empty TMPDIR",
       "",
       std::nullopt,
       "/home/reader",
       "/opt/krt/KRT.AppImage",
       {"/tmp", "/home/reader/.cache", "/opt/krt"}},
      {"relative XDG_CACHE_HOME is ignored",
       std::nullopt,
       "cache",
       "/home/reader",
       "/opt/krt/KRT.AppImage",
       {"/tmp", "/home/reader/.cache", "/opt/krt"}},
      {"relative TMPDIR and program file",
       "scratch",
       std::nullopt,
       "/home/reader",
       "apps/KRT.AppImage",
       {cwd / "scratch", "/home/reader/.cache", cwd / "apps"}},
      {"program file without a directory",
       std::nullopt,
       "/srv/cache",
       "/home/reader",
       "KRT.AppImage",
       {"/tmp", "/srv/cache", cwd}},
  };
  for (const auto& c : cases) {
    ScopedEnv env({{"TMPDIR", c.tmpdir}, {"XDG_CACHE_HOME", c.cache_home}, {"HOME", c.home}});
    EXPECT_EQ(temporary_locations(c.program_file), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace krt::updates
