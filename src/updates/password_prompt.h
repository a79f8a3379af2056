#pragma once

#include <optional>

#include "updates/secret_text.h"

// Asking the user for the administrator password when the polkit route has failed.
namespace krt::updates {

// Shows zenity's password prompt, or kdialog's when zenity is missing or gives nothing. The
// password is what the prompt printed, decoded as UTF-8 (invalid sequences replaced) and with
// surrounding white space removed; nothing when neither prompt ended with status 0.
std::optional<SecretText> ask_for_password();

}  // namespace krt::updates
