/*
 * Checks what storing a document leaves on disk: the bytes, the modes, the directories and any
 * temporary files. Most tests go through store_document, and the last three drive DocumentWriter
 * directly through begin, write and commit. A store succeeds without writing when something
 * already has the name, and a link in place of the id or version directory makes it fail. The
 * checks therefore look at the whole directory and at the places links point to, not just at the
 * returned result. Each test runs once for each StoreMethod, and both must leave the same result.
 */
#include "documents/store_document.h"
#include "documents/document_paths.h"
#include "documents/document_writer.h"
#include "store_method_name.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "support/temp_dir.h"

namespace krt::documents {
namespace {

using krt::testing::TempDir;
using krt::testing::write_test_file;

// Includes names that start with a dot, so a forgotten temporary shows up. The names are sorted
// because a directory is read in no particular order.
std::vector<std::string> entries_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  // Looks at the entry itself and not at a link's target. If that fails, the test is marked as
  // failed and the zeroed struct gives mode 0.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Bytes that differ at every position from those of another `seed`, so a file mixed from two
// stores cannot equal either.
std::string pattern(char seed, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // At a given position two seeds differ by the distance between them: position 8 has 8 % 7 = 1,
    // so seed 'A' gives 'C' and seed 'B' gives 'D'.
    bytes[i] = static_cast<char>(seed + static_cast<char>(i % 7) * 2);
  }
  return bytes;
}

// Sets the umask for one test and restores it afterwards.
class ScopedUmask {
 public:
  // The call that sets the mask also returns the previous one. The mask belongs to the whole
  // process, so it applies to other threads too while this object lives.
  explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_old); }

 private:
  mode_t m_old;
};

// Every test runs with both ways of storing: the unnamed file of the usual case and the named
// temporary of file systems without one.
class StoreDocument : public ::testing::TestWithParam<StoreMethod> {
 protected:
  // Passes the method of the current run on, so that a test body need not mention it.
  std::expected<void, std::string> store(const std::filesystem::path& path,
                                         std::string_view bytes) {
    return store_document(path, bytes, GetParam());
  }

  TempDir m_dir;
  std::filesystem::path m_documents = m_dir / "cache/documents";
  // The id and version directories do not exist yet, so a first store has to create the whole
  // chain.
  std::filesystem::path m_path = m_documents / "doc-1/v_2/Bericht M\xC3\xA4rz.pdf";
};

TEST_P(StoreDocument, WritesTheBytesReadOnlyAndLeavesNothingElse) {
  const ScopedUmask mask(022);
  // A few megabytes plus 17 bytes, so the length is no multiple of a block and a lost tail would
  // be noticed.
  const std::string bytes = pattern('a', 3 * 1024 * 1024 + 17);
  ASSERT_TRUE(store(m_path, bytes).has_value());
  EXPECT_EQ(base::read_file(m_path).value(), bytes);
  // A mask of 022 takes away write permission for group and others. The file has none to lose and
  // stays 0444, while the directories come out as 0755.
  EXPECT_EQ(mode_of(m_path), 0444u);
  EXPECT_EQ(mode_of(m_documents / "doc-1"), 0755u);
  EXPECT_EQ(mode_of(m_documents / "doc-1/v_2"), 0755u);
  EXPECT_EQ(entries_in(m_path.parent_path()), std::vector<std::string>{m_path.filename()});
}

// Names of 120 CJK characters or 64 emoji are longer than a file name may be in bytes; their
// safe form is stored all the same.
TEST_P(StoreDocument, LongMultiByteNamesAreStoredUnderTheirSafeForm) {
  // 120 characters of 3 bytes make 360 bytes and 64 of 4 bytes make 256, both above the 255 bytes
  // Linux file systems commonly allow for a name.
  std::string cjk_name;
  std::string emoji_name;
  for (int i = 0; i < 120; ++i) {
    cjk_name += "\xE6\x96\x87";
  }
  for (int i = 0; i < 64; ++i) {
    emoji_name += "\xF0\x9F\x98\x80";
  }
  for (const std::string& name : {cjk_name + ".pdf", cjk_name, emoji_name, emoji_name + ".txt"}) {
    const auto path = document_path(m_documents, "doc-1", "v_2", name);
    ASSERT_TRUE(store(path, "bytes").has_value()) << name;
    EXPECT_EQ(base::read_file(path).value(), "bytes");
  }
  // Four entries mean that the shortened names stayed distinct. Had two become equal, the later
  // store would have succeeded without writing and left fewer files.
  EXPECT_EQ(entries_in(m_documents / "doc-1/v_2").size(), 4u);
}

