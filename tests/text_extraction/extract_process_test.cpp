// How extract_text starts, watches, stops and reaps the extractor, and how it names the
// ways the extractor ends: with a stand-in extractor that misbehaves on purpose
// (fake_extractor.cpp), and with the real one from many threads at once.

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "text_extraction/extract_text.h"
#include "text_extraction/extractor_paths.h"

namespace krt::text_extraction {

namespace {

using krt::testing::kExtractor;
using krt::testing::kFakeExtractor;
using krt::testing::TempDir;
using krt::testing::write_test_file;
using ::testing::HasSubstr;

using Clock = std::chrono::steady_clock;

// Googletest builds a new fixture object for each test, so m_dir is constructed anew each time.
// The fake writes its own files beside the document path (such as FILE.pid), so they land in m_dir
// too.
class ExtractProcess : public ::testing::Test {
 protected:
  // The file name alone picks what the fake does, so the document need not exist: "exit-3.txt"
  // makes it exit with status 3.
  std::expected<std::string, ExtractFailure> run_fake(const std::string& name,
                                                      ExtractOptions options = {}) {
    return extract_text(kFakeExtractor, m_dir / name, options);
  }

  TempDir m_dir;
};

// The fake's whole report is compared, so an extra argument, variable or descriptor fails the test
// just as a missing one does.
TEST_F(ExtractProcess, TheExtractorStartsCleanAlone) {
  const auto result = run_fake("report.txt");
  ASSERT_TRUE(result) << failure_name(result.error());
  EXPECT_EQ(*result,
            "argc=3 argv0=krt-extract-text argv1=-- argv2=" + (m_dir / "report.txt").string() +
                "\nenvironment=0\nfds=0,1,2\nstdin=/dev/null\nleads_group=yes\n"
                "leads_session=yes\nterminal=no\n"
                "blocked_signals=0\nsigpipe=default\n");
}

TEST_F(ExtractProcess, TheExtractorStartsCleanEvenFromAThreadThatBlocksSignals) {
  // The caller's blocked signals and ignored SIGPIPE are not the extractor's.
  std::expected<std::string, ExtractFailure> result;
  // The signal mask belongs to the thread and ends with it, so blocking everything here leaves the
  // thread that runs the tests alone.
  std::thread worker([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    // Unlike the mask, a signal's action is shared by the whole process, so the old one is kept
    // and put back for the tests that follow.
    sigaction(SIGPIPE, &ignore, &before);
    result = run_fake("report.txt");
    sigaction(SIGPIPE, &before, nullptr);
  });
  worker.join();
  ASSERT_TRUE(result) << failure_name(result.error());
  EXPECT_THAT(*result, HasSubstr("\nblocked_signals=0\nsigpipe=default\n"));
}

TEST_F(ExtractProcess, DescriptorsOfTheCallerDoNotReachTheExtractor) {
  // Left open without close-on-exec, as a careless library might.
  const int stray = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are expected in the extractor anyway. A stray one among them would prove
  // nothing, so it must be 3 or higher.
  ASSERT_GE(stray, 3);
  const auto result = run_fake("report.txt");
  ::close(stray);
  ASSERT_TRUE(result);
  EXPECT_THAT(*result, HasSubstr("\nfds=0,1,2\n"));
}

// One row for both parameterized suites: ExitStatuses puts `status` into an "exit-N.txt" name,
// Signals puts it into "signal-N.txt" as a signal number.
struct ExitCase {
  std::string name;
  int status;
  ExtractFailure failure;
};

// Googletest finds this by the argument's type and prints the row's name instead of its raw bytes.
void PrintTo(const ExitCase& each, std::ostream* out) {
  *out << each.name;
}

// Signals is a class of its own, although it has the same bases, because values are instantiated
// per class: with one class, each row would run through both tests.
class ExitStatuses : public ExtractProcess, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitStatuses, NameTheirFailure) {
  EXPECT_EQ(run_fake("exit-" + std::to_string(GetParam().status) + ".txt"),
            std::unexpected(GetParam().failure));
}

// Several statuses share a failure: 2 and 9 both mean cannot_start. Status 1, and a status without
// a meaning such as 77, count as a crash.
INSTANTIATE_TEST_SUITE_P(ExtractProcess, ExitStatuses,
                         ::testing::Values(ExitCase{"Usage", 2, ExtractFailure::cannot_start},
                                           ExitCase{"UnknownType", 3, ExtractFailure::unknown_type},
                                           ExitCase{"Unreadable", 4, ExtractFailure::unreadable},
                                           ExitCase{"TooLarge", 5, ExtractFailure::too_large},
                                           ExitCase{"Damaged", 6, ExtractFailure::damaged},
                                           ExitCase{"Encrypted", 7, ExtractFailure::encrypted},
                                           ExitCase{"OutOfMemory", 8,
                                                    ExtractFailure::limit_reached},
                                           ExitCase{"NotConfined", 9, ExtractFailure::cannot_start},
                                           ExitCase{"OutputFailed", 10, ExtractFailure::crashed},
                                           ExitCase{"SanitizerReport", 1, ExtractFailure::crashed},
                                           ExitCase{"NeverGiven", 77, ExtractFailure::crashed}),
                         [](const auto& each) { return each.param.name; });

class Signals : public ExtractProcess, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(Signals, NameTheirFailure) {
  EXPECT_EQ(run_fake("signal-" + std::to_string(GetParam().status) + ".txt"),
            std::unexpected(GetParam().failure));
}

// SIGKILL from elsewhere is reported as limit_reached. Only the caller's own kill at the deadline,
// tested below, is timed_out.
INSTANTIATE_TEST_SUITE_P(
    ExtractProcess, Signals,
    ::testing::Values(ExitCase{"Segfault", SIGSEGV, ExtractFailure::crashed},
                      ExitCase{"Abort", SIGABRT, ExtractFailure::crashed},
                      ExitCase{"SystemCallFilter", SIGSYS, ExtractFailure::crashed},
                      ExitCase{"CpuLimit", SIGXCPU, ExtractFailure::limit_reached},
                      ExitCase{"KilledByAnother", SIGKILL, ExtractFailure::limit_reached}),
    [](const auto& each) { return each.param.name; });

// The fake and its child both wait for ever, so nothing but the deadline can end this reading. The
// child inherited the output pipe: were it left alive, the pipe would stay open after the
// extractor's death.
TEST_F(ExtractProcess, TheDeadlineKillsTheExtractorAndItsProcessGroup) {
  ExtractOptions options;
  options.deadline = std::chrono::milliseconds(300);
  const auto start = Clock::now();
  EXPECT_EQ(run_fake("hang-with-child.txt", options), std::unexpected(ExtractFailure::timed_out));
  // The bound is far above the 300 ms deadline, to allow for a busy machine, yet still shows that
  // the call did not wait for the child.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  // The child the extractor started, which held the output open, is gone too. Once killed it
  // is reaped by whoever inherits it, so it is either gone or a zombie.
  std::ifstream pid_file((m_dir / "hang-with-child.txt.pid").string());
  pid_t child = 0;
  ASSERT_TRUE(pid_file >> child);
  const auto gone = [child] {
    // Signal 0 sends nothing and only asks whether the pid exists. It succeeds for a zombie too,
    // hence the look at the state below.
    if (::kill(child, 0) != 0) {
      return true;
    }
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    // The line starts "PID (NAME) STATE", so the third word is the state as long as the name has
    // no blank. A failed read means that the process vanished after the kill check.
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!gone() && Clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(gone()) << "the extractor's child " << child << " still runs";
}

// The fake never stops writing by itself, so a return within the time below shows that reaching
// the limit ends the reading. The cut text is a success, not a failure.
TEST_F(ExtractProcess, TextPastTheLimitIsCutAtAWholeCharacterAndTheExtractorStopped) {
  ExtractOptions options;
  options.max_text_bytes = 100'001;  // an odd number, inside a two-byte "ä"
  const auto start = Clock::now();
  const auto result = run_fake("endless.txt", options);
  ASSERT_TRUE(result) << failure_name(result.error());
  std::string expected;
  // 50 000 times two bytes is 100 000. Byte 100 001 would be the first half of the next "ä" and is
  // dropped.
  for (int i = 0; i < 50'000; ++i) {
    expected += "\xC3\xA4";
  }
  EXPECT_EQ(*result, expected);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// The byte FF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literal is split
// because "b" is a hex digit and would otherwise extend the escape.
TEST_F(ExtractProcess, IllFormedUtf8FromTheExtractorIsReplaced) {
  EXPECT_EQ(run_fake("bad-utf8.txt"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(ExtractProcess, TheStatusCountsAlsoWhenTheOutputEndsFirst) {
  // The extractor closes its output and only later ends, with the status of a damaged
  // document: the end of the output is not the end of the reading.
  std::expected<std::string, ExtractFailure> result;
  // Reading runs in a second thread because extract_text returns only after the fake has ended,
  // and the fake ends only once this thread has created FILE.go.
  std::thread reader([&] { result = run_fake("late-exit.txt"); });
  const std::filesystem::path pid_file = m_dir / "late-exit.txt.pid";
  const auto until = Clock::now() + std::chrono::seconds(20);
  pid_t pid = 0;
  while (pid == 0 && Clock::now() < until) {
    // While the file is missing the read fails and pid stays 0. The fake renames the finished file
    // into place, so a half-written number is never seen.
    std::ifstream(pid_file.string()) >> pid;
    std::this_thread::yield();
  }
  // Its standard output is a pipe until it closes it.
  const std::filesystem::path output = "/proc/" + std::to_string(pid) + "/fd/1";
  const auto writes_to_pipe = [&] {
    std::error_code error;
    // With pid still 0, or the process gone, the link cannot be read and the path is empty, which
    // counts as not writing to a pipe.
    return std::filesystem::read_symlink(output, error).string().starts_with("pipe:");
  };
  while (pid != 0 && writes_to_pipe() && Clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(writes_to_pipe());
  // Written on every path, even after a timeout above, since the fake waits for it and the join
  // below waits for the fake.
  write_test_file(m_dir / "late-exit.txt.go", "");
  reader.join();
  // An ASSERT returns from the test at once, and destroying a thread that was not joined ends the
  // program. So this check comes after the join.
  ASSERT_NE(pid, 0);
  EXPECT_EQ(result, std::unexpected(ExtractFailure::damaged));
}

TEST_F(ExtractProcess, AMissingExtractorCannotStart) {
  EXPECT_EQ(extract_text(m_dir / "no-such-extractor", m_dir / "a.txt"),
            std::unexpected(ExtractFailure::cannot_start));
}

// The execute permission is set so that the start fails on the content of the file, not on its
// mode.
TEST_F(ExtractProcess, AnExtractorThatIsNoProgramCannotStart) {
  write_test_file(m_dir / "not-a-program", "just text");
  ::chmod((m_dir / "not-a-program").c_str(), 0755);
  EXPECT_EQ(extract_text(m_dir / "not-a-program", m_dir / "a.txt"),
            std::unexpected(ExtractFailure::cannot_start));
}

// Each line carries its document's number, so text that strayed from one reading into another
// would show in the comparison.
TEST_F(ExtractProcess, ManyThreadsReadTheirOwnDocumentsAtOnce) {
  constexpr int kThreads = 12;
  std::vector<std::filesystem::path> documents;
  for (int i = 0; i < kThreads; ++i) {
    std::string text;
    for (int line = 0; line < 2000; ++line) {
      text += "Dokument " + std::to_string(i) + " Zeile " + std::to_string(line) + " \xC3\xA4\n";
    }
    documents.push_back(m_dir / ("doc" + std::to_string(i) + ".txt"));
    write_test_file(documents.back(), text);
  }
  // Sized before the threads start: each thread writes only its own element and the vector never
  // reallocates, so no lock is needed. The joins come before the results are read.
  std::vector<std::expected<std::string, ExtractFailure>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      results[static_cast<std::size_t>(i)] = extract_text(
          kExtractor, documents[static_cast<std::size_t>(i)], krt::testing::test_options());
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    const auto& result = results[static_cast<std::size_t>(i)];
    ASSERT_TRUE(result) << i << ": " << failure_name(result.error());
    std::ifstream file(documents[static_cast<std::size_t>(i)]);
    const std::string expected((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(*result, expected) << i;
  }
}

}  // namespace
}  // namespace krt::text_extraction
