#pragma once

#include "base/glib_holders.h"

// The program's embedded files: the local pages and the window icon.
namespace krt::app {

inline constexpr const char* kLocalPagesResourceRoot = "/app/krt/desktop/pages";

// Makes the embedded files, the shell's included, available under their resource paths.
void register_app_resources();

// The window icon: 32 × 32 RGBA pixels.
base::GUniquePtr<GBytes> window_icon_rgba();

}  // namespace krt::app
