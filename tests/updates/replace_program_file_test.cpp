/*
 * Checks that replacing an installed program's file either puts the new bytes in place with the
 * old permissions or fails and leaves the old file as it was. The fixture installs an executable
 * that ends with status 0 and the tests offer one that ends with status 1, so content and exit
 * status both tell which of the two is there. Most tests then look for stray temporary files. A
 * second fixture puts the program on a file system of its own, where a rename from the temporary
 * directory cannot work.
 */
#include "updates/replace_program_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installation_test_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_process.h"

namespace krt::updates {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using test_support::entries_of;
using test_support::read_bytes;

using test_support::failing_executable;
using test_support::permissions_of;
using test_support::succeeding_executable;

// An installed program: a real executable that ends with status 0, and the places where an
// installation may make temporary files, all empty.
class ProgramFileReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_root / "apps");
    std::filesystem::create_directories(m_root / "tmp");
    std::filesystem::create_directories(m_root / "cache");
    install(succeeding_executable(), 0755);
  }

  // The mode is set by chmod after the write, because the mode given when a file is created would
  // be reduced by the umask. Tests call this again to start from other permissions than those of
  // SetUp.
  void install(const std::string& bytes, mode_t mode) {
    krt::testing::write_test_file(program_file(), bytes);
    ::chmod(program_file().c_str(), mode);
  }

  std::filesystem::path program_file() const { return m_root / "apps" / "KRT.AppImage"; }

  // Nothing is left behind in the temporary locations.
  void expect_locations_clean() const {
    EXPECT_EQ(entries_of(m_root / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(entries_of(m_root / "cache"), std::vector<std::string>{});
    EXPECT_EQ(entries_of(m_root / "apps"), std::vector<std::string>{"KRT.AppImage"});
  }

  TempDir m_root;
};

TEST_F(ProgramFileReplacement, PutsTheNewExecutableInPlaceAndRemovesTheOldOne) {
  const auto replaced = replace_program_file(program_file(), failing_executable());

  ASSERT_TRUE(replaced) << describe(replaced.error());
  EXPECT_EQ(read_bytes(program_file()), failing_executable());
  // The new file is the program now: it runs, and it is the one that ends with status 1.
  EXPECT_EQ(test_support::run_program({program_file().string()}), 1);
  expect_locations_clean();
}

TEST_F(ProgramFileReplacement, KeepsTheProgramFilesPermissions) {
  // Each round installs the old program again, since the round before left the new one there. 0775
  // is the telling case: under the common umask 022, a file merely created with that mode would
  // get 0755.
  for (const mode_t mode : {0755U, 0750U, 0700U, 0775U}) {
    install(succeeding_executable(), mode);
    const auto replaced = replace_program_file(program_file(), failing_executable());
    ASSERT_TRUE(replaced) << describe(replaced.error());
    EXPECT_EQ(permissions_of(program_file()), mode) << std::oct << mode;
  }
  expect_locations_clean();
}

TEST_F(ProgramFileReplacement, RefusesFilesThatAreNoExecutableAndTouchesNothing) {
  TempDir other;
  const auto executable = other / "new.AppImage";
  krt::testing::write_test_file(executable, failing_executable());
  // The last case begins with the same bytes as a valid executable, so a look at the first few
  // bytes alone would not refuse it. SetUp's file serves all cases, as a refusal must leave it
  // unchanged.
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"gzip file", read_bytes(test_support::gzip_copy(executable))},
      {"Debian package", read_bytes(test_support::build_debian_package(other.path()))},
      {"52 bytes of an executable", failing_executable().substr(0, 52)},
  };
  for (const auto& c : cases) {
    const auto replaced = replace_program_file(program_file(), c.bytes);
    ASSERT_FALSE(replaced) << c.name;
    EXPECT_EQ(replaced.error(), InstallFailure::invalid_format) << c.name;
    EXPECT_EQ(read_bytes(program_file()), succeeding_executable()) << c.name;
    EXPECT_EQ(permissions_of(program_file()), 0755U) << c.name;
    expect_locations_clean();
  }
}

