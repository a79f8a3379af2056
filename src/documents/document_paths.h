#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Where stored documents live: documents/<document id>/<version id>/<safe file name> in the
// program's per-user cache directory.
namespace krt::documents {

// The program's cache directory followed by "documents", usually
// "~/.cache/app.krt.desktop/documents"; or the directory lookup's error text. Nothing is
// created here; `store_document` creates what is missing.
std::expected<std::filesystem::path, std::string> documents_dir();

// The path of one stored version. The ids must have passed `is_valid_id`; the file name is made
// safe here.
std::filesystem::path document_path(const std::filesystem::path& documents_directory,
                                    std::string_view document_id, std::string_view version_id,
                                    std::string_view file_name);

}  // namespace krt::documents
