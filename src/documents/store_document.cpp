#include "documents/store_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "documents/os_error.h"
#include "documents/store_steps.h"
#include "documents/unique_fd.h"

namespace krt::documents {
namespace {

// The id and version directories belong to the cache itself; nothing but the program puts
// entries there, so a symbolic link in their place is never taken as a way elsewhere.
constexpr std::size_t kOwnLevels = 2;

// How often creating and opening a directory is tried when pruning removes it in between.
constexpr int kDirectoryAttempts = 3;

using FdOrError = std::expected<UniqueFd, std::string>;

FdOrError open_base_directory(const std::filesystem::path& base) {
  std::error_code error;
  std::filesystem::create_directories(base, error);
  if (error) {
    return std::unexpected(os_error_text(error.value()));
  }
  UniqueFd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return std::unexpected(os_error_text(errno));
  }
  return fd;
}

FdOrError open_own_directory(int parent_fd, const char* name) {
  for (int attempt = 0; attempt < kDirectoryAttempts; ++attempt) {
    UniqueFd fd(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) {
      return fd;
    }
    if (errno != ENOENT) {
      return std::unexpected(os_error_text(errno));
    }
    if (::mkdirat(parent_fd, name, 0777) != 0 && errno != EEXIST) {
      return std::unexpected(os_error_text(errno));
    }
  }
  return std::unexpected(os_error_text(ENOENT));
}

// Opens the directory that is to hold the document, creating what is missing.
FdOrError open_parent_directory(const std::filesystem::path& parent) {
  std::vector<std::filesystem::path> own;
  std::filesystem::path base = parent;
  while (own.size() < kOwnLevels && !base.filename().empty()) {
    own.insert(own.begin(), base.filename());
    base = base.parent_path();
  }
  auto directory = open_base_directory(base.empty() ? std::filesystem::path(".") : base);
  for (const auto& name : own) {
    if (!directory) {
      break;
    }
    directory = open_own_directory(directory->get(), name.c_str());
  }
  return directory;
}

enum class UnnamedOutcome { kStored, kUnsupported };

// Links the unnamed file open as `fd` under `name`. Through /proc a link needs no privilege;
// AT_EMPTY_PATH is the way where /proc is not mounted, and where neither works the caller
// stores through a named temporary instead.
std::expected<UnnamedOutcome, std::string> link_unnamed(int fd, int directory_fd,
                                                        const char* name) {
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc_path, directory_fd, name, AT_SYMLINK_FOLLOW) == 0 ||
      errno == EEXIST) {
    return UnnamedOutcome::kStored;
  }
  if (errno != ENOENT) {
    return std::unexpected(os_error_text(errno));
  }
  if (::linkat(fd, "", directory_fd, name, AT_EMPTY_PATH) == 0 || errno == EEXIST) {
    return UnnamedOutcome::kStored;
  }
  if (errno == ENOENT || errno == EPERM) {
    return UnnamedOutcome::kUnsupported;
  }
  return std::unexpected(os_error_text(errno));
}

// The file is created without a name, so nothing incomplete is ever visible and a crash
// leaves nothing behind. Linking refuses to replace an existing name: a store that lost the
// race to another one simply lets its unnamed file go.
std::expected<UnnamedOutcome, std::string> store_unnamed(int directory_fd, const char* name,
                                                         std::string_view bytes) {
  UniqueFd fd(::openat(directory_fd, ".", O_TMPFILE | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return UnnamedOutcome::kUnsupported;
    }
    return std::unexpected(os_error_text(errno));
  }
  if (auto filled = detail::fill_file(fd.get(), bytes); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  auto outcome = link_unnamed(fd.get(), directory_fd, name);
  if (outcome == UnnamedOutcome::kStored) {
    detail::sync_directory(directory_fd);
  }
  return outcome;
}

}  // namespace

std::expected<void, std::string> store_document(const std::filesystem::path& path,
                                                std::string_view bytes, StoreMethod method) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(os_error_text(EINVAL));
  }
  auto directory = open_parent_directory(path.parent_path());
  if (!directory) {
    return std::unexpected(std::move(directory.error()));
  }
  const int directory_fd = directory->get();
  struct stat existing {};
  if (::fstatat(directory_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    return {};
  }
  if (errno != ENOENT) {
    return std::unexpected(os_error_text(errno));
  }
  detail::remove_stale_temporaries(directory_fd);
  if (method == StoreMethod::kAutomatic) {
    auto outcome = store_unnamed(directory_fd, name.c_str(), bytes);
    if (!outcome) {
      return std::unexpected(std::move(outcome.error()));
    }
    if (*outcome == UnnamedOutcome::kStored) {
      return {};
    }
  }
  return detail::store_with_named_temporary(directory_fd, name.c_str(), bytes);
}

}  // namespace krt::documents
