/*
 * Runs the graphical password prompts in turn and returns the first successful answer in a buffer
 * that is wiped before it is released. The prompt's raw output and the trimmed password are both
 * held in such buffers, so each is cleared when its scope ends or its contents are moved on.
 */
#include "updates/password_prompt.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "updates/child_process.h"

namespace krt::updates {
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
  // This ordinary string holds the password too and would not wipe itself, so it is overwritten by
  // hand once the trimmed text has been appended.
  std::string decoded = base::replace_invalid_utf8(output.view());
  password.append(base::trim_white_space(decoded));
  wipe(decoded.data(), decoded.size());
  return password;
}

}  // namespace

std::optional<SecretText> ask_for_password() {
  for (const auto& prompt : kPrompts) {
    SecretText output;
    // Status 0 with empty output still counts as an answer and returns an empty password, without
    // trying the next prompt.
    if (const auto status = run_reading_output(prompt, output); status && *status == 0) {
      return password_from(output);
    }
  }
  return std::nullopt;
}

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) {
    ::explicit_bzero(data, size);
  }
}

// Zeroing the source's sizes keeps them in step with its now null buffer, so it can be appended to
// or destroyed.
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

// `text` must not be a view of this same object, since growing wipes and frees the old buffer
// before `text` is copied.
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

}  // namespace krt::updates
