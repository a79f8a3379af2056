#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api/shell_api.h"

namespace krt::shell {

// Runs a modal GTK message dialog without a parent window (UI thread) and returns the index
// of the pressed button, or nothing when it was closed another way. No buttons: GTK's OK.
std::optional<std::size_t> run_message_dialog(DialogKind kind, std::string_view title,
                                              std::string_view message,
                                              const std::vector<std::string>& buttons);

}  // namespace krt::shell
