// Documents made to break a reader, read by the real krt-extract-text through extract_text:
// each must end with a failure or with partial text, well before the deadline, and the
// caller lives on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "support/temp_dir.h"
#include "text_extraction/extract_text.h"
#include "text_extraction/extractor_paths.h"
#include "text_extraction/fixtures.h"

namespace krt::text_extraction {
namespace {

using krt::testing::kExtractor;
using krt::testing::pdf_of_objects;
using krt::testing::pdf_of_pages;
using krt::testing::TempDir;
using krt::testing::write_test_file;
using krt::testing::zip_of;
using krt::testing::ZipEntry;

std::string truncated_pdf() {
  std::vector<std::vector<std::string>> pages;
  for (int i = 1; i <= 6; ++i) {
    pages.push_back({"Seite " + std::to_string(i), "Inhalt der Seite " + std::to_string(i)});
  }
  const std::string whole = pdf_of_pages(pages);
  return whole.substr(0, whole.size() / 2);  // no cross-reference table, no trailer
}

// Page-tree nodes that are each other's kids, a content stream whose length is a reference
// to a reference to itself, and a page that is its own parent.
std::string pdf_with_reference_loops() {
  return pdf_of_objects({"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 3 >>",
                         "<< /Type /Pages /Kids [2 0 R 4 0 R] /Count 2 /Parent 2 0 R >>",
                         "<< /Type /Page /Parent 4 0 R /Contents 5 0 R /Resources 7 0 R >>",
                         "<< /Length 6 0 R >>\nstream\nBT ET\nendstream", "5 0 R",
                         "<< /Font 7 0 R /XObject 7 0 R >>"});
}

// An array nested 200 000 deep, as the page's media box.
std::string pdf_with_deep_nesting() {
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  return pdf_of_objects({"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox " + deep + " >>"});
}

// A page whose content stream says it is 1 GB long and deflated, with a few bytes after it.
std::string pdf_claiming_a_huge_stream() {
  return pdf_of_objects({"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                         "<< /Length 1000000000 /Filter /FlateDecode >>\nstream\nx\x9c\x03\0\0\0\0"
                         "\x01\nendstream"});
}

const std::string kContentHead =
    R"(<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:text><text:p>)";

// 300 MiB of text deflated to a few hundred KiB, with its true size in the headers.
std::string zip_bomb() {
  return zip_of({{.name = "content.xml",
                  .text = kContentHead,
                  .fill = 'A',
                  .fill_count = std::uint64_t{300} << 20,
                  .tail = "</text:p></office:text></office:body></office:document-content>"}});
}

// The same bomb, its headers saying that it unpacks to 1 KiB.
std::string lying_zip_bomb() {
  return zip_of({{.name = "content.xml",
                  .text = kContentHead,
                  .fill = 'A',
                  .fill_count = std::uint64_t{300} << 20,
                  .tail = "</text:p></office:text></office:body></office:document-content>",
                  .declared_size = 1024}});
}

// The billion laughs: entities of ten entities each, nine levels deep.
std::string entity_expansion_bomb() {
  std::string dtd = "<!DOCTYPE d [<!ENTITY l0 \"ha\">";
  for (int level = 1; level <= 9; ++level) {
    dtd += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) {
      dtd += "&l" + std::to_string(level - 1) + ";";
    }
    dtd += "\">";
  }
  dtd += "]>";
  return zip_of({{.name = "word/document.xml",
                  .text = "<?xml version=\"1.0\"?>" + dtd +
                          "<w:document xmlns:w=\"w\"><w:p><w:r><w:t>&l9;</w:t></w:r></w:p>"
                          "</w:document>"}});
}

std::string mail_with_broken_base64() {
  return "Subject: Kaputt\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n"
         "R3L DvMOf ZSBh!!dXMg*S8O2bG4=\r\n=====\r\nA";
}

// Multiparts nested 50 000 deep, each with its own boundary, and text at the bottom.
std::string mail_nested_deeply() {
  std::string mail = "Subject: Tief\r\n";
  for (int level = 0; level < 50'000; ++level) {
    mail += "Content-Type: multipart/mixed; boundary=b" + std::to_string(level) + "\r\n\r\n--b" +
            std::to_string(level) + "\r\n";
  }
  return mail + "Content-Type: text/plain\r\n\r\nganz unten\r\n";
}

struct Hostile {
  std::string name;
  std::string file;
  std::function<std::string()> bytes;
  // The outcomes allowed: failures, and "text" for partial or whole text.
  std::set<std::string> outcomes;
  // Text the outcome must contain, when it is text.
  std::string text = {};

  void PrintTo(const Hostile& each, std::ostream* out) { *out << each.name; }
};

class HostileDocuments : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileDocuments, EndWithinTheDeadline) {
  const Hostile& hostile = GetParam();
  TempDir dir;
  write_test_file(dir / hostile.file, hostile.bytes());
  const auto start = std::chrono::steady_clock::now();
  const auto result = extract_text(kExtractor, dir / hostile.file, krt::testing::test_options());
  const auto elapsed = std::chrono::steady_clock::now() - start;

  const std::string outcome = result ? "text" : std::string(failure_name(result.error()));
  EXPECT_TRUE(hostile.outcomes.contains(outcome)) << "outcome " << outcome;
  EXPECT_LT(elapsed, krt::testing::kTestDeadline);
  if (result) {
    EXPECT_NE(result->find(hostile.text), std::string::npos) << *result;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, HostileDocuments,
    ::testing::Values(
        // Poppler rebuilds the cross-reference table of a cut file from what is left.
        Hostile{"TruncatedPdf", "cut.pdf", truncated_pdf, {"text", "damaged"}, "Seite 1"},
        Hostile{"PdfReferenceLoops", "loops.pdf", pdf_with_reference_loops, {"text", "damaged"}},
        Hostile{"PdfDeepNesting", "deep.pdf", pdf_with_deep_nesting, {"text", "damaged"}},
        Hostile{"PdfClaimingAGigabyteStream",
                "claim.pdf",
                pdf_claiming_a_huge_stream,
                {"text", "damaged"}},
        Hostile{"ZipBomb", "bomb.odt", zip_bomb, {"too_large"}},
        Hostile{"ZipBombWithLyingHeaders", "liar.odt", lying_zip_bomb, {"damaged"}},
        Hostile{"EntityExpansionBomb", "laughs.docx", entity_expansion_bomb, {"damaged"}},
        Hostile{"MailWithBrokenBase64",
                "broken.eml",
                mail_with_broken_base64,
                {"text"},
                "Subject: Kaputt\n\nGr\xC3\xBC\xC3\x9F"
                "e aus K\xC3\xB6ln"},
        Hostile{"MailNestedDeeply", "deep.eml", mail_nested_deeply, {"text"}, "Subject: Tief\n"},
        Hostile{"BinaryNamedTxt",
                "random.txt",
                [] {
                  std::string bytes;
                  std::uint32_t state = 1;
                  for (int i = 0; i < 100'000; ++i) {
                    state = state * 1664525 + 1013904223;
                    bytes.push_back(static_cast<char>(state >> 24));
                  }
                  return bytes;
                },
                {"damaged"}}),
    [](const auto& each) { return each.param.name; });

}  // namespace
}  // namespace krt::text_extraction
