/*
 * Maps a file name's extension, lowered to ASCII lower case, to a document type by a linear search
 * of a fixed table.
 */
#include "text_extraction/document_type.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"

namespace krt::text_extraction {
namespace {

// Entries are lower case with their dot. The count must match the rows: a spare one would be an
// empty extension that matches names without any, as pdf.
constexpr std::array<std::pair<std::string_view, DocumentType>, 14> kExtensions{{
    {".pdf", DocumentType::pdf},
    {".txt", DocumentType::plain_text},
    {".text", DocumentType::plain_text},
    {".md", DocumentType::plain_text},
    {".markdown", DocumentType::plain_text},
    {".csv", DocumentType::plain_text},
    {".tsv", DocumentType::plain_text},
    {".eml", DocumentType::mail},
    {".odt", DocumentType::open_document},
    {".ods", DocumentType::open_document},
    {".odp", DocumentType::open_document},
    {".docx", DocumentType::word},
    {".xlsx", DocumentType::spreadsheet},
    {".pptx", DocumentType::presentation},
}};

}  // namespace

std::optional<DocumentType> document_type_of(const std::filesystem::path& document) {
  // Only the last extension counts: "a.pdf.gz" gives ".gz" and no type, and a file named just
  // ".pdf" has none.
  const std::string extension = krt::base::ascii_lower(document.extension().string());
  for (const auto& [known, type] : kExtensions) {
    if (extension == known) {
      return type;
    }
  }
  return std::nullopt;
}

}  // namespace krt::text_extraction
