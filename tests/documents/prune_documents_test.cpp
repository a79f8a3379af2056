/*
 * Tests prune_documents, which goes through the documents directory by id and then by version, and
 * removes version directories whose modification time lies more than seven days back. An id
 * directory left empty goes too, while a marker file in it keeps its newest version. Most tests
 * set the times by hand and pass the fixed m_now; dating comes after the last write into a
 * directory, since adding an entry renews its time.
 */
#include "documents/prune_documents.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/file_io.h"
#include "documents/document_paths.h"
#include "documents/store_document.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::documents {
namespace {

using namespace std::chrono_literals;
using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using krt::testing::write_test_file;
using Clock = std::chrono::system_clock;

// Sets the modification time of `path` itself (not of a link's target) to `when`.
void set_modification_time(const std::filesystem::path& path, Clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  // floor rounds towards the past, so the remainder is never negative, as utimensat requires of
  // the nanoseconds. A time 0.25 s before the epoch gives -1 s and 750,000,000 ns; truncation
  // would give 0 s and -250,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const timespec times[2] = {{seconds.count(), nanoseconds.count()},
                             {seconds.count(), nanoseconds.count()}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class PruneDocuments : public ::testing::Test {
 protected:
  // Stores a read-only document the way the program does and dates its version directory.
  std::filesystem::path stored_version(const std::string& id, const std::string& version,
                                       Clock::duration age) {
    const auto directory = m_documents / id / version;
    // EXPECT, because a failing ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(store_document(directory / "doc.pdf", "bytes").has_value());
    set_modification_time(directory, m_now - age);
    return directory;
  }

  TempDir m_dir;
  // Initialized from m_dir, so it must stay below it. The directory does not exist until a test
  // puts something there.
  std::filesystem::path m_documents = m_dir / "documents";
  // A fixed "now" with a fraction of a second, so the boundary is exact.
  Clock::time_point m_now =
      Clock::time_point(std::chrono::sys_days{std::chrono::year{2024} / 3 / 14}) + 9h + 41min +
      123456789ns;
};

// The limit itself stays: an age of exactly 7 days is kept and one nanosecond more is removed.
// Times in the future count as young.
TEST_F(PruneDocuments, VersionsOlderThanSevenDaysGoAndYoungerOnesStay) {
  struct {
    std::string name;
    Clock::duration age;
    bool removed;
  } cases[] = {
      {"7 days and 1 second", 7 * 24h + 1s, true},
      {"7 days and 1 nanosecond", 7 * 24h + 1ns, true},
      {"30 days", 30 * 24h, true},
      {"exactly 7 days", 7 * 24h, false},
      {"6 days", 6 * 24h, false},
      {"just stored", 0s, false},
      {"in the future", -1h, false},
      {"far in the future", -(400 * 24h), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each version gets its own id directory, so removal can be seen at both levels.
    stored_version("id" + std::to_string(i), "v", cases[i].age);
  }
  prune_documents(m_documents, m_now);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto id = m_documents / ("id" + std::to_string(i));
    EXPECT_EQ(std::filesystem::exists(id / "v"), !cases[i].removed) << cases[i].name;
    // An id directory left empty goes with its last version.
    EXPECT_EQ(std::filesystem::exists(id), !cases[i].removed) << cases[i].name;
  }
}

TEST_F(PruneDocuments, AnIdDirectoryWithAVersionLeftStays) {
  stored_version("doc", "old", 8 * 24h);
  stored_version("doc", "new", 1h);
  prune_documents(m_documents, m_now);
  EXPECT_FALSE(std::filesystem::exists(m_documents / "doc/old"));
  EXPECT_EQ(base::read_file(m_documents / "doc/new/doc.pdf").value(), "bytes");
}

TEST_F(PruneDocuments, EverythingInsideAnOldVersionGoes) {
  const auto version = m_documents / "doc/v1";
  write_test_file(version / "nested/deeper/file.txt", "x");
  write_test_file(version / ".partial-abandoned000", "half");
  ASSERT_TRUE(store_document(version / "doc.pdf", "bytes").has_value());
  ::chmod((version / "nested/deeper/file.txt").c_str(), 0444);
  // Must follow the writes above, which renew the directory's time. The age of the version
  // directory decides; the files in it are new and still go with it.
  set_modification_time(version, m_now - 8 * 24h);
  prune_documents(m_documents, m_now);
  EXPECT_FALSE(std::filesystem::exists(m_documents / "doc"));
}

TEST_F(PruneDocuments, EntriesOutsideTheIdDirectoriesAreLeftAlone) {
  write_test_file(m_documents / "stray.pdf", "top level file");
  set_modification_time(m_documents / "stray.pdf", m_now - 100 * 24h);
  std::filesystem::create_directories(m_documents / "empty-id");
  write_test_file(m_documents / "doc/plain-file", "a file at the version level");
  set_modification_time(m_documents / "doc/plain-file", m_now - 100 * 24h);
  // doc stays because plain-file keeps it from being empty. That file's age of 100 days does not
  // matter, as a file at this level is not a version.
  prune_documents(m_documents, m_now);
  EXPECT_EQ(base::read_file(m_documents / "stray.pdf").value(), "top level file");
  EXPECT_EQ(base::read_file(m_documents / "doc/plain-file").value(), "a file at the version level");
  // An id directory without versions is empty and goes, whatever its age.
  EXPECT_FALSE(std::filesystem::exists(m_documents / "empty-id"));
}

TEST_F(PruneDocuments, LinksAreRemovedButNeverFollowed) {
  // Outside the cache: a directory that looks like an id directory with an old version, and a
  // file that an old version links to.
  const auto outside = m_dir / "outside";
  write_test_file(outside / "old-version/keep.pdf", "outside");
  set_modification_time(outside / "old-version", m_now - 30 * 24h);
  write_test_file(outside / "precious.txt", "precious");
  ::chmod((outside / "precious.txt").c_str(), 0444);

  std::filesystem::create_directories(m_documents);
  // Following this link would reach old-version, which is 30 days old, and delete it.
  std::filesystem::create_directory_symlink(outside, m_documents / "linked-id");
  const auto version = stored_version("doc", "v1", 30 * 24h);
  std::filesystem::create_symlink(outside / "precious.txt", version / "link.txt");
  std::filesystem::create_directory_symlink(outside, m_documents / "doc/linked-version");
  set_modification_time(m_documents / "doc/linked-version", m_now - 30 * 24h);
  // Dated again because adding link.txt renewed the time that stored_version had set; otherwise
  // the version would look younger than m_now and stay.
  set_modification_time(version, m_now - 30 * 24h);

  prune_documents(m_documents, m_now);

  EXPECT_EQ(base::read_file(outside / "old-version/keep.pdf").value(), "outside");
  EXPECT_EQ(base::read_file(outside / "precious.txt").value(), "precious");
  struct stat info {};
  ASSERT_EQ(::stat((outside / "precious.txt").c_str(), &info), 0);
  // A chmod through link.txt would show here, because chmod follows links to their target.
  EXPECT_EQ(info.st_mode & 0777, 0444u) << "the link's target must not become writable";
  EXPECT_TRUE(std::filesystem::is_symlink(m_documents / "linked-id"));
  // A link at the version level is itself removed, unlike linked-id one level up; doc is then
  // empty and goes.
  EXPECT_FALSE(std::filesystem::exists(m_documents / "doc"));
}

TEST_F(PruneDocuments, AMissingDocumentsDirectoryIsNoFailure) {
  prune_documents(m_dir / "never-created", m_now);
  // The overload without a time must cope as well, and neither call may create the directory.
  prune_documents(m_dir / "never-created");
  EXPECT_FALSE(std::filesystem::exists(m_dir / "never-created"));
}

TEST_F(PruneDocuments, WithoutATimeTheCurrentClockCounts) {
  const auto old_version = m_documents / "doc/old";
  const auto new_version = m_documents / "doc/new";
  ASSERT_TRUE(store_document(old_version / "a.pdf", "a").has_value());
  ASSERT_TRUE(store_document(new_version / "b.pdf", "b").has_value());
  // One second past the limit; time passing before the prune only adds to the age.
  set_modification_time(old_version, Clock::now() - 7 * 24h - 1s);
  prune_documents(m_documents);
  EXPECT_FALSE(std::filesystem::exists(old_version));
  EXPECT_TRUE(std::filesystem::exists(new_version / "b.pdf"));
}

}  // namespace
}  // namespace krt::documents

