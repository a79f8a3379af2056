#pragma once

#include <string>

namespace krt::documents {

// The operating system's message for `error_number` followed by the number, for example
// "No space left on device (os error 28)". No path is part of it: these texts go back to the
// server's pages, which have no business learning where the user's files live.
std::string os_error_text(int error_number);

}  // namespace krt::documents
