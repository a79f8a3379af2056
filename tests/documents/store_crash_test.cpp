#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "base/file_io.h"
#include "documents/store_document.h"
#include "store_method_name.h"
#include "support/temp_dir.h"

namespace krt::documents {
namespace {

using krt::testing::TempDir;

constexpr int kRounds = 200;
constexpr int kStoresPerChild = 50;

std::string document_bytes() {
  std::string bytes(1024 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>('a' + static_cast<char>(i % 23));
  }
  return bytes;
}

// Runs stores in a child process and kills it with SIGKILL after a random delay, so that the
// kill lands anywhere in a store: before the file exists, while it is written or synced, while
// it gets its name, or after.
class StoreCrash : public ::testing::TestWithParam<StoreMethod> {
 protected:
  void run_and_kill(const std::filesystem::path& documents, int round, std::mt19937& random) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < kStoresPerChild; ++i) {
        const auto path = documents / "doc" /
                          ("r" + std::to_string(round) + "-" + std::to_string(i)) / "file.pdf";
        if (!store_document(path, m_bytes, GetParam())) {
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    // Every tenth child runs to its end, so complete files exist however slow the machine is
    // and the check below always has files to read.
    if (round % 10 != 0) {
      std::uniform_int_distribution<int> delay_us(0, 12000);
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0)
        << "a store failed in round " << round;
  }

  const std::string m_bytes = document_bytes();
};

TEST_P(StoreCrash, AKilledStoreLeavesEitherNoFileOrTheWholeFile) {
  TempDir dir;
  const auto documents = dir / "documents";
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  for (int round = 0; round < kRounds; ++round) {
    run_and_kill(documents, round, random);
    if (HasFatalFailure()) {
      return;
    }
  }

  int complete = 0;
  std::vector<std::filesystem::path> with_temporaries;
  for (const auto& version : std::filesystem::directory_iterator(documents / "doc")) {
    for (const auto& entry : std::filesystem::directory_iterator(version.path())) {
      const std::string name = entry.path().filename().string();
      if (name == "file.pdf") {
        ASSERT_EQ(base::read_file(entry.path()).value(), m_bytes)
            << entry.path() << " is incomplete (seed " << seed << ")";
        ++complete;
      } else {
        ASSERT_TRUE(name.starts_with(kTemporaryPrefix)) << entry.path();
        with_temporaries.push_back(version.path());
      }
    }
  }
  EXPECT_GT(complete, 0);
  if (GetParam() == StoreMethod::kAutomatic) {
    // Unnamed files vanish with the process that made them.
    EXPECT_TRUE(with_temporaries.empty()) << with_temporaries.front();
  }
  // The next store into a directory clears what killed stores left there.
  for (const auto& version : with_temporaries) {
    ASSERT_TRUE(store_document(version / "next.pdf", "next", GetParam()).has_value());
    for (const auto& entry : std::filesystem::directory_iterator(version)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(kTemporaryPrefix)) << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothMethods, StoreCrash,
                         ::testing::Values(StoreMethod::kAutomatic, StoreMethod::kNamedTemporary),
                         store_method_name);

}  // namespace
}  // namespace krt::documents
