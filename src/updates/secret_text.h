#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

// A password on its way from the password prompt to sudo. It lives in one buffer of its own,
// which is wiped when it grows and when the text goes away, so no copy of it lingers in freed
// memory. It cannot be copied, printed or converted to a string by accident.
namespace krt::updates {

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

}  // namespace krt::updates