TEST_P(StoreDocument, ModesFollowTheUmask) {
  // With a mask of 077 only the owner's bits remain: 0444 becomes 0400 for the file, and the
  // directory gets 0700.
  const ScopedUmask mask(077);
  ASSERT_TRUE(store(m_path, "x").has_value());
  EXPECT_EQ(mode_of(m_path), 0400u);
  EXPECT_EQ(mode_of(m_documents / "doc-1/v_2"), 0700u);
}

TEST_P(StoreDocument, EmptyBytesGiveAnEmptyFile) {
  ASSERT_TRUE(store(m_path, "").has_value());
  EXPECT_EQ(base::read_file(m_path).value(), "");
  EXPECT_EQ(mode_of(m_path) & 0222, 0u);
}

TEST_P(StoreDocument, AnExistingFileIsNeverReplaced) {
  ASSERT_TRUE(store(m_path, "first bytes").has_value());
  // Later stores report success but write nothing. Longer bytes would show an overwrite, and the
  // empty ones below would show a file that was truncated on opening.
  ASSERT_TRUE(store(m_path, "other, longer bytes").has_value());
  ASSERT_TRUE(store(m_path, "").has_value());
  EXPECT_EQ(base::read_file(m_path).value(), "first bytes");
  EXPECT_EQ(entries_in(m_path.parent_path()).size(), 1u);
}

TEST_P(StoreDocument, AWritableFileAtThePathIsLeftAsItIs) {
  write_test_file(m_path, "placed by someone else");
  ASSERT_TRUE(store(m_path, "new").has_value());
  EXPECT_EQ(base::read_file(m_path).value(), "placed by someone else");
}

TEST_P(StoreDocument, ADirectoryAtThePathCountsAsStored) {
  // Creates a directory with the document's own name, so the name is taken by something that is
  // not a file.
  std::filesystem::create_directories(m_path);
  ASSERT_TRUE(store(m_path, "new").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(m_path));
  EXPECT_TRUE(std::filesystem::is_empty(m_path));
}

TEST_P(StoreDocument, ASymbolicLinkAtTheNameIsNeitherFollowedNorReplaced) {
  struct {
    std::string name;
    bool target_exists;
  } cases[] = {{"link to an existing file", true}, {"dangling link", false}};
  // Each case gets its own temporary directory, so the link and target of one cannot affect the
  // other.
  for (const auto& c : cases) {
    TempDir dir;
    const auto target = dir / "outside/target.pdf";
    std::filesystem::create_directories(target.parent_path());
    if (c.target_exists) {
      write_test_file(target, "outside content");
    }
    const auto path = dir / "documents/id/version/doc.pdf";
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);

    ASSERT_TRUE(store_document(path, "new", GetParam()).has_value()) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(path)) << c.name;
    if (c.target_exists) {
      EXPECT_EQ(base::read_file(target).value(), "outside content") << c.name;
    } else {
      // Creating a file through a dangling link would make its target, so the target's absence
      // shows that the link was not followed.
      EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
    }
  }
}

TEST_P(StoreDocument, ASymbolicLinkInPlaceOfTheIdOrVersionDirectoryIsNotFollowed) {
  struct {
    std::string name;
    std::filesystem::path link;  // relative to the documents directory
  } cases[] = {{"id directory", "id"}, {"version directory", "id/version"}};
  for (const auto& c : cases) {
    TempDir dir;
    const auto outside = dir / "outside";
    // Holds a version directory so that following either link would find a place to write: a
    // linked id leads to outside/version/doc.pdf, a linked version to outside/doc.pdf.
    std::filesystem::create_directories(outside / "version");
    const auto documents = dir / "documents";
    // Creates what lies above the link and not the link's own place: documents for the first case,
    // documents/id for the second.
    std::filesystem::create_directories((documents / c.link).parent_path());
    std::filesystem::create_directory_symlink(outside, documents / c.link);

    const auto result = store_document(documents / "id/version/doc.pdf", "new", GetParam());
    ASSERT_FALSE(result.has_value()) << c.name;
    // Linux refuses a link opened as a directory without following it as "not a directory".
    EXPECT_EQ(result.error(), "Not a directory (os error 20)") << c.name;
    EXPECT_FALSE(std::filesystem::exists(outside / "version/doc.pdf")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(outside / "doc.pdf")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(outside / "id")) << c.name;
  }
}

