#include "documents/document_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/file_system.h"
#include "documents/store_steps.h"

namespace krt::documents {
namespace {

using base::error_text_without_path;
using base::UniqueFd;

// The id and version directories belong to the cache itself; nothing but the program puts
// entries there, so a symbolic link in their place is never taken as a way elsewhere.
constexpr std::size_t kOwnLevels = 2;

// How often creating and opening a directory is tried when pruning removes it in between.
constexpr int kDirectoryAttempts = 3;

// Write-back is started each time this much more has been written.
constexpr off_t kWriteBackStep = off_t{8} << 20;

using FdOrError = std::expected<UniqueFd, std::string>;

FdOrError open_base_directory(const std::filesystem::path& base) {
  std::error_code error;
  std::filesystem::create_directories(base, error);
  if (error) {
    return std::unexpected(error_text_without_path(error.value()));
  }
  UniqueFd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return std::unexpected(error_text_without_path(errno));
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
      return std::unexpected(error_text_without_path(errno));
    }
    if (::mkdirat(parent_fd, name, 0777) != 0 && errno != EEXIST) {
      return std::unexpected(error_text_without_path(errno));
    }
  }
  return std::unexpected(error_text_without_path(ENOENT));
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

// An unnamed file in the directory, or nothing where the file system has none.
std::expected<UniqueFd, std::string> create_unnamed(int directory_fd) {
  // Readable too: should naming it fail later, its bytes are copied to a named temporary.
  UniqueFd fd(::openat(directory_fd, ".", O_TMPFILE | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return std::unexpected(error_text_without_path(errno));
  }
  return fd;
}

enum class LinkOutcome { kLinked, kUnsupported };

// Links the unnamed file open as `fd` under `name`; an existing name is left as it is and
// counts as linked. Through /proc a link needs no privilege; AT_EMPTY_PATH is the way where
// /proc is not mounted.
std::expected<LinkOutcome, std::string> link_unnamed(int fd, int directory_fd, const char* name) {
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc_path, directory_fd, name, AT_SYMLINK_FOLLOW) == 0 ||
      errno == EEXIST) {
    return LinkOutcome::kLinked;
  }
  if (errno != ENOENT) {
    return std::unexpected(error_text_without_path(errno));
  }
  if (::linkat(fd, "", directory_fd, name, AT_EMPTY_PATH) == 0 || errno == EEXIST) {
    return LinkOutcome::kLinked;
  }
  if (errno == ENOENT || errno == EPERM) {
    return LinkOutcome::kUnsupported;
  }
  return std::unexpected(error_text_without_path(errno));
}

// Copies the whole content of `from` into `to`, from the start.
std::expected<void, std::string> copy_content(int from, int to, off_t size) {
  std::vector<char> buffer(std::size_t{1} << 20);
  for (off_t offset = 0; offset < size;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return std::unexpected(got < 0 ? error_text_without_path(errno)
                                     : error_text_without_path(EIO));
    }
    auto written =
        detail::write_bytes(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (!written) {
      return written;
    }
    offset += got;
  }
  return {};
}

}  // namespace

std::expected<std::optional<DocumentWriter>, std::string> DocumentWriter::begin(
    const std::filesystem::path& path, StoreMethod method) {
  std::string name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(error_text_without_path(EINVAL));
  }
  auto directory = open_parent_directory(path.parent_path());
  if (!directory) {
    return std::unexpected(std::move(directory.error()));
  }
  struct stat existing {};
  if (::fstatat(directory->get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::nullopt;
  }
  if (errno != ENOENT) {
    return std::unexpected(error_text_without_path(errno));
  }
  detail::remove_abandoned_store_temporaries(directory->get());
  if (method == StoreMethod::kAutomatic) {
    auto unnamed = create_unnamed(directory->get());
    if (!unnamed) {
      return std::unexpected(std::move(unnamed.error()));
    }
    if (unnamed->valid()) {
      return DocumentWriter(std::move(*directory), std::move(name), std::move(*unnamed), {});
    }
  }
  auto temporary = detail::create_store_temporary(directory->get());
  if (!temporary) {
    return std::unexpected(std::move(temporary.error()));
  }
  return DocumentWriter(std::move(*directory), std::move(name), std::move(temporary->fd),
                        std::move(temporary->name));
}

DocumentWriter::DocumentWriter(UniqueFd directory, std::string name, UniqueFd file,
                               std::string temporary)
    : m_directory(std::move(directory)),
      m_name(std::move(name)),
      m_file(std::move(file)),
      m_temporary(std::move(temporary)) {
}

DocumentWriter::DocumentWriter(DocumentWriter&& other) noexcept
    : m_directory(std::move(other.m_directory)),
      m_name(std::move(other.m_name)),
      m_file(std::move(other.m_file)),
      m_temporary(std::exchange(other.m_temporary, {})),
      m_written(other.m_written),
      m_write_back_started(other.m_write_back_started),
      m_committed(other.m_committed) {
}

DocumentWriter::~DocumentWriter() {
  // An unnamed file disappears with its descriptor; a temporary has to be removed by name.
  if (!m_committed && !m_temporary.empty() && m_directory.valid()) {
    ::unlinkat(m_directory.get(), m_temporary.c_str(), 0);
  }
}

std::expected<void, std::string> DocumentWriter::write(std::string_view bytes) {
  if (auto written = detail::write_bytes(m_file.get(), bytes); !written) {
    return written;
  }
  m_written += static_cast<off_t>(bytes.size());
  if (m_written - m_write_back_started >= kWriteBackStep) {
    // Only a hint to the kernel; the sync in commit() is what guarantees durability.
    ::sync_file_range(m_file.get(), m_write_back_started, m_written - m_write_back_started,
                      SYNC_FILE_RANGE_WRITE);
    m_write_back_started = m_written;
  }
  return {};
}

std::expected<void, std::string> DocumentWriter::commit() {
  if (auto synced = detail::sync_to_device(m_file.get()); !synced) {
    return synced;
  }
  if (auto protected_file = detail::drop_write_bits(m_file.get()); !protected_file) {
    return protected_file;
  }
  auto named = m_temporary.empty() ? name_unnamed_file() : name_temporary();
  if (!named) {
    return named;
  }
  m_committed = true;
  base::sync_directory(m_directory.get());
  return {};
}

std::expected<void, std::string> DocumentWriter::name_unnamed_file() {
  auto linked = link_unnamed(m_file.get(), m_directory.get(), m_name.c_str());
  if (!linked || *linked == LinkOutcome::kLinked) {
    return linked ? std::expected<void, std::string>() : std::unexpected(linked.error());
  }
  // Neither way of linking is open to this process: the bytes move to a named temporary.
  auto temporary = detail::create_store_temporary(m_directory.get());
  if (!temporary) {
    return std::unexpected(std::move(temporary.error()));
  }
  UniqueFd unnamed = std::exchange(m_file, std::move(temporary->fd));
  m_temporary = std::move(temporary->name);
  if (auto copied = copy_content(unnamed.get(), m_file.get(), m_written); !copied) {
    return copied;
  }
  if (auto synced = detail::sync_to_device(m_file.get()); !synced) {
    return synced;
  }
  if (auto protected_file = detail::drop_write_bits(m_file.get()); !protected_file) {
    return protected_file;
  }
  return name_temporary();
}

std::expected<void, std::string> DocumentWriter::name_temporary() {
  // The lock on the temporary is held until it has its name, so no other store takes it for
  // the leftover of a dead one.
  return detail::move_into_place(m_directory.get(), m_temporary.c_str(), m_name.c_str());
}

}  // namespace krt::documents