// Makes every write past `limit` bytes fail with EFBIG, as a full disk would make it fail,
// whatever rights the test runs with.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered. The hard limit keeps its value, so the destructor can raise
  // the soft one again without special rights.
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &m_previous);
    // A write past the limit sends SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns EFBIG instead, so this has to come before the limit is lowered.
    m_previous_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = m_previous;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // The limit goes back first, so that no write can meet the lowered limit once the signal has its
  // old effect again.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_previous);
    ::signal(SIGXFSZ, m_previous_handler);
  }

 private:
  rlimit m_previous{};
  sighandler_t m_previous_handler = nullptr;
};

TEST_F(ProgramFileReplacement, KeepsTheOldFileWhenTheNewOneCannotBeWritten) {
  // 0750 differs from the 0755 of SetUp, so the later check shows that this very mode survived the
  // failure.
  install(succeeding_executable(), 0750);
  std::expected<void, InstallFailure> replaced;
  {
    // The new executable has to be longer than 1024 bytes for the write to fail. The block ends
    // the limit before the checks, because it holds for the whole process and would be inherited
    // by the program started below.
    FileSizeLimit limit(1024);
    replaced = replace_program_file(program_file(), failing_executable());
  }
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), InstallFailure::io_error);
  EXPECT_EQ(read_bytes(program_file()), succeeding_executable());
  EXPECT_EQ(permissions_of(program_file()), 0750U);
  EXPECT_EQ(test_support::run_program({program_file().string()}), 0);
  expect_locations_clean();
}

TEST_F(ProgramFileReplacement, FailsCleanlyWhenTheProgramsDirectoryIsNotWritable) {
  install(succeeding_executable(), 0755);
  // Root may write anywhere, so the replacement runs as an unprivileged user then, in a child
  // process; otherwise the directory loses its write permission.
  const bool as_root = ::geteuid() == 0;
  // The unprivileged user needs search permission on the test's root to reach the program file at
  // all. The directory "apps" was made by root and stays root's, so that user cannot create files
  // in it.
  if (as_root) {
    std::filesystem::permissions(m_root.path(), std::filesystem::perms(0755));
  } else {
    std::filesystem::permissions(m_root / "apps", std::filesystem::perms(0555));
  }
  // Rights given up with setuid cannot be taken back, so only a child gives them up, and the
  // parent can still check and clean up afterwards.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group changes first: after setuid the process would no longer have the right to change
    // it.
    if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(10);
    }
    // The result travels to the parent as the exit status, since a failed expectation in the child
    // would not reach the parent's test result. _exit skips the destructors and the rest of the
    // test run, which belong to the parent.
    const auto replaced = replace_program_file(program_file(), failing_executable());
    ::_exit(replaced                                                                         ? 11
            : replaced.error() == InstallFailure::no_temporary_directory_on_same_file_system ? 0
                                                                                             : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Entries can only be removed from a writable directory, so the permission returns before the
  // checks below, which may end the test early.
  std::filesystem::permissions(m_root / "apps", std::filesystem::perms(0755));
  // WEXITSTATUS means something only after a normal exit; a child killed by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot drop rights, 11: replaced, 12: another failure";
  EXPECT_EQ(read_bytes(program_file()), succeeding_executable());
  EXPECT_EQ(permissions_of(program_file()), 0755U);
  expect_locations_clean();
}

