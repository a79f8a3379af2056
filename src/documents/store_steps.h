#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "documents/unique_fd.h"

// The steps that both ways of storing a document share. Internal to the documents library.
namespace krt::documents::detail {

// Writes all of `bytes`, repeating writes that a signal interrupted.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Flushes the file to the storage device, repeating the call when a signal interrupted it.
std::expected<void, std::string> sync_file(int fd);

// Clears every write permission bit (0222) of the open file and keeps the others.
std::expected<void, std::string> drop_write_bits(int fd);

// Makes a new name in the directory durable. A failure leaves a correct file and is ignored.
void sync_directory(int directory_fd);

// A temporary of one store, locked for as long as `fd` stays open.
struct Temporary {
  UniqueFd fd;
  std::string name;
};

// Creates a fresh temporary (kTemporaryPrefix and random characters) in the directory.
std::expected<Temporary, std::string> create_locked_temporary(int directory_fd);

// Gives the finished temporary its final name unless that name is taken, which also counts as
// success; the temporary's name is gone afterwards either way.
std::expected<void, std::string> move_into_place(int directory_fd, const char* temporary,
                                                 const char* name);

// Removes temporaries that stores which died left in the directory; failures are ignored.
void remove_stale_temporaries(int directory_fd);

}  // namespace krt::documents::detail
