/*
 * Tries two paths derived from the program file's directory and returns the first that names a
 * regular file, so a copy beside the program wins over the installed one.
 */
#include "text_extraction/extractor_location.h"

#include <system_error>

#include "base/program_file.h"

namespace krt::text_extraction {
namespace {

bool is_file(const std::filesystem::path& path) {
  // With an error code passed, a path that is missing or cannot be examined gives false instead of
  // an exception.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::filesystem::path installed_extractor_from_program_directory() {
  // Made by the build from GNUInstallDirs: the relative path from BINDIR to the extractor.
  return KRT_EXTRACTOR_FROM_BINDIR;
}

std::optional<std::filesystem::path> find_extractor(const std::filesystem::path& program) {
  const std::filesystem::path directory = program.parent_path();
  if (std::filesystem::path beside = directory / kExtractorName; is_file(beside)) {
    return beside;
  }
  // Normalised as text, without following symbolic links: /usr/bin joined with
  // ../libexec/krt-desktop/krt-extract-text becomes /usr/libexec/krt-desktop/krt-extract-text.
  const std::filesystem::path installed =
      (directory / installed_extractor_from_program_directory()).lexically_normal();
  if (is_file(installed)) {
    return installed;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_extractor() {
  const std::optional<std::filesystem::path>& program = krt::base::executable_path_at_start();
  if (!program) {
    return std::nullopt;
  }
  return find_extractor(*program);
}

}  // namespace krt::text_extraction
