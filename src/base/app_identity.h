#pragma once

#include <string_view>

// The program's identity. The identifier names the per-user directories and the session-bus
// name; the product name is also the window title and the title of the update dialogs.
namespace krt::base {

inline constexpr std::string_view kProductName = "KRT";
inline constexpr std::string_view kAppIdentifier = "app.krt.desktop";

}  // namespace krt::base
