/*
 * Checks the thin layer over file descriptors: who closes a descriptor, whether writes are
 * complete, and which errno value a failure hands back. Real descriptors are used throughout, and
 * ownership is judged by asking the kernel whether a number is still open. Failures are provoked
 * with objects that refuse the call by nature, such as a read-only descriptor, a pipe or
 * /dev/full.
 */
#include "base/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "support/temp_dir.h"

namespace krt::base {
namespace {

using krt::testing::TempDir;

// F_GETFD only reads the descriptor's flags and fails for a closed number. The kernel may give a
// closed number to the next open, so ask before anything else is opened.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesWhatItOwnsAndNothingElse) {
  TempDir dir;
  krt::testing::write_test_file(dir / "f", "x");
  int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    UniqueFd owner(fd);
    EXPECT_TRUE(owner.valid());
    UniqueFd moved = std::move(owner);
    // The moved-from owner is inspected on purpose: were it still valid, both destructors would
    // close the same number.
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(moved.get(), fd);
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));

  fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    UniqueFd owner(fd);
    EXPECT_EQ(owner.release(), fd);
    EXPECT_FALSE(owner.valid());
  }
  // After release() the end of the scope closes nothing, and the test still has to pass fd on to
  // an owner.
  EXPECT_TRUE(is_open(fd));

  // Taking another descriptor closes the one owned so far.
  const int second = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(second, 0);
  UniqueFd owner(fd);
  owner.reset(second);
  EXPECT_FALSE(is_open(fd));
  EXPECT_TRUE(is_open(second));
  owner = UniqueFd();
  EXPECT_FALSE(is_open(second));
}

TEST(WriteAll, WritesEveryByteOrNamesTheSystemsError) {
  TempDir dir;
  // Three mebibytes give a single write() a chance to be partial. The values i * 7, cut to a byte,
  // run through all 256 values before repeating, NUL included, so lost or shifted bytes show up.
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 7);
  }
  {
    const UniqueFd file(::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid());
    ASSERT_TRUE(write_all(file.get(), bytes));
  }
  EXPECT_EQ(read_file(dir / "f").value(), bytes);

  const UniqueFd read_only(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  const auto refused = write_all(read_only.get(), "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EBADF);

  // Every write to /dev/full fails with ENOSPC; where the device cannot be opened, this part is
  // left out.
  const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (full.valid()) {
    const auto no_space = write_all(full.get(), "x");
    ASSERT_FALSE(no_space);
    EXPECT_EQ(no_space.error(), ENOSPC);
  }
}

TEST(SyncFile, SyncsAFileAndNamesTheSystemsErrorForAPipe) {
  TempDir dir;
  const UniqueFd file(::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(write_all(file.get(), "bytes"));
  EXPECT_TRUE(sync_file(file.get()));
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd read_end(ends[0]);
  const UniqueFd write_end(ends[1]);
  // A pipe has no storage to sync, so fsync refuses it with EINVAL.
  const auto synced = sync_file(write_end.get());
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error(), EINVAL);
}

TEST(OpenListing, ListsADirectoryOpenedOnlyAsAPath) {
  TempDir dir;
  krt::testing::write_test_file(dir / "a", "x");
  std::filesystem::create_directory(dir / "b");
  // An O_PATH descriptor cannot be read from, so the listing needs a descriptor of its own, and
  // closing the listing must leave this one open.
  const UniqueFd directory(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  std::vector<std::string> names;
  {
    const DirectoryListing listing = open_listing(directory.get());
    ASSERT_TRUE(listing);
    while (const dirent* entry = ::readdir(listing.get())) {
      if (!is_dot_or_dot_dot(entry->d_name)) {
        names.emplace_back(entry->d_name);
      }
    }
  }
  // readdir returns entries in no particular order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  // The directory's own descriptor is still there for the *at calls.
  EXPECT_TRUE(is_open(directory.get()));
  sync_directory(directory.get());

  const UniqueFd file(::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(open_listing(file.get()));
}

TEST(ErrorTextWithoutPath, IsTheSystemsMessageAndNumberAlone) {
  EXPECT_EQ(error_text_without_path(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(error_text_without_path(ENOSPC), "No space left on device (os error 28)");
  EXPECT_EQ(os_error_text("cannot write", "/x/y", EACCES),
            "cannot write /x/y: Permission denied (os error 13)");
}

}  // namespace
}  // namespace krt::base