TEST_P(StoreDocument, ALinkAboveTheIdDirectoryIsFollowed) {
  // Users move their cache elsewhere with a link; that must keep working.
  std::filesystem::create_directories(m_dir / "elsewhere");
  // The link stands at cache, above documents, so the store has to create documents and the levels
  // below it inside elsewhere.
  std::filesystem::create_directory_symlink(m_dir / "elsewhere", m_dir / "cache");
  ASSERT_TRUE(store(m_path, "bytes").has_value());
  EXPECT_EQ(base::read_file(m_dir / "elsewhere/documents/doc-1/v_2" / m_path.filename()).value(),
            "bytes");
}

TEST_P(StoreDocument, FailuresAreTheSystemMessageAndLeaveNoFile) {
  // Each row puts a plain file at a different level of the same path, and all of them must end in
  // the same system message.
  struct {
    std::string name;
    std::filesystem::path file_in_the_way;  // relative to the temporary directory
  } cases[] = {
      {"above the documents directory", "cache"},
      {"in place of the id directory", "cache/documents/doc-1"},
      {"in place of the version directory", "cache/documents/doc-1/v_2"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_test_file(dir.path() / c.file_in_the_way, "a file where a directory belongs");
    const auto path = dir / "cache/documents/doc-1/v_2/doc.pdf";
    const auto result = store_document(path, "bytes", GetParam());
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), "Not a directory (os error 20)") << c.name;
    // The file in the way must keep its content, so the store may not clear it to make room for a
    // directory.
    EXPECT_EQ(base::read_file(dir.path() / c.file_in_the_way).value(),
              "a file where a directory belongs");
  }
}

TEST_P(StoreDocument, TwoConcurrentStoresOfThePathBothSucceedAndOneWholeFileRemains) {
  const std::string first = pattern('A', 512 * 1024);
  // One byte longer than the first, so the two results differ in length as well as in content.
  const std::string second = pattern('B', 512 * 1024 + 1);
  for (int round = 0; round < 50; ++round) {
    // A new version directory for each round, so the two threads also compete in creating it and
    // not just in naming the file.
    const auto path = m_documents / "doc" / ("v" + std::to_string(round)) / "same.pdf";
    std::latch start(2);
    std::expected<void, std::string> results[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
      threads[i] = std::thread([&, i] {
        // Both threads wait here until the other has arrived, which makes their stores overlap as
        // far as possible.
        start.arrive_and_wait();
        results[i] = store(path, i == 0 ? first : second);
      });
    }
    // The results may be read only after both threads have ended, since each writes its own slot
    // without a lock.
    for (auto& thread : threads) {
      thread.join();
    }
    ASSERT_TRUE(results[0].has_value()) << results[0].error();
    ASSERT_TRUE(results[1].has_value()) << results[1].error();
    const std::string stored = base::read_file(path).value();
    EXPECT_TRUE(stored == first || stored == second) << "round " << round << " mixed the bytes";
    EXPECT_EQ(mode_of(path) & 0222, 0u);
    // The store that came second must also have removed its own temporary, so a single entry
    // remains.
    EXPECT_EQ(entries_in(path.parent_path()), std::vector<std::string>{"same.pdf"});
  }
}

TEST_P(StoreDocument, ManyThreadsStoringDifferentNamesInOneDirectoryAllSucceed) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  // Sized before the threads start, so that each writes to its own element and the vector does not
  // move its storage meanwhile.
  std::vector<std::expected<void, std::string>> results(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[static_cast<std::size_t>(i)] =
          store(m_documents / "id/version" / ("file" + std::to_string(i) + ".pdf"),
                pattern(static_cast<char>('a' + i), 100000));
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    const auto& result = results[static_cast<std::size_t>(i)];
    ASSERT_TRUE(result.has_value()) << result.error();
    // Each file has its own seed, so bytes that ended up under another thread's name would be
    // noticed.
    EXPECT_EQ(
        base::read_file(m_documents / "id/version" / ("file" + std::to_string(i) + ".pdf")).value(),
        pattern(static_cast<char>('a' + i), 100000));
  }
  EXPECT_EQ(entries_in(m_documents / "id/version").size(), static_cast<std::size_t>(kThreads));
}