TEST_F(ProgramFileReplacement, RemovesTheNewFilesThatKilledReplacementsLeftBehind) {
  // What replacements killed before their rename leave: nobody holds a lock on them any more.
  krt::testing::write_test_file(m_root / "apps" / ".KRT.AppImage.k1ll3d00.tmp",
                                "\x7f"
                                "ELF half");
  krt::testing::write_test_file(m_root / "apps" / ".KRT.AppImage.k1ll3d01.tmp",
                                "\x7f"
                                "ELF");
  // Files that only look alike are not the replacement's.
  krt::testing::write_test_file(m_root / "apps" / ".Other.AppImage.k1ll3d00.tmp", "other");
  // This name lacks the leading dot, while the one above belongs to another program; a match on
  // the ending alone would remove both.
  krt::testing::write_test_file(m_root / "apps" / "KRT.AppImage.k1ll3d00.tmp", "mine");

  const auto replaced = replace_program_file(program_file(), failing_executable());

  ASSERT_TRUE(replaced) << describe(replaced.error());
  // The list is in byte order: "." (0x2E) comes before "K" (0x4B), and a name comes before longer
  // names that begin with it.
  EXPECT_EQ(entries_of(m_root / "apps"),
            (std::vector<std::string>{".Other.AppImage.k1ll3d00.tmp", "KRT.AppImage",
                                      "KRT.AppImage.k1ll3d00.tmp"}));
}

TEST_F(ProgramFileReplacement, FailsWhenTheProgramFileIsMissing) {
  std::filesystem::remove(program_file());

  // A replacement needs a file to replace: it must report the failure and not create the program
  // anew.
  const auto replaced = replace_program_file(program_file(), failing_executable());

  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), InstallFailure::io_error);
  EXPECT_FALSE(std::filesystem::exists(program_file()));
}

// The link lies outside "apps", so that directory must still hold a single entry at the end. A
// rename onto the link's own path would turn the link into a regular file and leave the old
// program in "apps".
TEST_F(ProgramFileReplacement, ReplacesTheFileALinkLeadsToAndKeepsTheLink) {
  const auto link = m_root / "KRT";
  std::filesystem::create_symlink(program_file(), link);

  const auto replaced = replace_program_file(link, failing_executable());

  ASSERT_TRUE(replaced) << describe(replaced.error());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_bytes(program_file()), failing_executable());
  expect_locations_clean();
}

// A program file on another file system than the test's temporary directory: /dev/shm, a
// memory file system on Linux.
class ProgramFileOnAnotherFileSystem : public ::testing::Test {
 protected:
  // Equal device numbers mean one shared file system, on which this test would prove nothing.
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so m_apps may stay null in
  // that case.
  void SetUp() override {
    struct stat shm {};
    struct stat tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(m_home.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev) {
      GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    }
    {
      // TMPDIR is changed only while m_apps is created. m_home was already made together with the
      // fixture, under the ordinary setting, so the two directories end up on different file
      // systems.
      ScopedEnv env({{"TMPDIR", "/dev/shm"}});
      m_apps = std::make_unique<TempDir>();
    }
    krt::testing::write_test_file(program_file(), succeeding_executable());
    ::chmod(program_file().c_str(), 0755);
    std::filesystem::create_directories(m_home / "tmp");
    std::filesystem::create_directories(m_home / "cache");
  }

  std::filesystem::path program_file() const { return *m_apps / "KRT.AppImage"; }

  TempDir m_home;
  std::unique_ptr<TempDir> m_apps;
};

TEST_F(ProgramFileOnAnotherFileSystem, ReplacesItInPlaceWithoutTouchingTheTemporaryLocations) {
  // Both variables lead to empty directories of this test, so a file left there would show up in
  // the checks below.
  ScopedEnv env(
      {{"TMPDIR", (m_home / "tmp").string()}, {"XDG_CACHE_HOME", (m_home / "cache").string()}});

  const auto replaced = replace_program_file(program_file(), failing_executable());

  // A copy in the temporary locations could not have been renamed onto the program file.
  ASSERT_TRUE(replaced) << describe(replaced.error());
  EXPECT_EQ(read_bytes(program_file()), failing_executable());
  EXPECT_EQ(permissions_of(program_file()), 0755U);
  EXPECT_EQ(entries_of(m_home / "tmp"), std::vector<std::string>{});
  EXPECT_EQ(entries_of(m_home / "cache"), std::vector<std::string>{});
  EXPECT_EQ(entries_of(m_apps->path()), std::vector<std::string>{"KRT.AppImage"});
}

}  // namespace
}  // namespace krt::updates
