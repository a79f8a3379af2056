#include "updates/password_prompt.h"

#include <string>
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
