#pragma once

#include <dirent.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The file-system plumbing under the program's file handling: an owning file descriptor,
// listings of open directories, complete writes, syncs, and the system's error text.
namespace krt::base {

// Owns a file descriptor and closes it when it goes out of scope. Move-only, so exactly one
// owner is responsible for closing it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.m_fd, -1));
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }

  // Gives up ownership without closing.
  int release() { return std::exchange(m_fd, -1); }

  // Closes the descriptor owned so far, if any, and takes `fd` instead.
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

using DirectoryListing = std::unique_ptr<DIR, int (*)(DIR*)>;

// Lists the directory open as `directory_fd` through a descriptor of the listing's own, so
// `directory_fd` stays usable for the *at calls on the entries (it may have been opened with
// O_PATH). Empty when the directory cannot be listed.
DirectoryListing open_listing(int directory_fd);

inline bool is_dot_or_dot_dot(std::string_view name) {
  return name == "." || name == "..";
}

// What write_all fails with when a write call took no byte although bytes were left: the
// device accepts no more, and the system gave no error number for it.
inline constexpr int kNothingWritten = 0;

// Writes all of `bytes` to `fd`, repeating writes that a signal interrupted or that took only
// a part. The error is the system's error number, or kNothingWritten.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Flushes the file to the storage device, repeating the call when a signal interrupted it. The
// error is the system's error number.
std::expected<void, int> sync_file(int fd);

// Makes new names in the directory open as `directory_fd` (O_PATH will do) durable. A failure
// leaves correct files behind and is not reported.
void sync_directory(int directory_fd);

// The system's message for `error_number` followed by the number, for example
// "No space left on device (os error 28)". No path is part of it, so it may go where the
// user's paths must not (the server's pages); os_error_text in file_io.h names the path too.
std::string error_text_without_path(int error_number);

}  // namespace krt::base
