// The limits krt-extract-text puts on itself: seen from outside on the running extractor, and
// tried from inside by a probe that confines itself the same way (confinement_probe.cpp).

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "text_extraction/extractor_paths.h"
#include "text_extraction/extractor_protocol.h"

namespace krt::text_extraction {
namespace {

using krt::testing::kAddressSanitizer;
using krt::testing::kConfinementProbe;
using krt::testing::kExtractor;
using krt::testing::TempDir;
using krt::testing::write_test_file;

// Starts `argv` with standard output on `output`; its pid.
pid_t start(const std::vector<std::string>& argv, int output) {
  // The callers open their descriptors with O_CLOEXEC, so the child inherits just the copy that
  // dup2 puts on standard output, which lacks that flag. A leaked write end would keep the pipe
  // from reaching end of file.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  std::vector<char*> pointers;
  for (const std::string& each : argv) {
    pointers.push_back(const_cast<char*>(each.c_str()));
  }
  // posix_spawn finds the end of the arguments by this null pointer. The other pointers borrow
  // from the strings in `argv`, which outlive the call.
  pointers.push_back(nullptr);
  pid_t pid = -1;
  // The first argument is taken as a path, without a search through PATH, and the child gets the
  // test's own environment.
  const int status = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(status, 0) << argv[0];
  return pid;
}

// Returns the raw status, which callers take apart with WIFEXITED, WIFSIGNALED and the like. It
// also reaps the child, so anything wanted from /proc must be read before this call.
int wait_status(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

// Reads until end of file, which comes once no process holds the write end. Callers therefore
// close their own ends[1] first; otherwise this would wait forever.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The soft and hard values of each limit in /proc/PID/limits, by the limit's name.
std::map<std::string, std::pair<std::string, std::string>> limits_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/limits");
  std::map<std::string, std::pair<std::string, std::string>> limits;
  std::string line;
  std::getline(file, line);  // the heading
  while (std::getline(file, line)) {
    // The name fills the first 26 columns.
    std::istringstream values(line.substr(std::min<std::size_t>(26, line.size())));
    std::string soft, hard;
    values >> soft >> hard;
    std::string name = line.substr(0, 26);
    // Cuts the padding: "Max cpu time" has 12 characters, so 14 trailing blanks go and the map's
    // key is the bare name.
    name.erase(name.find_last_not_of(' ') + 1);
    limits[name] = {soft, hard};
  }
  return limits;
}

std::string status_field(pid_t pid, const std::string& field) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    // The colon makes the match exact: "Seccomp" must not find the line "Seccomp_filters:".
    if (line.starts_with(field + ":")) {
      const std::size_t value = line.find_first_not_of(" \t", field.size() + 1);
      return line.substr(value);
    }
  }
  // A missing field yields a text that equals no expected value, so the comparison fails and names
  // the field.
  return "(no " + field + ")";
}

