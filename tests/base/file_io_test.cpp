/*
 * Exercises the whole-file helpers on real files, mostly in a temporary directory of the test's
 * own: atomic replacement, reading with an optional limit, removal and creating directories. The
 * atomic-write tests check the directory as well as the content, because a leftover temporary file
 * counts as a failure just as wrong bytes do. Cleaning up leftovers is tested from both sides: a
 * dead write's temporary must go, while one still locked or merely similar in name must stay.
 * Errors are checked through their text, which carries the system's error number.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace krt::base {
namespace {

using krt::testing::TempDir;

// Counts direct children only, hidden ones included: directory_iterator leaves out just "." and
// "..", so a temporary file with a leading dot is counted too.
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
  // The second content is shorter than the first, so overwriting in place without truncating would
  // leave the old tail behind "short" and fail the comparison.
  ASSERT_TRUE(write_file_atomically(path, "short").has_value());
  EXPECT_EQ(read_file(path).value(), "short");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicWrite, NewFileGetsMode0666ReducedByTheUmask) {
  TempDir dir;
  // The umask belongs to the whole process and comes from the environment, so the test sets its
  // own: 0666 without the bits of 022 is 0644.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_file_atomically(dir / "f", "x").has_value());
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &info), 0);
  // st_mode also holds the file type, which the mask 0777 removes before the comparison.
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
  // Mode 0500 lets the owner list and enter the directory but not add or rename entries, so the
  // write fails with EACCES, number 13. The mode is restored before the assertions, since a failed
  // ASSERT returns from the test at once.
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
  // The one entry is the directory that was in the way; a temporary file made before the failure
  // must be gone again.
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicWrite, RemovesTheTemporaryFileThatACutOffWriteLeftBehind) {
  TempDir dir;
  const auto path = dir / "server.json";
  // What a write killed before its rename leaves: nobody holds a lock on it any more.
  krt::testing::write_test_file(dir / ".server.json.k1ll3d00.tmp", "half a fi");
  ASSERT_TRUE(write_file_atomically(path, "new").has_value());
  EXPECT_EQ(read_file(path).value(), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / ".server.json.k1ll3d00.tmp"));
  // Only the new server.json remains: the write to a target also clears what an earlier write to
  // that same target left.
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicWrite, LeavesTheTemporaryFileOfAWriteStillGoingOn) {
  TempDir dir;
  const auto temporary = dir / ".server.json.runn1ng0.tmp";
  krt::testing::write_test_file(temporary, "being written");
  // A write in progress holds a lock on its temporary file until it has renamed it.
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, not to the process. It therefore conflicts
  // with an attempt through another open of the same file even inside this process, which a lock
  // taken with fcntl's F_SETLK would not. It has to stay held until the write has returned.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto result = write_file_atomically(dir / "server.json", "new");
  ::close(fd);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(temporary).value(), "being written");
  EXPECT_EQ(read_file(dir / "server.json").value(), "new");
}

TEST(AtomicWrite, LeavesFilesThatAreNotItsOwnTemporaries) {
  // The first seven names each miss the pattern of a temporary for server.json in one respect. The
  // last two fit it, with eight lower-case letters or digits as suffix, but are not regular files,
  // so the name alone must not decide.
  enum class Kind { kFile, kDirectory, kSymlink };
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {
      {".window-state.json.abcd1234.tmp", Kind::kFile},  // another file's temporary
      {".server.json.ABCD1234.tmp", Kind::kFile},        // letters it never uses
      {".server.json.abc123.tmp", Kind::kFile},          // suffix too short
      {".server.json.abcd12345.tmp", Kind::kFile},       // suffix too long
      {"server.json.abcd1234.tmp", Kind::kFile},         // no leading dot
      {".server.json.abcd1234.tmp~", Kind::kFile},       // an editor's backup
      {".server.json.abcd1234.bak", Kind::kFile},
      {".server.json.dir00000.tmp", Kind::kDirectory},
      {".server.json.link0000.tmp", Kind::kSymlink},
  };
  TempDir dir;
  krt::testing::write_test_file(dir / "elsewhere", "the link's target");
  for (const auto& c : cases) {
    switch (c.kind) {
      case Kind::kFile:
        krt::testing::write_test_file(dir / c.name, "kept");
        break;
      case Kind::kDirectory:
        std::filesystem::create_directory(dir / c.name);
        break;
      case Kind::kSymlink:
        std::filesystem::create_symlink(dir / "elsewhere", dir / c.name);
        break;
    }
  }
  ASSERT_TRUE(write_file_atomically(dir / "server.json", "new").has_value());
  for (const auto& c : cases) {
    // symlink_status looks at the link itself. Following it would report on "elsewhere" instead
    // and miss that the link had been removed.
    EXPECT_TRUE(std::filesystem::symlink_status(dir / c.name).type() !=
                std::filesystem::file_type::not_found)
        << c.name << " was removed";
  }
  EXPECT_EQ(read_file(dir / "elsewhere").value(), "the link's target");
  // The nine cases, the link's target and the new server.json make eleven entries, so no temporary
  // file of this write is left either.
  EXPECT_EQ(entries_in(dir.path()), std::size(cases) + 2);
}

TEST(AtomicWrite, ATargetWithoutDirectoryIsWrittenInTheWorkingDirectory) {
  TempDir dir;
  // The leftover shows that the clean-up also finds the working directory when the target "f" has
  // an empty parent path.
  krt::testing::write_test_file(dir / ".f.l3ft0ver.tmp", "x");
  const auto old_directory = std::filesystem::current_path();
  // The working directory is shared by the whole process. It is set back before any assertion can
  // return early, so later tests do not start inside this test's temporary directory.
  std::filesystem::current_path(dir.path());
  const auto result = write_file_atomically("f", "content");
  std::filesystem::current_path(old_directory);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(dir / "f").value(), "content");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

// The temporary file and the rename need the directory to be writable and searchable, not
// readable. Root ignores permissions, so the write then runs as an unprivileged user in a child.
TEST(AtomicWrite, WritesIntoADirectoryItCannotList) {
  TempDir dir;
  const auto directory = dir / "write-only";
  std::filesystem::create_directory(directory);
  const bool as_root = ::geteuid() == 0;
  // The child loses root's rights, so it must be able to pass through the outer directory, and it
  // must own the inner one for the owner bits of 0300 to apply to it.
  if (as_root) {
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(::chown(directory.c_str(), 65534, 65534), 0);
  }
  ::chmod(directory.c_str(), 0300);
  // Giving up root cannot be undone, so it happens in a child; the parent keeps its rights for the
  // checks and reads the outcome from the exit status.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once setuid has succeeded, the process may no longer change its group.
    if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(10);
    }
    ::_exit(write_file_atomically(directory / "f", "content") ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(directory.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot drop rights, 11: the write failed";
  EXPECT_EQ(read_file(directory / "f").value(), "content");
  // Listing needs read permission, which is why the mode was set back to 0700 before this count.
  EXPECT_EQ(entries_in(directory), 1u);
}

TEST(ReadFile, ReportsMissingFilesWithTheSystemError) {
  TempDir dir;
  const auto result = read_file(dir / "missing");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("(os error 2)"), std::string::npos) << result.error();
}

TEST(ReadFile, RefusesAFileLongerThanItsLimit) {
  struct {
    const char* name;
    std::size_t bytes;
    // Unset means no limit, whereas zero is a limit like any other, which only an empty file keeps
    // to. The limit is inclusive: 100000 bytes pass a limit of 100000, and 100001 do not.
    std::optional<std::size_t> limit;
    bool read;
  } rows[] = {
      {"no limit", 200000, std::nullopt, true},
      {"an empty file", 0, 0, true},
      {"a byte over nothing", 1, 0, false},
      {"as long as the limit", 100000, 100000, true},
      {"a byte longer than the limit", 100001, 100000, false},
      {"longer than a read at once", 200000, 100000, false},
  };
  for (const auto& row : rows) {
    TempDir dir;
    const std::string content(row.bytes, 'x');
    krt::testing::write_test_file(dir / "f", content);
    const auto result = read_file(dir / "f", row.limit);
    if (row.read) {
      ASSERT_TRUE(result.has_value()) << row.name << ": " << result.error();
      EXPECT_EQ(*result, content) << row.name;
    } else {
      ASSERT_FALSE(result.has_value()) << row.name;
      EXPECT_EQ(result.error(),
                "cannot read " + (dir / "f").string() + ": File too large (os error 27)")
          << row.name;
    }
  }
}

// A file that never ends is read no further than its limit.
TEST(ReadFile, StopsReadingAFileThatNeverEndsAtItsLimit) {
  // The device reports a size of zero, so a check of the size beforehand would let it through; the
  // limit has to hold for the bytes actually read.
  const auto result = read_file("/dev/zero", 1 << 20);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "cannot read /dev/zero: File too large (os error 27)");
}

TEST(RemoveFile, MissingFileCountsAsRemovedButADirectoryIsAnError) {
  TempDir dir;
  EXPECT_TRUE(remove_file(dir / "missing").has_value());
  std::filesystem::create_directory(dir / "d");
  // The directory is empty, so std::filesystem::remove would delete it; remove_file has to report
  // an error and leave it in place.
  EXPECT_FALSE(remove_file(dir / "d").has_value());
  EXPECT_TRUE(std::filesystem::exists(dir / "d"));
}

TEST(CreateDirectories, CreatesMissingParents) {
  TempDir dir;
  ASSERT_TRUE(base::create_directories(dir / "a" / "b" / "c").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
  krt::testing::write_test_file(dir / "file", "x");
  // A regular file stands where a parent directory is needed, so nothing can be created beneath
  // it.
  EXPECT_FALSE(base::create_directories(dir / "file" / "sub").has_value());
}

}  // namespace
}  // namespace krt::base
