#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/temporary_files.h"
#include "documents/store_document.h"

// The steps that both ways of storing a document share. Internal to the documents library.
namespace krt::documents::detail {

// Creates a fresh temporary of one store in the directory (base/temporary_files.h), named
// kTemporaryPrefix followed by random characters, and locked for as long as its `fd` is open.
std::expected<base::LockedTemporary, std::string> create_store_temporary(int directory_fd);

// Removes the temporaries that stores which died left in the directory; failures are ignored.
void remove_abandoned_store_temporaries(int directory_fd);

// Writes all of `bytes`; the error is the text a store fails with.
std::expected<void, std::string> write_bytes(int fd, std::string_view bytes);

// Flushes the file to the storage device; the error is the text a store fails with.
std::expected<void, std::string> sync_to_device(int fd);

// Clears every write permission bit (0222) of the open file and keeps the others.
std::expected<void, std::string> drop_write_bits(int fd);

// Gives the finished temporary its final name unless that name is taken, which also counts as
// success; the temporary's name is gone afterwards either way.
std::expected<void, std::string> move_into_place(int directory_fd, const char* temporary,
                                                 const char* name);

}  // namespace krt::documents::detail
