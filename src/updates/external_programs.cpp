#include "updates/external_programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "base/file_system.h"
#include "base/unicode.h"

extern char** environ;

namespace krt::updates {

// Secret text.

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) {
    ::explicit_bzero(data, size);
  }
}

SecretText::SecretText(SecretText&& other) noexcept
    : m_data(std::move(other.m_data)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    clear();
    m_data = std::move(other.m_data);
    m_size = std::exchange(other.m_size, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
  }
  return *this;
}

SecretText::~SecretText() {
  clear();
}

void SecretText::append(std::string_view text) {
  if (m_size + text.size() > m_capacity) {
    // A password fits into the first buffer; growing copies, and the old buffer is wiped
    // before it is given back.
    const std::size_t capacity = std::max<std::size_t>({256, m_capacity * 2, m_size + text.size()});
    auto grown = std::make_unique<char[]>(capacity);
    std::copy_n(m_data.get(), m_size, grown.get());
    wipe(m_data.get(), m_capacity);
    m_data = std::move(grown);
    m_capacity = capacity;
  }
  std::copy_n(text.data(), text.size(), m_data.get() + m_size);
  m_size += text.size();
}

void SecretText::clear() {
  wipe(m_data.get(), m_capacity);
  m_data.reset();
  m_size = 0;
  m_capacity = 0;
}

// Running a program.

namespace {

using base::UniqueFd;

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

std::expected<Pipe, int> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    return std::unexpected(errno);
  }
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// The settings every child is started with, and the streams it gets in place of the
// program's own.
class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawn_file_actions_init(&m_actions);
    ::posix_spawnattr_init(&m_attributes);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&m_attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    ::posix_spawnattr_setsigdefault(&m_attributes, &defaults);
    ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings() {
    ::posix_spawnattr_destroy(&m_attributes);
    ::posix_spawn_file_actions_destroy(&m_actions);
  }

  void give_stream(int child_fd, int parent_fd) {
    ::posix_spawn_file_actions_adddup2(&m_actions, parent_fd, child_fd);
  }

  // Starts `argv`; the error is the system's error number.
  std::expected<pid_t, int> spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) {
      return std::unexpected(EINVAL);
    }
    // Everything the program has open besides the three streams stays with the program.
    ::posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1);
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const auto& argument : argv) {
      pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    pid_t pid = 0;
    const int error =
        ::posix_spawnp(&pid, pointers[0], &m_actions, &m_attributes, pointers.data(), environ);
    if (error != 0) {
      return std::unexpected(error);
    }
    return pid;
  }

 private:
  posix_spawn_file_actions_t m_actions{};
  posix_spawnattr_t m_attributes{};
};

