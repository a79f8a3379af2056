#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Documents made byte by byte for the extractor's tests: PDF files with a cross-reference
// table of their own or drawn with cairo, and zip files deflated with zlib whose headers
// may say what a zip bomb says.
namespace krt::testing {

// A PDF file of the numbered objects `objects` (object 1 is the catalog), each the text
// between "N 0 obj" and "endobj", with a correct cross-reference table; `trailer` is added to
// the trailer's dictionary.
std::string pdf_of_objects(const std::vector<std::string>& objects, std::string_view trailer = {});

// A PDF file of one page per entry of `pages`, each line of a page a line of text in
// Helvetica (WinAnsiEncoding: `pages` is UTF-8 of Latin-1 letters).
std::string pdf_of_pages(const std::vector<std::vector<std::string>>& pages);

// Writes a PDF file drawn by cairo's PDF surface with the DejaVu Sans font: one page per
// entry of `pages`, each line of text below the one before.
void write_cairo_pdf(const std::filesystem::path& path,
                     const std::vector<std::vector<std::string>>& pages);

struct ZipEntry {
  std::string name = {};
  // The content: `text`, then `fill` repeated `fill_count` times, then `tail`.
  std::string text = {};
  char fill = ' ';
  std::uint64_t fill_count = 0;
  std::string tail = {};
  bool deflate = true;
  // What the headers say the unpacked size is; the true size when not given.
  std::optional<std::uint32_t> declared_size = {};
  // The general-purpose flags: bit 0 says the entry is encrypted.
  std::uint16_t flags = 0;
};

// A zip file of `entries`, deflated (raw deflate, level 9) or stored, with CRC-32 checksums.
std::string zip_of(const std::vector<ZipEntry>& entries);

}  // namespace krt::testing
