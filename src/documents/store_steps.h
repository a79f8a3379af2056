#pragma once

#include <expected>
#include <string>
#include <string_view>

// The steps that both ways of storing a document share. Internal to the documents library.
namespace krt::documents::detail {

// Writes all of `bytes`, repeating writes that a signal interrupted.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Flushes the file to the storage device, repeating the call when a signal interrupted it.
std::expected<void, std::string> sync_file(int fd);

// Clears every write permission bit (0222) of the open file and keeps the others.
std::expected<void, std::string> drop_write_bits(int fd);

// Writes, syncs and write-protects: everything a file needs before it gets its final name.
std::expected<void, std::string> fill_file(int fd, std::string_view bytes);

// Makes a new name in the directory durable. A failure leaves a correct file and is ignored.
void sync_directory(int directory_fd);

// The named-temporary way: a temporary of our own in the directory, then a rename that
// refuses to replace. Success also when the name was taken in the meantime.
std::expected<void, std::string> store_with_named_temporary(int directory_fd, const char* name,
                                                            std::string_view bytes);

// Removes temporaries that stores which died left in the directory; failures are ignored.
void remove_stale_temporaries(int directory_fd);

}  // namespace krt::documents::detail
