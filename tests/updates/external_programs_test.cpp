#include "updates/external_programs.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "installation_test_files.h"
#include "stand_in_tools.h"
#include "support/temp_dir.h"

namespace krt::updates {
namespace {

using krt::testing::TempDir;

// Secret text.

TEST(SecretText, KeepsWhatWasAppendedAcrossGrowthAndForgetsItWhenCleared) {
  SecretText text;
  const std::string long_piece(1000, 'p');
  text.append("first ");
  text.append(long_piece);
  text.append("\n");
  EXPECT_EQ(text.view(), "first " + long_piece + "\n");
  SecretText moved = std::move(text);
  // 6 characters of "first ", 1000 of the long piece and the newline make 1007, so the move took
  // the whole text along.
  EXPECT_EQ(moved.size(), 1007U);
  moved.clear();
  EXPECT_EQ(moved.view(), "");
}

// Running a program.

TEST(ChildProcess, ReportsHowTheProgramEnded) {
  struct {
    const char* name;
    // After `sh -c script` the next word becomes $0, so the last case passes an extra "sh" to make
    // its odd text $1. Had a shell split or expanded the words on the way, the comparison would
    // end with a status other than 0.
    std::vector<std::string> argv;
    // A program ended by a signal counts as 128 plus the signal number, as in a shell: SIGKILL is
    // 9, so 137.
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
  // The failed start comes back as an errno value and not as status 127, which a program could
  // also return itself.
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
  // The spaces and the newline survive: trimming is left to the password prompt.
  EXPECT_EQ(output.view(), "  two words \n");
}

TEST(ChildProcess, WritesTheInputToTheProgramsStandardInput) {
  TempDir directory;
  const auto received = directory / "received";
  // `cat` ends only at end of input, so the script reaches `exit 5` only if the writing end of the
  // pipe is closed after the last byte.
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
  // The program's status 0 does not hide that its input was not fully written.
  EXPECT_EQ(status.error(), InputFailure::not_written);
  // Writing to a closed pipe raises SIGPIPE, which by default ends the process. A signal that was
  // merely blocked and left pending would strike later, on unblocking.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(ChildProcess, ChildrenGetOnlyTheirStandardStreamsAndNoBlockedSignals) {
  // A descriptor of the caller that would be inherited if nothing closed it.
  const int leaked = ::dup(STDERR_FILENO);
  ASSERT_GE(leaked, 0);
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  // A blocked signal stays blocked across fork and exec, so without a reset the child would show
  // SIGTERM in its SigBlk mask.
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);

  SecretText output;
  const auto status = run_reading_output(
      {"sh", "-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '; grep SigBlk /proc/self/status"},
      output);

  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(leaked);
  // Checked only after the mask and the descriptor are restored, because a failed ASSERT leaves
  // the test at once.
  ASSERT_TRUE(status);
  // 0, 1 and 2, and the one ls opens to read the directory.
  EXPECT_EQ(output.view(), "0 1 2 3 SigBlk:\t0000000000000000\n");
}

// The password prompt.

using Calls = std::vector<std::vector<std::string>>;
using test_support::kKdialogCall;
using test_support::kZenityCall;
using test_support::StandInTools;

struct Tool {
  int status;
  std::string output;
};

TEST(PasswordPrompt, AsksZenityThenKdialogAndTakesTheTrimmedOutputOfTheFirstThatSucceeds) {
  struct {
    const char* name;
    std::optional<Tool> zenity, kdialog;
    // No value means that no password was given, while "" is an empty password that was accepted.
    std::optional<std::string> expected;
    Calls expected_calls;
  } cases[] = {
      {"zenity answers",
       Tool{0, "  correct horse \n"},
       Tool{0, "other"},
       "correct horse",
       {kZenityCall}},
      {"zenity cancelled",
       Tool{1, ""},
       Tool{0, "from kdialog\n"},
       "from kdialog",
       {kZenityCall, kKdialogCall}},
      {"zenity missing", std::nullopt, Tool{0, "from kdialog\n"}, "from kdialog", {kKdialogCall}},
      {"both cancelled",
       Tool{1, "ignored"},
       Tool{1, "ignored"},
       std::nullopt,
       {kZenityCall, kKdialogCall}},
      {"both missing", std::nullopt, std::nullopt, std::nullopt, {}},
      {"an empty answer is a password", Tool{0, "\n"}, Tool{0, "other"}, "", {kZenityCall}},
      {"white space inside is kept",
       Tool{0, "\tpass word\u00A0\n"},
       std::nullopt,
       "pass word",
       {kZenityCall}},
      {"invalid UTF-8 is replaced",
       Tool{0, "pa\xFFss\n"},
       std::nullopt,
       "pa\uFFFDss",
       {kZenityCall}},
  };
  for (const auto& c : cases) {
    // New for each case, so that the recorded calls belong to this case alone.
    StandInTools tools;
    if (c.zenity) {
      tools.add("zenity", c.zenity->status, c.zenity->output);
    }
    if (c.kdialog) {
      tools.add("kdialog", c.kdialog->status, c.kdialog->output);
    }

    const auto password = ask_for_password();

    ASSERT_EQ(password.has_value(), c.expected.has_value()) << c.name;
    if (password) {
      // Both hold a value here, since the ASSERT above stops the test when only one does.
      EXPECT_EQ(password->view(), *c.expected) << c.name;
    }
    EXPECT_EQ(tools.calls(), c.expected_calls) << c.name;
  }
}

}  // namespace
}  // namespace krt::updates
