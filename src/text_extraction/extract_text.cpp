#include "text_extraction/extract_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "text_extraction/extractor_location.h"
#include "text_extraction/utf8_text.h"

namespace krt::text_extraction {
namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return m_fd; }
  void reset() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = -1;
  }

 private:
  int m_fd;
};

// posix_spawn's attribute and file-action objects, destroyed when they go.
struct SpawnSetup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  bool ready = false;

  SpawnSetup() {
    ready = posix_spawnattr_init(&attributes) == 0;
    if (ready && posix_spawn_file_actions_init(&actions) != 0) {
      posix_spawnattr_destroy(&attributes);
      ready = false;
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (ready) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attributes);
    }
  }
};

// Starts the extractor with its output going to `output`; its process id, or nothing.
std::optional<pid_t> spawn_extractor(const std::filesystem::path& extractor,
                                     const std::filesystem::path& document, int output,
                                     bool show_errors) {
  SpawnSetup setup;
  if (!setup.ready) {
    return std::nullopt;
  }
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  const bool attributes_set =
      // A session of its own is also a process group of its own, and leaves the extractor
      // without a controlling terminal to open.
      posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
      posix_spawnattr_setsigdefault(&setup.attributes, &all) == 0;
  const bool actions_set =
      posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
          0 &&
      posix_spawn_file_actions_adddup2(&setup.actions, output, STDOUT_FILENO) == 0 &&
      (show_errors || posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null",
                                                       O_WRONLY, 0) == 0) &&
      posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1) == 0;
  if (!attributes_set || !actions_set) {
    return std::nullopt;
  }
  std::string program = extractor.string();
  std::string name(kExtractorName);
  std::string separator = "--";
  std::string path = document.string();
  std::array<char*, 4> argv{name.data(), separator.data(), path.data(), nullptr};
  std::array<char*, 1> environment{nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                  environment.data()) != 0) {
    return std::nullopt;
  }
  return pid;
}

std::optional<ExtractFailure> failure_of_exit(int code) {
  switch (static_cast<ExitCode>(code)) {
    case ExitCode::ok:
      return std::nullopt;
    case ExitCode::usage:
    case ExitCode::not_confined:
      return ExtractFailure::cannot_start;
    case ExitCode::unknown_type:
      return ExtractFailure::unknown_type;
    case ExitCode::unreadable:
      return ExtractFailure::unreadable;
    case ExitCode::too_large:
      return ExtractFailure::too_large;
    case ExitCode::damaged:
      return ExtractFailure::damaged;
    case ExitCode::encrypted:
      return ExtractFailure::encrypted;
    case ExitCode::out_of_memory:
      return ExtractFailure::limit_reached;
    case ExitCode::output_failed:
      return ExtractFailure::crashed;
  }
  return ExtractFailure::crashed;
}

ExtractFailure failure_of_signal(int signal_number) {
  // SIGXCPU is the soft CPU limit, SIGKILL its hard limit (or the kernel's out-of-memory
  // killer); extract_text's own kill is told apart before this is asked.
  if (signal_number == SIGXCPU || signal_number == SIGKILL) {
    return ExtractFailure::limit_reached;
  }
  return ExtractFailure::crashed;
}

// Waits for `pid` to end and returns its wait status; nothing when it cannot be reaped.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::nullopt;
    }
  }
  return status;
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

std::string_view failure_name(ExtractFailure failure) {
  switch (failure) {
    case ExtractFailure::cannot_start:
      return "cannot_start";
    case ExtractFailure::unknown_type:
      return "unknown_type";
    case ExtractFailure::unreadable:
      return "unreadable";
    case ExtractFailure::too_large:
      return "too_large";
    case ExtractFailure::damaged:
      return "damaged";
    case ExtractFailure::encrypted:
      return "encrypted";
    case ExtractFailure::limit_reached:
      return "limit_reached";
    case ExtractFailure::timed_out:
      return "timed_out";
    case ExtractFailure::crashed:
      return "crashed";
  }
  return "crashed";
}

std::expected<std::string, ExtractFailure> extract_text(const std::filesystem::path& extractor,
                                                        const std::filesystem::path& document,
                                                        const ExtractOptions& options) {
  const Clock::time_point deadline = Clock::now() + options.deadline;
  std::array<int, 2> ends{-1, -1};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    return std::unexpected(ExtractFailure::cannot_start);
  }
  Fd reading(ends[0]);
  Fd writing(ends[1]);
  const std::optional<pid_t> started =
      spawn_extractor(extractor, document, writing.get(), options.show_errors);
  writing.reset();  // the end of the output is the extractor closing its copy
  if (!started) {
    return std::unexpected(ExtractFailure::cannot_start);
  }
  const pid_t pid = *started;
  // The process is not reaped before the end of this function, so its id cannot go to
  // another process while the descriptor is opened.
  Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  std::string text;
  bool killed_for_deadline = false;
  bool killed_for_length = false;
  bool output_ended = false;
  // Without a process descriptor (a kernel before 5.3) the end of the output stands for the
  // end of the process, and reaping it waits; its CPU limit bounds that wait.
  bool exited = process.get() < 0;
  std::array<char, 65536> buffer{};
  while (!output_ended || !exited) {
    std::array<pollfd, 2> watched{
        {{output_ended ? -1 : reading.get(), POLLIN, 0}, {exited ? -1 : process.get(), POLLIN, 0}}};
    const int ready = ::poll(watched.data(), watched.size(), milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      killed_for_deadline = true;  // or poll failed, which waiting longer would not mend
      break;
    }
    if (watched[0].revents != 0) {
      const ssize_t got = ::read(reading.get(), buffer.data(), buffer.size());
      if (got > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(got));
        if (text.size() > options.max_text_bytes) {
          killed_for_length = true;
          break;
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        output_ended = true;
      }
    }
    // Once ended, what it wrote may still be in the pipe: the loop reads on to its end.
    if (watched[1].revents != 0) {
      exited = true;
    }
  }
  if (killed_for_deadline || killed_for_length) {
    // Killing the group reaches whatever the extractor may have started, too.
    ::kill(-pid, SIGKILL);
  }
  const std::optional<int> status = reap(pid);
  if (killed_for_deadline) {
    return std::unexpected(ExtractFailure::timed_out);
  }
  std::string checked;
  checked.reserve(text.size());
  append_utf8(checked, text);
  if (killed_for_length) {
    checked.resize(whole_characters_within(checked, options.max_text_bytes));
    return checked;
  }
  if (!status) {
    return std::unexpected(ExtractFailure::crashed);
  }
  if (WIFSIGNALED(*status)) {
    return std::unexpected(failure_of_signal(WTERMSIG(*status)));
  }
  if (!WIFEXITED(*status)) {
    return std::unexpected(ExtractFailure::crashed);
  }
  if (const std::optional<ExtractFailure> failure = failure_of_exit(WEXITSTATUS(*status))) {
    return std::unexpected(*failure);
  }
  return checked;
}

}  // namespace krt::text_extraction
