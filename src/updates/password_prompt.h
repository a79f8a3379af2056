#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

// Asking the user for the administrator password when the polkit route has failed, and the
// text that carries the password to sudo without leaving copies behind.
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

// Shows zenity's password prompt, or kdialog's when zenity is missing or gives nothing. The
// password is what the prompt printed, decoded as UTF-8 (invalid sequences replaced) and with
// surrounding white space removed; nothing when neither prompt ended with status 0.
std::optional<SecretText> ask_for_password();

}  // namespace krt::updates
