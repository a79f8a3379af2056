/*
 * Runs real programs and checks what the caller gets back from them: the exit status, the
 * collected output, or an error when a program cannot be started or does not take its input. One
 * call just waits, one fills a SecretText with the child's output, and one feeds text to the
 * child's standard input. The last test exercises SecretText by itself.
 */
#include "updates/child_process.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "installation_test_files.h"
#include "support/temp_dir.h"

namespace krt::updates {
namespace {

using krt::testing::TempDir;

TEST(ChildProcess, ReportsHowTheProgramEnded) {
  struct {
    const char* name;
    std::vector<std::string> argv;
    // A death by signal is expected as 128 plus the signal number, the way shells report it, so
    // SIGKILL (9) gives 137.
    ExitStatus expected;
  } cases[] = {
      {"status 0", {"sh", "-c", "exit 0"}, 0},
      {"status 3", {"sh", "-c", "exit 3"}, 3},
      {"killed by SIGKILL", {"sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
      {"arguments arrive unchanged", {"sh", "-c", "[ \"$1\" = 'a b;$(x)' ]", "sh", "a b;$(x)"}, 0},
  };
  for (const auto& c : cases) {
    const auto status = run_and_wait(c.argv);
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(*status, c.expected) << c.name;
  }
}

TEST(ChildProcess, AProgramThatIsNotThereCannotBeStarted) {
  const auto status = run_and_wait({"krt-no-such-program-anywhere"});
  ASSERT_FALSE(status);
  // A failed start comes back as an errno value in the error, not as a status such as the 127 a
  // shell would give.
  EXPECT_EQ(status.error(), ENOENT);

  SecretText output;
  EXPECT_FALSE(run_reading_output({"krt-no-such-program-anywhere"}, output));
  EXPECT_EQ(run_with_input({"krt-no-such-program-anywhere"}, "input\n"),
            std::unexpected(InputFailure::not_started));
}

TEST(ChildProcess, ReadsTheProgramsStandardOutput) {
  SecretText output;
  const auto status = run_reading_output({"printf", "%s\\n", "  two words "}, output);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(output.view(), "  two words \n");
}

TEST(ChildProcess, WritesTheInputToTheProgramsStandardInput) {
  TempDir directory;
  const auto received = directory / "received";
  const auto status = run_with_input(
      {"sh", "-c", "cat > \"$1\"; echo out; echo err >&2; exit 5", "sh", received.string()},
      "secret\n");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 5);
  EXPECT_EQ(test_support::read_bytes(received), "secret\n");
}

TEST(ChildProcess, AProgramThatEndsWithoutReadingLeavesTheInputUnwrittenAndTheCallerAlive) {
  // More than a pipe holds, so the write must meet the closed pipe.
  const std::string input(1 << 20, 'x');
  const auto status = run_with_input({"sh", "-c", "exit 0"}, input);
  ASSERT_FALSE(status);
  // The child itself exits with 0, yet the caller gets an error: unwritten input outweighs the
  // exit status.
  EXPECT_EQ(status.error(), InputFailure::not_written);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was held back during the write and left pending would strike the caller once
  // unblocked.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(ChildProcess, ChildrenGetOnlyTheirStandardStreamsAndNoBlockedSignals) {
  // A descriptor of the caller that would be inherited if nothing closed it.
  const int leaked = ::dup(STDERR_FILENO);
  ASSERT_GE(leaked, 0);
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);

  SecretText output;
  const auto status = run_reading_output(
      {"sh", "-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '; grep SigBlk /proc/self/status"},
      output);

  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(leaked);
  // Asserted after the mask and the descriptor are put back, because a failing ASSERT returns at
  // once and would leave both changed for later tests.
  ASSERT_TRUE(status);
  // 0, 1 and 2, and the one ls opens to read the directory.
  EXPECT_EQ(output.view(), "0 1 2 3 SigBlk:\t0000000000000000\n");
}

TEST(SecretText, KeepsWhatWasAppendedAcrossGrowthAndForgetsItWhenCleared) {
  SecretText text;
  const std::string long_piece(1000, 'p');
  text.append("first ");
  text.append(long_piece);
  text.append("\n");
  EXPECT_EQ(text.view(), "first " + long_piece + "\n");
  SecretText moved = std::move(text);
  // 6 bytes of "first ", 1000 of the long piece and 1 for the newline.
  EXPECT_EQ(moved.size(), 1007U);
  moved.clear();
  EXPECT_EQ(moved.view(), "");
}

}  // namespace
}  // namespace krt::updates
