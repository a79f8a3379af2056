#include "documents/os_error.h"

#include <string.h>

namespace krt::documents {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns a pointer to the message, which may or may not be `buffer`.
  const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace krt::documents
