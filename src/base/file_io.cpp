#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file_system.h"
#include "base/temporary_files.h"

namespace krt::base {
namespace {

// The temporary files of a whole-file replacement are named ".<file name>.<suffix>.tmp", the
// suffix being eight random characters. The directory is shared with other files: only names of
// exactly that form count as its temporaries.
TemporaryNames temporary_names(const std::filesystem::path& path) {
  return {.prefix = "." + path.filename().string() + ".",
          .random_length = 8,
          .suffix = ".tmp",
          .prefix_is_reserved = false};
}

}  // namespace

std::string os_error_text(std::string_view action, const std::filesystem::path& path,
                          int error_number) {
  std::string text(action);
  text += ' ';
  text += path.string();
  text += ": ";
  text += error_text_without_path(error_number);
  return text;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::optional<std::size_t> max_bytes) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return std::unexpected(os_error_text("cannot open", path, errno));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    // One byte more than the limit is enough to know the file is too long.
    std::size_t wanted = sizeof buffer;
    if (max_bytes && *max_bytes - content.size() < wanted) {
      wanted = *max_bytes - content.size() + 1;
    }
    const ssize_t count = ::read(fd.get(), buffer, wanted);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error_text("cannot read", path, errno));
    }
    if (count == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(count));
    if (max_bytes && content.size() > *max_bytes) {
      return std::unexpected(os_error_text("cannot read", path, EFBIG));
    }
  }
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  if (auto replaced = replace_file_atomically(path, bytes, std::nullopt); !replaced) {
    return std::unexpected(os_error_text("cannot write", path, replaced.error().error_number));
  }
  return {};
}

std::expected<void, ReplaceFailure> replace_file_atomically(const std::filesystem::path& path,
                                                            std::string_view bytes,
                                                            std::optional<mode_t> mode) {
  // O_PATH: the directory need not be readable, only searchable and writable; the temporary and
  // the rename are made through it, so both happen in the same directory.
  const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
  const UniqueFd directory_fd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory_fd.valid()) {
    return std::unexpected(ReplaceFailure{.no_new_file = true, .error_number = errno});
  }
  const TemporaryNames names = temporary_names(path);
  remove_abandoned_temporaries(directory_fd.get(), names);
  auto temporary = create_locked_temporary(directory_fd.get(), names);
  if (!temporary) {
    return std::unexpected(ReplaceFailure{.no_new_file = true, .error_number = temporary.error()});
  }
  // The file stays open, and so locked, until it has its final name; fsync has reported any
  // failed write by then, so a failing close afterwards has nothing left to tell. The
  // permissions are set before fsync, which makes them as durable as the bytes.
  const int fd = temporary->fd.get();
  int error_number = 0;
  if (auto written = write_all(fd, bytes); !written) {
    error_number = written.error() == kNothingWritten ? ENOSPC : written.error();
  } else if (mode && ::fchmod(fd, *mode) != 0) {
    error_number = errno;
  } else if (auto synced = sync_file(fd); !synced) {
    error_number = synced.error();
  } else if (::renameat(directory_fd.get(), temporary->name.c_str(), directory_fd.get(),
                        path.filename().c_str()) != 0) {
    error_number = errno;
  }
  if (error_number != 0) {
    ::unlinkat(directory_fd.get(), temporary->name.c_str(), 0);
    return std::unexpected(ReplaceFailure{.no_new_file = false, .error_number = error_number});
  }
  temporary->fd.reset();
  sync_directory(directory_fd.get());
  return {};
}

std::expected<void, std::string> create_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    return std::unexpected(os_error_text("cannot create directory", path, error.value()));
  }
  return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(os_error_text("cannot delete", path, errno));
  }
  return {};
}

}  // namespace krt::base
