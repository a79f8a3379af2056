#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace krt::shell {

// Opens `uri` with the desktop's default handler for its scheme (or, for a file: URI, for
// the file's type) through GIO, which uses the desktop portal when sandboxed. The error is
// GIO's own description.
std::expected<void, std::string> launch_default_handler(std::string_view uri);

}  // namespace krt::shell