namespace krt::documents {
namespace {

// A kept document keeps its newest version, however old; its older versions, and every version
// of a document no longer kept, go by the rule. A link named as the marker keeps nothing.
TEST_F(PruneDocuments, AKeptDocumentKeepsItsNewestVersionOnly) {
  const auto kept_old = stored_version("kept", "v1", 40 * 24h);
  const auto kept_newest = stored_version("kept", "v2", 30 * 24h);
  // The marker lies beside the versions, so writing it does not change their times. Both versions
  // are past the limit, and the marker alone saves v2.
  write_test_file(m_documents / "kept" / kKeptMarker, "");
  const auto released = stored_version("released", "v1", 30 * 24h);
  const auto linked = stored_version("linked", "v1", 30 * 24h);
  write_test_file(m_dir / "elsewhere", "");
  // The link points to a real file, so a check for the marker that followed links would find one
  // and keep v1.
  std::filesystem::create_symlink(m_dir / "elsewhere", m_documents / "linked" / kKeptMarker);

  prune_documents(m_documents, m_now);
  EXPECT_FALSE(std::filesystem::exists(kept_old));
  EXPECT_TRUE(std::filesystem::exists(kept_newest / "doc.pdf"));
  EXPECT_TRUE(std::filesystem::exists(m_documents / "kept" / kKeptMarker));
  EXPECT_FALSE(std::filesystem::exists(released.parent_path()));
  EXPECT_FALSE(std::filesystem::exists(linked));
  EXPECT_TRUE(std::filesystem::exists(m_dir / "elsewhere"));
}

}  // namespace
}  // namespace krt::documents