TEST_P(StoreDocument, TemporariesOfDeadStoresAreRemovedAndLiveOnesKept) {
  const auto version = m_path.parent_path();
  // A store that died leaves its temporary unlocked; a running one holds the lock.
  write_test_file(version / ".partial-deadstore0001", "half a docu");
  write_test_file(version / ".partial-livestore0002", "being written");
  // A flock lock belongs to this opening of the file. The store opens the file separately, so it
  // meets the lock even though it runs in the same process.
  const int live = ::open((version / ".partial-livestore0002").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
  write_test_file(version / ".partial", "not ours to judge");

  // The descriptor is closed only after this store, because closing it releases the lock and would
  // make the temporary look abandoned.
  ASSERT_TRUE(store(m_path, "bytes").has_value());
  ::close(live);
  // The plain ".partial" stays although no one holds a lock on it, because its name lacks the dash
  // and suffix of the temporaries. It sorts before the longer name that begins with it.
  EXPECT_EQ(entries_in(version),
            (std::vector<std::string>{".partial", ".partial-livestore0002", m_path.filename()}));
}

TEST_P(StoreDocument, AWriterFedInPiecesStoresTheirConcatenation) {
  // The result has two layers: the outer one holds an error if the start failed, and the inner one
  // is empty when the path is already taken and there is nothing to write.
  auto writer = DocumentWriter::begin(m_path, GetParam());
  ASSERT_TRUE(writer.has_value()) << writer.error();
  ASSERT_TRUE(writer->has_value());
  std::string whole;
  // More than the write-back step, in uneven pieces.
  for (std::size_t i = 0; i < 40; ++i) {
    // Sizes grow from 250000 to 250273 bytes, about 10 MB in all, so the pieces do not line up
    // with round block sizes.
    const std::string piece = pattern(static_cast<char>('a' + i % 20), 250'000 + i * 7);
    ASSERT_TRUE((*writer)->write(piece).has_value());
    whole += piece;
  }
  // The document gets its name at the commit, so a reader cannot find a partly written file under
  // it.
  EXPECT_FALSE(std::filesystem::exists(m_path));
  ASSERT_TRUE((*writer)->commit().has_value());
  EXPECT_EQ(base::read_file(m_path).value(), whole);
  EXPECT_EQ(mode_of(m_path) & 0222, 0u);
  EXPECT_EQ(entries_in(m_path.parent_path()), std::vector<std::string>{m_path.filename()});
}

TEST_P(StoreDocument, AWriterDroppedBeforeCommitLeavesNothing) {
  {
    auto writer = DocumentWriter::begin(m_path, GetParam());
    ASSERT_TRUE(writer.has_value() && writer->has_value());
    ASSERT_TRUE((*writer)->write(pattern('a', 100'000)).has_value());
  }
  // The writer was destroyed at the end of the block above. The version directory itself remains,
  // since is_empty would throw if it were gone.
  EXPECT_TRUE(std::filesystem::is_empty(m_path.parent_path()));
}

// The first writer begins while the path is free and is overtaken by a complete store. A writer
// begun after that is empty, and the late commit reports success although its bytes are dropped.
// Its temporary must be gone as well, which the single remaining entry shows.
TEST_P(StoreDocument, AWriterForAnExistingPathIsNothingAndACommitAfterAnotherStoreKeepsTheFirst) {
  auto late = DocumentWriter::begin(m_path, GetParam());
  ASSERT_TRUE(late.has_value() && late->has_value());
  ASSERT_TRUE((*late)->write("late").has_value());
  ASSERT_TRUE(store(m_path, "early").has_value());
  auto again = DocumentWriter::begin(m_path, GetParam());
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
  ASSERT_TRUE((*late)->commit().has_value());
  EXPECT_EQ(base::read_file(m_path).value(), "early");
  EXPECT_EQ(entries_in(m_path.parent_path()), std::vector<std::string>{m_path.filename()});
}

// Runs each test above with both methods, and store_method_name supplies the part of the test's
// name that tells the two runs apart.
INSTANTIATE_TEST_SUITE_P(BothMethods, StoreDocument,
                         ::testing::Values(StoreMethod::kAutomatic, StoreMethod::kNamedTemporary),
                         store_method_name);

}  // namespace
}  // namespace krt::documents
