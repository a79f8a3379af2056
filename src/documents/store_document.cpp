/*
 * Runs one store as begin, write and commit on a DocumentWriter, returning the first error.
 */
#include "documents/store_document.h"

#include "documents/document_writer.h"

namespace krt::documents {

std::expected<void, std::string> store_document(const std::filesystem::path& path,
                                                std::string_view bytes, StoreMethod method) {
  auto writer = DocumentWriter::begin(path, method);
  if (!writer) {
    return std::unexpected(std::move(writer.error()));
  }
  // Success without a writer means the path already exists, so nothing is written.
  if (!*writer) {
    return {};
  }
  if (auto written = (*writer)->write(bytes); !written) {
    return written;
  }
  return (*writer)->commit();
}

}  // namespace krt::documents
