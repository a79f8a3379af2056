#include "app/quiet_output.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shell/restart.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::app {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using krt::testing::write_test_file;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(path)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Runs a silenced program in a child process whose standard error is `error_file`: it writes
// to its standard error (which goes nowhere), reports a fatal error, and starts the program
// file again, as an update restart does. Silencing would also silence the test itself, hence
// the child.
void run_silenced_program_that_restarts(const std::filesystem::path& error_file) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
      ::_exit(2);
    }
    silence_output_and_error_streams();
    (void)!::write(STDERR_FILENO, "toolkit warning\n", 16);
    report_fatal_error("first run");
    const char* argv[] = {"krt-desktop", "--flag", nullptr};
    shell::remember_arguments(2, const_cast<char**>(argv));
    ::_exit(shell::start_program_again() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(QuietOutput, AProgramStartedAgainWritesToTheErrorOutputOfTheOneThatStartedIt) {
  TempDir dir;
  const auto program = dir / "program";
  const auto done = dir / "done";
  const auto errors = dir / "errors";
  // The program started again says on its standard error what it was started with, then
  // marks that it has finished.
  write_test_file(program,
                  "#!/bin/sh\necho \"started again with $1\" >&2\n: > \"$KRT_TEST_DONE\"\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const ScopedEnv env{{"APPIMAGE", program.string()}, {"KRT_TEST_DONE", done.string()}};

  run_silenced_program_that_restarts(errors);

  ASSERT_TRUE(wait_for_file(done)) << "the program was not started again";
  EXPECT_EQ(read_file(errors),
            "error while running KRT: first run\n"
            "started again with --flag\n");
}

}  // namespace
}  // namespace krt::app
