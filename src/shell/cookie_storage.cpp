#include "shell/cookie_storage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/file_io.h"
#include "base/file_system.h"

namespace krt::shell {
namespace {

constexpr mode_t kPrivateFile = 0600;

// Creates the file when it is missing and makes it readable and writable by its owner only.
// The engine's database library creates a missing file with its own default mode, which the
// umask usually leaves readable by everyone, and gives its journal files the mode of the
// database file; so the file must exist with the right mode before the engine opens it. A
// symbolic link in its place is refused rather than followed.
std::expected<void, std::string> prepare_private_file(const std::filesystem::path& path) {
  const base::UniqueFd file(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFile));
  const int fd = file.get();
  if (!file.valid()) {
    return std::unexpected(base::os_error_text("cannot open", path, errno));
  }
  struct stat status {};
  int error_number = 0;
  if (::fstat(fd, &status) != 0) {
    error_number = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error_number = EINVAL;
  } else if ((status.st_mode & 07777) != kPrivateFile && ::fchmod(fd, kPrivateFile) != 0) {
    error_number = errno;
  }
  if (error_number != 0) {
    return std::unexpected(base::os_error_text("cannot make private", path, error_number));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> prepare_cookie_file(const std::filesystem::path& data_dir) {
  if (auto created = base::create_directories(data_dir); !created) {
    return created;
  }
  return prepare_private_file(data_dir / kCookieFileName);
}

std::expected<void, std::string> keep_cookies_in(WebKitWebsiteDataManager* manager,
                                                 const std::filesystem::path& data_dir,
                                                 const std::expected<void, std::string>& prepared) {
  if (!prepared) {
    return prepared;
  }
  const std::filesystem::path path = data_dir / kCookieFileName;
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), path.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return {};
}

}  // namespace krt::shell
