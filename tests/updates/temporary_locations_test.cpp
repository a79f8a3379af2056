/*
 * Checks which directories are offered for temporary files, and the object that makes and owns a
 * directory in one of them. The first test sets the environment and compares the whole list, order
 * included. The others create real directories inside a TempDir and follow them through their
 * life: name, mode, removal at the end of the scope, or survival after keep(). Where creation
 * fails, the result carries the errno value.
 */
#include "updates/temporary_locations.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::updates {
namespace {

using krt::testing::ScopedEnv;
using Paths = std::vector<std::filesystem::path>;

TEST(TemporaryLocations, SystemTemporaryDirectoryThenCacheDirectoryThenProgramDirectory) {
  // Relative paths are expected to be resolved against the current directory, which depends on
  // where the test is started.
  const auto cwd = std::filesystem::current_path();
  struct {
    const char* name;
    // nullopt stands for an unset variable, "" for one that is set but empty; for TMPDIR both lead
    // to /tmp. A relative TMPDIR is used, joined to the current directory, whereas a relative
    // XDG_CACHE_HOME gives way to .cache in HOME.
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

using krt::testing::TempDir;

// Sets the process's umask for the lifetime of the object.
class ScopedUmask {
 public:
  // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, so it affects everything created while the object lives.
  explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(m_previous); }

 private:
  mode_t m_previous;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // st_mode also holds the file type. For a directory, 040755 & 07777 leaves 0755; the set-id and
  // sticky bits are kept, so an unexpected one would show.
  return status.st_mode & 07777;
}

TEST(TemporaryDirectory, IsNamedByThePrefixAndSixRandomLettersOrDigits) {
  TempDir location;
  std::set<std::string> names;
  // Holding the objects keeps all the directories in existence during the loop, so no name becomes
  // free to be drawn again.
  std::vector<TemporaryDirectory> directories;
  for (int i = 0; i < 20; ++i) {
    auto directory = TemporaryDirectory::create(location.path(), "krt-test-");
    ASSERT_TRUE(directory) << "errno " << directory.error();
    EXPECT_EQ(directory->path().parent_path(), location.path());
    const auto name = directory->path().filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("krt-test-[A-Za-z0-9]{6}"))) << name;
    names.insert(name);
    directories.push_back(std::move(*directory));
  }
  // Twenty draws from 62^6 names that were all the same would mean the draw is not random.
  EXPECT_GT(names.size(), 1U);
}

TEST(TemporaryDirectory, GetsMode0777ReducedByTheUmask) {
  TempDir location;
  // The bits of the mask are taken out of 0777: 022 leaves 0755 and 077 leaves 0700. The cases 022
  // and 0 would fail for a directory left with the 0700 that mkdtemp gives.
  struct {
    mode_t umask;
    mode_t expected;
  } cases[] = {{022, 0755}, {077, 0700}, {0, 0777}};
  for (const auto& c : cases) {
    // The mask has to be in place before the directory is created, and it goes back at the end of
    // each round.
    ScopedUmask umask(c.umask);
    auto directory = TemporaryDirectory::create(location.path(), "mode-");
    ASSERT_TRUE(directory);
    EXPECT_EQ(mode_of(directory->path()), c.expected) << "umask " << std::oct << c.umask;
  }
}

TEST(TemporaryDirectory, IsRemovedWithItsContentWhenItGoesAway) {
  TempDir location;
  std::filesystem::path path;
  {
    auto directory = TemporaryDirectory::create(location.path(), "content-");
    ASSERT_TRUE(directory);
    // The path is copied out, because the object is gone when the checks after the block need it.
    path = directory->path();
    krt::testing::write_test_file(path / "package.deb", "bytes");
    krt::testing::write_test_file(path / "nested" / "file", "bytes");
    // A link to something outside is removed, and what it leads to stays.
    krt::testing::write_test_file(location / "outside", "keep me");
    std::filesystem::create_symlink(location / "outside", path / "link");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(location / "outside"));
}

TEST(TemporaryDirectory, StaysWhenKept) {
  TempDir location;
  std::filesystem::path path;
  {
    auto directory = TemporaryDirectory::create(location.path(), "kept-");
    ASSERT_TRUE(directory);
    path = directory->path();
    // After this call the end of the block must no longer remove the directory.
    directory->keep();
  }
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(TemporaryDirectory, FailsWithTheSystemsErrorWhereNoDirectoryCanBeMade) {
  TempDir location;
  krt::testing::write_test_file(location / "a-file", "");
  // A parent that does not exist gives ENOENT, and a regular file in the parent's place gives
  // ENOTDIR. Neither depends on permissions, so both cases also hold when the tests run as root.
  struct {
    std::filesystem::path location;
    int expected;
  } cases[] = {
      {location / "missing", ENOENT},
      {location / "a-file", ENOTDIR},
  };
  for (const auto& c : cases) {
    const auto directory = TemporaryDirectory::create(c.location, "x-");
    ASSERT_FALSE(directory) << c.location;
    EXPECT_EQ(directory.error(), c.expected) << c.location;
  }
}

}  // namespace
}  // namespace krt::updates
