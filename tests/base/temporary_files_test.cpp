/*
 * Checks temporary directories and locked temporary files against a real file system. The tests
 * that touch the disk work inside their own TempDir and look at the outcome with plain system
 * calls such as stat and flock. The file tests share two naming schemes, kExactNames and
 * kReservedPrefix. A new file is created under such a name and locked, and the clean-up later
 * takes a missing lock as the sign that a file may go. The umask belongs to the whole process, so
 * tests that change it put it back.
 */
#include "base/temporary_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace krt::base {
namespace {

using krt::testing::TempDir;

// Sets the process's umask for the lifetime of the object.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one in the same call, which gives the destructor
  // the value to put back. A copy would restore the mask a second time, so copying is deleted.
  explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(m_previous); }

 private:
  mode_t m_previous;
};

// Masks the file type out of st_mode and keeps the permission, set-ID and sticky bits. A failed
// stat is reported without ending the test, and the zeroed status then yields mode 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(TemporaryDirectory, IsNamedByThePrefixAndSixRandomLettersOrDigits) {
  TempDir location;
  std::set<std::string> names;
  // Each directory goes away with its object, so the vector keeps all twenty on disk at once while
  // further names are drawn.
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
  // The expected mode is 0777 with the mask's bits cleared: 0777 & ~022 is 0755, and 0777 & ~077
  // is 0700.
  struct {
    mode_t umask;
    mode_t expected;
  } cases[] = {{022, 0755}, {077, 0700}, {0, 0777}};
  for (const auto& c : cases) {
    ScopedUmask umask(c.umask);
    auto directory = TemporaryDirectory::create(location.path(), "mode-");
    ASSERT_TRUE(directory);
    EXPECT_EQ(mode_of(directory->path()), c.expected) << "umask " << std::oct << c.umask;
  }
}

TEST(TemporaryDirectory, IsRemovedWithItsContentWhenItGoesAway) {
  TempDir location;
  // Declared outside the block so that the path can still be checked after the directory object is
  // destroyed at the block's end.
  std::filesystem::path path;
  {
    auto directory = TemporaryDirectory::create(location.path(), "content-");
    ASSERT_TRUE(directory);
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

TEST(TemporaryDirectory, FailsWithTheSystemsErrorWhereNoDirectoryCanBeMade) {
  TempDir location;
  krt::testing::write_test_file(location / "a-file", "");
  // The error is an errno value: ENOENT for a parent that does not exist, ENOTDIR for a parent
  // that is a regular file.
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

// Locked temporary files.

const TemporaryNames kExactNames{
    .prefix = ".f.", .random_length = 8, .suffix = ".tmp", .prefix_is_reserved = false};
// With a reserved prefix, what follows it need not have the drawn form: ".partial-x" matches
// although random_length is 12.
const TemporaryNames kReservedPrefix{
    .prefix = ".partial-", .random_length = 12, .suffix = {}, .prefix_is_reserved = true};

std::vector<std::string> names_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no specified order, so they are sorted to compare with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

UniqueFd open_directory(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(TemporaryNames, MatchesItsOwnFormOrEveryNameAfterAReservedPrefix) {
  EXPECT_TRUE(kExactNames.matches(".f.abcd1234.tmp"));
  // Each refused name differs in one respect: upper-case letters, seven random characters instead
  // of eight, text after the suffix, another prefix.
  EXPECT_FALSE(kExactNames.matches(".f.ABCD1234.tmp"));
  EXPECT_FALSE(kExactNames.matches(".f.abcd123.tmp"));
  EXPECT_FALSE(kExactNames.matches(".f.abcd1234.tmp~"));
  EXPECT_FALSE(kExactNames.matches(".g.abcd1234.tmp"));
  EXPECT_TRUE(kReservedPrefix.matches(".partial-x"));
  EXPECT_TRUE(kReservedPrefix.matches(".partial-deadstore0001"));
  EXPECT_FALSE(kReservedPrefix.matches("partial-abcdefabcdef"));
  for (const auto* names : {&kExactNames, &kReservedPrefix}) {
    const std::string drawn = names->draw();
    EXPECT_TRUE(names->matches(drawn)) << drawn;
    // For kExactNames this is 3 + 8 + 4 = 15 characters, for kReservedPrefix 9 + 12 + 0 = 21.
    EXPECT_EQ(drawn.size(), names->prefix.size() + names->random_length + names->suffix.size());
  }
}

TEST(LockedTemporary, IsANewFileThatStaysLockedWhileItIsOpen) {
  TempDir dir;
  const UniqueFd directory = open_directory(dir.path());
  // A fixed mask makes the 0644 expected below independent of the one the test was started with.
  // It is put back before the first ASSERT, which could leave the test early.
  const mode_t old_mask = ::umask(022);
  auto temporary = create_locked_temporary(directory.get(), kExactNames);
  ::umask(old_mask);
  ASSERT_TRUE(temporary) << "errno " << temporary.error();
  EXPECT_TRUE(kExactNames.matches(temporary->name)) << temporary->name;
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{temporary->name});
  struct stat info {};
  ASSERT_EQ(::stat((dir / temporary->name).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644U);
  ASSERT_TRUE(write_all(temporary->fd.get(), "bytes"));

  // An flock lock belongs to the open file description, not to the process. Opening the file again
  // gives a second description, so its attempt conflicts even within this process, and LOCK_NB
  // makes it fail at once instead of waiting.
  const UniqueFd other(::open((dir / temporary->name).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(other.valid());
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  // While it is locked, it is nobody's leftover.
  remove_abandoned_temporaries(directory.get(), kExactNames);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{temporary->name});

  // Closing the descriptor releases the lock but leaves the file, which is now abandoned. The
  // descriptor in "other" is still open but holds no lock, so it does not keep the file from being
  // removed.
  temporary->fd.reset();
  remove_abandoned_temporaries(directory.get(), kExactNames);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(LockedTemporary, FailsWithTheSystemsErrorWhereNoFileCanBeMade) {
  TempDir dir;
  const UniqueFd directory = open_directory(dir.path());
  // A descriptor of a regular file stands where a directory's is expected, which gives ENOTDIR.
  const UniqueFd file(::open((dir / "a-file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid());
  const auto temporary = create_locked_temporary(file.get(), kExactNames);
  ASSERT_FALSE(temporary);
  EXPECT_EQ(temporary.error(), ENOTDIR);
}

TEST(AbandonedTemporaries, OnlyUnlockedRegularFilesOfTheirOwnNamesGo) {
  TempDir dir;
  krt::testing::write_test_file(dir / ".partial-dead", "half");
  krt::testing::write_test_file(dir / ".partial-live", "being written");
  krt::testing::write_test_file(dir / "document.pdf", "stored");
  krt::testing::write_test_file(dir / "partial-other", "not a temporary");
  // The directory and the link carry the reserved prefix too, but neither is a regular file, so
  // both must stay.
  std::filesystem::create_directory(dir / ".partial-directory");
  std::filesystem::create_symlink(dir / "document.pdf", dir / ".partial-link");
  const UniqueFd live(::open((dir / ".partial-live").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(live.valid());
  ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
  const UniqueFd directory = open_directory(dir.path());

  remove_abandoned_temporaries(directory.get(), kReservedPrefix);

  // Only ".partial-dead" is gone. "partial-other" lacks the leading dot and so does not match, and
  // ".partial-live" is kept by the lock held in "live".
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".partial-directory", ".partial-link", ".partial-live",
                                      "document.pdf", "partial-other"}));
}

}  // namespace
}  // namespace krt::base
