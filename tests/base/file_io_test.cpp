#include "base/file_io.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace krt::base {
namespace {

using krt::testing::TempDir;

std::size_t entries_in(const std::filesystem::path& directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
    ++count;
  }
  return count;
}

TEST(AtomicWrite, CreatesAndReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir / "server.json";
  ASSERT_TRUE(write_file_atomically(path, "a much longer first content").has_value());
  ASSERT_TRUE(write_file_atomically(path, "short").has_value());
  EXPECT_EQ(read_file(path).value(), "short");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicWrite, NewFileGetsMode0666ReducedByTheUmask) {
  TempDir dir;
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_file_atomically(dir / "f", "x").has_value());
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(AtomicWrite, FailureKeepsTheOldFileAndNamesTheSystemError) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root ignores directory permissions";
  }
  TempDir dir;
  const auto path = dir / "server.json";
  ASSERT_TRUE(write_file_atomically(path, "old").has_value());
  ::chmod(dir.path().c_str(), 0500);
  const auto result = write_file_atomically(path, "new");
  ::chmod(dir.path().c_str(), 0700);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("(os error 13)"), std::string::npos) << result.error();
  EXPECT_EQ(read_file(path).value(), "old");
}

TEST(AtomicWrite, TargetThatIsADirectoryFailsWithoutLeavingTemporaryFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir / "server.json");
  const auto result = write_file_atomically(dir / "server.json", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("os error"), std::string::npos);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReadFile, ReportsMissingFilesWithTheSystemError) {
  TempDir dir;
  const auto result = read_file(dir / "missing");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("(os error 2)"), std::string::npos) << result.error();
}

TEST(RemoveFile, MissingFileCountsAsRemovedButADirectoryIsAnError) {
  TempDir dir;
  EXPECT_TRUE(remove_file(dir / "missing").has_value());
  std::filesystem::create_directory(dir / "d");
  EXPECT_FALSE(remove_file(dir / "d").has_value());
  EXPECT_TRUE(std::filesystem::exists(dir / "d"));
}

TEST(CreateDirectories, CreatesMissingParents) {
  TempDir dir;
  ASSERT_TRUE(base::create_directories(dir / "a" / "b" / "c").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
  krt::testing::write_test_file(dir / "file", "x");
  EXPECT_FALSE(base::create_directories(dir / "file" / "sub").has_value());
}

}  // namespace
}  // namespace krt::base