TEST(Confinement, TheRunningExtractorHasItsLimitsAndItsSystemCallFilter) {
  TempDir dir;
  // More text than the pipe holds: the extractor waits in a write until the test reads.
  write_test_file(dir / "long.txt", std::string(std::size_t{4} << 20, 'x'));
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = start({kExtractor.string(), "--", (dir / "long.txt").string()}, ends[1]);
  ::close(ends[1]);
  // Text in the pipe means the extractor has confined itself: it does so before opening the
  // document. It cannot end before all of its text is read.
  pollfd readable{ends[0], POLLIN, 0};
  // One ready descriptor gives 1; a timeout after 20 seconds gives 0 and ends the test.
  ASSERT_EQ(::poll(&readable, 1, 20'000), 1);

  // Mode 2 is seccomp's filter mode; 0 would mean no seccomp at all.
  EXPECT_EQ(status_field(pid, "Seccomp"), "2");
  EXPECT_EQ(status_field(pid, "NoNewPrivs"), "1");
  const auto limits = limits_of(pid);
  using Limit = std::pair<std::string, std::string>;
  // The soft limit sends SIGXCPU after 20 seconds of CPU time, and the hard one kills a process
  // that survived it one second later.
  EXPECT_EQ(limits.at("Max cpu time"), Limit("20", "21"));
  EXPECT_EQ(limits.at("Max file size"), Limit("0", "0"));
  EXPECT_EQ(limits.at("Max open files"), Limit("32", "32"));
  EXPECT_EQ(limits.at("Max core file size"), Limit("0", "0"));
  if (!kAddressSanitizer) {
    // 768 MiB in bytes: 768 * 1048576 = 805306368.
    EXPECT_EQ(limits.at("Max address space"), Limit("805306368", "805306368"));
  }

  // This drains the pipe and so lets the extractor finish. Waiting for it first would hang both
  // processes, since 4 MiB do not fit into the pipe.
  EXPECT_EQ(read_all(ends[0]).size(), std::size_t{4} << 20);
  ::close(ends[0]);
  const int status = wait_status(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Confinement, TheExtractorWritesNoRegularFileEvenAsItsStandardOutput) {
  TempDir dir;
  write_test_file(dir / "text.txt", "Text, der nirgends landen darf");
  // The test opens the file itself and hands it over, so no check on opening files can stop the
  // write. What remains is the file size limit of 0. The extractor must report the failed write by
  // its exit status and not die from SIGXFSZ.
  const int file = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  const pid_t pid = start({kExtractor.string(), (dir / "text.txt").string()}, file);
  ::close(file);
  const int status = wait_status(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ExitCode::output_failed));
  EXPECT_EQ(std::filesystem::file_size(dir / "out"), 0U);
}

TEST(Confinement, TheProbeIsRefusedWhatAConfinedProcessMustNotDo) {
  TempDir dir;
  write_test_file(dir / "existing", "unchanged");
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = start({kConfinementProbe.string(), dir.path().string()}, ends[1]);
  ::close(ends[1]);
  const std::string output = read_all(ends[0]);
  ::close(ends[0]);
  const int status = wait_status(pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << output;

  std::map<std::string, std::string> results;
  std::istringstream lines(output);
  std::string name, result;
  // The probe prints pairs of words, which land here by name.
  while (lines >> name >> result) {
    results[name] = result;
  }
  std::map<std::string, std::string> expected{
      {"socket_inet", "EACCES"},   {"socket_unix", "EACCES"}, {"socketpair", "EACCES"},
      {"execve", "EPERM"},         {"open_read", "ok"},       {"open_write", "EACCES"},
      {"open_truncate", "EACCES"}, {"open_create", "EACCES"}, {"unlink", "EACCES"},
      {"rename", "EACCES"},        {"mkdir", "EACCES"},       {"chmod", "EACCES"},
      {"truncate", "EACCES"},      {"kill_parent", "EPERM"},  {"kill_self", "ok"},
      {"io_uring_setup", "EPERM"}, {"unshare", "EPERM"},      {"raise_cpu_limit", "EPERM"},
      {"ioctl_tiocsti", "EPERM"}};
  if (!kAddressSanitizer) {
    // The probe prints these two lines under the same condition, so the map must ask for them
    // under it too.
    expected["fork"] = "EPERM";
    expected["ptrace"] = "EPERM";
  }
  // Comparing whole maps also catches a try that is missing from the output or one that nobody
  // expected.
  EXPECT_EQ(results, expected);
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path().filename(), "existing");
  std::ifstream existing((dir / "existing").string());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(existing), {}), "unchanged");
}

TEST(Confinement, TheCpuLimitEndsASpinningProcess) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // In this mode the probe prints nothing to standard output, so the test closes both ends and
  // just waits.
  const pid_t pid = start({kConfinementProbe.string(), "cpu"}, ends[1]);
  ::close(ends[1]);
  ::close(ends[0]);
  const int status = wait_status(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // SIGXCPU shows that the soft limit ended the loop; the hard limit would have shown as SIGKILL.
  EXPECT_EQ(WTERMSIG(status), SIGXCPU);
}

TEST(Confinement, TheAddressSpaceLimitStopsAllocations) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "builds with AddressSanitizer have no address-space limit";
  }
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = start({kConfinementProbe.string(), "memory"}, ends[1]);
  ::close(ends[1]);
  const std::string output = read_all(ends[0]);
  ::close(ends[0]);
  wait_status(pid);
  int mebibytes = 0;
  // If all 64 pieces fit, the probe prints "memory 1024 MiB", which stops matching at "failed";
  // sscanf then returns 0 and the test fails.
  ASSERT_EQ(std::sscanf(output.c_str(), "memory failed after %d MiB", &mebibytes), 1) << output;
  // The program and its libraries use address space too, so the pieces must stop short of 768 MiB.
  // Counts are multiples of 16, so 528 to 752 pass.
  EXPECT_LT(mebibytes, 768);
  EXPECT_GT(mebibytes, 512);
}

}  // namespace
}  // namespace krt::text_extraction
