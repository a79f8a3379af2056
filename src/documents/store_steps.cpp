// A document reaches its name through a named temporary where the file system has no unnamed
// files. Each store writes a temporary of its own (base/temporary_files.h), so concurrent stores
// never share a file, and holds its lock until the temporary has been renamed. Every store
// removes the temporaries of stores that died from its directory before it writes, and pruning
// removes whole old version directories, so temporaries cannot pile up.

#include "documents/store_steps.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file_system.h"

namespace krt::documents::detail {
namespace {

constexpr std::size_t kTemporaryRandomLength = 12;

// Nothing else in the cache starts with kTemporaryPrefix, so every name that does counts as a
// store's temporary.
base::TemporaryNames store_temporary_names() {
  return {.prefix = std::string(kTemporaryPrefix),
          .random_length = kTemporaryRandomLength,
          .suffix = {},
          .prefix_is_reserved = true};
}

}  // namespace

std::expected<base::LockedTemporary, std::string> create_store_temporary(int directory_fd) {
  auto temporary = base::create_locked_temporary(directory_fd, store_temporary_names());
  if (!temporary) {
    return std::unexpected(base::error_text_without_path(temporary.error()));
  }
  return std::move(*temporary);
}

void remove_abandoned_store_temporaries(int directory_fd) {
  base::remove_abandoned_temporaries(directory_fd, store_temporary_names());
}

std::expected<void, std::string> write_bytes(int fd, std::string_view bytes) {
  if (auto written = base::write_all(fd, bytes); !written) {
    if (written.error() == base::kNothingWritten) {
      return std::unexpected("failed to write whole buffer");
    }
    return std::unexpected(base::error_text_without_path(written.error()));
  }
  return {};
}

std::expected<void, std::string> sync_to_device(int fd) {
  if (auto synced = base::sync_file(fd); !synced) {
    return std::unexpected(base::error_text_without_path(synced.error()));
  }
  return {};
}

std::expected<void, std::string> drop_write_bits(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return std::unexpected(base::error_text_without_path(errno));
  }
  const mode_t read_only = info.st_mode & 07777 & ~mode_t{0222};
  if (::fchmod(fd, read_only) != 0) {
    return std::unexpected(base::error_text_without_path(errno));
  }
  return {};
}

// A taken name is success: the store that got there first has put a complete file there.
std::expected<void, std::string> move_into_place(int directory_fd, const char* temporary,
                                                 const char* name) {
  if (::renameat2(directory_fd, temporary, directory_fd, name, RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno == EEXIST) {
    ::unlinkat(directory_fd, temporary, 0);
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return std::unexpected(base::error_text_without_path(errno));
  }
  // Without RENAME_NOREPLACE a hard link still refuses to replace; the temporary name then
  // goes away on its own.
  if (::linkat(directory_fd, temporary, directory_fd, name, 0) != 0 && errno != EEXIST) {
    return std::unexpected(base::error_text_without_path(errno));
  }
  ::unlinkat(directory_fd, temporary, 0);
  return {};
}

}  // namespace krt::documents::detail