ExitStatus wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      // The child is gone without a status to read (someone else reaped it); nothing says it
      // succeeded.
      return 128;
    }
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Blocks SIGPIPE for the calling thread while it writes into a child's pipe, so a child that
// ended early turns the write into an EPIPE error instead of ending the program. A SIGPIPE
// raised meanwhile is taken off the thread before the old mask comes back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&m_sigpipe);
    sigaddset(&m_sigpipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_previous);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (m_raised) {
      const timespec no_wait{};
      while (::sigtimedwait(&m_sigpipe, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }
  void note_broken_pipe() { m_raised = true; }

 private:
  sigset_t m_sigpipe{};
  sigset_t m_previous{};
  bool m_raised = false;
};

// Reads what is available on `fd` into `output` (or drops it when there is none). False at
// the end of the stream or on an error.
bool read_some(int fd, SecretText* output) {
  std::array<char, 4096> buffer{};
  ssize_t count = -1;
  do {
    count = ::read(fd, buffer.data(), buffer.size());
  } while (count < 0 && errno == EINTR);
  if (count > 0 && output != nullptr) {
    output->append({buffer.data(), static_cast<std::size_t>(count)});
  }
  wipe(buffer.data(), buffer.size());
  return count > 0;
}

struct ChildPipes {
  UniqueFd input;   // the child's standard input, to write to
  UniqueFd output;  // its standard output, to read
  UniqueFd errors;  // its standard error, to read
};

// Writes `input` to the child and drains its outputs until both end. Returns whether all of
// the input was written.
bool exchange(ChildPipes& pipes, std::string_view input) {
  SigpipeBlock sigpipe_block;
  bool written = true;
  if (input.empty()) {
    pipes.input.reset();
  }
  while (pipes.input.valid() || pipes.output.valid() || pipes.errors.valid()) {
    std::array<pollfd, 3> watched{{{pipes.input.get(), POLLOUT, 0},
                                   {pipes.output.get(), POLLIN, 0},
                                   {pipes.errors.get(), POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      // Closing every pipe lets a child that waits on one of them end.
      pipes = {};
      return false;
    }
    if (watched[0].revents != 0) {
      // Poll promises room for PIPE_BUF bytes; writing no more never blocks, so the child's
      // output keeps being drained while it takes its time reading.
      const ssize_t count =
          ::write(pipes.input.get(), input.data(), std::min<std::size_t>(input.size(), PIPE_BUF));
      if (count > 0) {
        input.remove_prefix(static_cast<std::size_t>(count));
      } else if (errno != EINTR && errno != EAGAIN) {
        if (errno == EPIPE) {
          sigpipe_block.note_broken_pipe();
        }
        written = false;
        pipes.input.reset();
      }
      if (input.empty()) {
        pipes.input.reset();
      }
    }
    if (watched[1].revents != 0 && !read_some(pipes.output.get(), nullptr)) {
      pipes.output.reset();
    }
    if (watched[2].revents != 0 && !read_some(pipes.errors.get(), nullptr)) {
      pipes.errors.reset();
    }
  }
  return written;
}

}  // namespace

std::expected<ExitStatus, int> run_and_wait(const std::vector<std::string>& argv) {
  SpawnSettings settings;
  const auto pid = settings.spawn(argv);
  if (!pid) {
    return std::unexpected(pid.error());
  }
  return wait_for(*pid);
}

std::expected<ExitStatus, int> run_reading_output(const std::vector<std::string>& argv,
                                                  SecretText& output) {
  auto pipe = make_pipe();
  if (!pipe) {
    return std::unexpected(pipe.error());
  }
  SpawnSettings settings;
  settings.give_stream(STDOUT_FILENO, pipe->write_end.get());
  const auto pid = settings.spawn(argv);
  if (!pid) {
    return std::unexpected(pid.error());
  }
  pipe->write_end.reset();
  while (read_some(pipe->read_end.get(), &output)) {
  }
  return wait_for(*pid);
}

std::expected<ExitStatus, InputFailure> run_with_input(const std::vector<std::string>& argv,
                                                       std::string_view input) {
  auto input_pipe = make_pipe();
  auto output_pipe = make_pipe();
  auto error_pipe = make_pipe();
  if (!input_pipe || !output_pipe || !error_pipe) {
    return std::unexpected(InputFailure::not_started);
  }
  SpawnSettings settings;
  settings.give_stream(STDIN_FILENO, input_pipe->read_end.get());
  settings.give_stream(STDOUT_FILENO, output_pipe->write_end.get());
  settings.give_stream(STDERR_FILENO, error_pipe->write_end.get());
  const auto pid = settings.spawn(argv);
  if (!pid) {
    return std::unexpected(InputFailure::not_started);
  }
  input_pipe->read_end.reset();
  output_pipe->write_end.reset();
  error_pipe->write_end.reset();
  ChildPipes pipes{std::move(input_pipe->write_end), std::move(output_pipe->read_end),
                   std::move(error_pipe->read_end)};
  const bool written = exchange(pipes, input);
  const ExitStatus status = wait_for(*pid);
  if (!written) {
    return std::unexpected(InputFailure::not_written);
  }
  return status;
}

// The password prompt.

namespace {

const std::vector<std::vector<std::string>> kPrompts = {
    {"zenity", "--password", "--title=Authentication Required",
     "--text=Enter your password to install the update:"},
    {"kdialog", "--password", "Enter your password to install the update:"},
};

SecretText password_from(const SecretText& output) {
  SecretText password;
  if (base::is_valid_utf8(output.view())) {
    password.append(base::trim_white_space(output.view()));
    return password;
  }
  std::string decoded = base::replace_invalid_utf8(output.view());
  password.append(base::trim_white_space(decoded));
  wipe(decoded.data(), decoded.size());
  return password;
}

}  // namespace

std::optional<SecretText> ask_for_password() {
  for (const auto& prompt : kPrompts) {
    SecretText output;
    if (const auto status = run_reading_output(prompt, output); status && *status == 0) {
      return password_from(output);
    }
  }
  return std::nullopt;
}

}  // namespace krt::updates
