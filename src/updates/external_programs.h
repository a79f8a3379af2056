#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The external programs of an installation (pkexec, the password prompts, sudo): found on
// PATH, started with an explicit argument list and never through a shell, and waited for.
// Children get the program's environment, none of its open files besides their three standard
// streams, an empty signal mask and the default action for SIGPIPE. The password a prompt
// prints travels to sudo as secret text, which leaves no copies behind.
namespace krt::updates {

// A password on its way from the password prompt to sudo. It lives in one buffer of its own,
// which is wiped when it grows and when the text goes away, so no copy of it lingers in freed
// memory. It cannot be copied, printed or converted to a string by accident.
class SecretText {
 public:
  SecretText() = default;
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  void append(std::string_view text);
  std::string_view view() const { return {m_data.get(), m_size}; }
  std::size_t size() const { return m_size; }

  // Wipes the text and releases its buffer.
  void clear();

 private:
  std::unique_ptr<char[]> m_data;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

// Overwrites `size` bytes at `data` with zeros in a way the compiler does not leave out.
void wipe(void* data, std::size_t size);

// Running a program.

// How a program ended: its exit status, or 128 plus the signal's number when a signal ended
// it, so that only a normal exit with 0 reads as success.
using ExitStatus = int;

// Runs `argv` with the program's own standard streams. The error is the system's error number
// when the program could not be started.
std::expected<ExitStatus, int> run_and_wait(const std::vector<std::string>& argv);

// Runs `argv` with its standard output read into `output`; standard input and error are the
// program's own.
std::expected<ExitStatus, int> run_reading_output(const std::vector<std::string>& argv,
                                                  SecretText& output);

enum class InputFailure {
  not_started,  // the program could not be started
  not_written,  // its standard input did not take all of the input
};

// Runs `argv` with all three standard streams as pipes: writes `input` to its standard input
// and closes it, reads and drops everything it writes, and waits for it.
std::expected<ExitStatus, InputFailure> run_with_input(const std::vector<std::string>& argv,
                                                       std::string_view input);

// Asking the user for the administrator password when the polkit route has failed.

// Shows zenity's password prompt, or kdialog's when zenity is missing or gives nothing. The
// password is what the prompt printed, decoded as UTF-8 (invalid sequences replaced) and with
// surrounding white space removed; nothing when neither prompt ended with status 0.
std::optional<SecretText> ask_for_password();

}  // namespace krt::updates
