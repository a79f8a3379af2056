// Documents of every supported type, and hostile ones, read by the real krt-extract-text
// through extract_text.

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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
using ::testing::HasSubstr;
using ::testing::Not;

using Result = std::expected<std::string, ExtractFailure>;

// GoogleTest makes a new fixture object for each test, so every test starts with an empty
// directory of its own and file names cannot clash between tests.
class Documents : public ::testing::Test {
 protected:
  // The name matters as much as the bytes, since the extractor tells the type of a document by its
  // extension. Writing the same name again, as a loop might, is followed by a fresh extraction.
  Result extract(const std::string& name, const std::string& bytes) {
    write_test_file(m_dir / name, bytes);
    return extract_file(m_dir / name);
  }

  Result extract_file(const std::filesystem::path& path) {
    const auto start = std::chrono::steady_clock::now();
    Result result = extract_text(kExtractor, path, krt::testing::test_options());
    m_elapsed = std::chrono::steady_clock::now() - start;
    return result;
  }

  // The text, or a failure naming the extractor's failure.
  static std::string text_of(const Result& result) {
    // ADD_FAILURE marks the test as failed but lets it go on. The empty text returned then usually
    // fails the caller's comparison as well, with the failure's name already in the log.
    if (!result) {
      ADD_FAILURE() << "extraction failed: " << failure_name(result.error());
      return {};
    }
    return *result;
  }

  TempDir m_dir;
  std::chrono::steady_clock::duration m_elapsed{};
};

// -- documents as they come ----------------------------------------------------------------

TEST_F(Documents, PlainTextKeepsUmlautsAndDropsTheByteOrderMark) {
  // The first three bytes, EF BB BF, are the byte order mark and must not reach the text. The
  // literals are split because a hex escape takes in all hex digits that follow: "\x9F" directly
  // before "e" would be read as one longer escape.
  EXPECT_EQ(text_of(extract("brief.txt",
                            "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
                            "e aus M\xC3\xBCnchen\n"
                            "\xC3\x84rger \xC3\xB6"
                            "de \xC3\x9C"
                            "bel\n")),
            "Gr\xC3\xBC\xC3\x9F"
            "e aus M\xC3\xBCnchen\n\xC3\x84rger \xC3\xB6"
            "de \xC3\x9C"
            "bel\n");
}

TEST_F(Documents, PlainTextTypesAreKnownByTheirNameInAnyCase) {
  for (const std::string name :
       {"notes.md", "table.CSV", "list.tsv", "README.markdown", "plain.text"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(text_of(extract(name, "a;b\n1;2\n")), "a;b\n1;2\n");
  }
}

TEST_F(Documents, InvalidUtf8BytesBecomeReplacementCharacters) {
  // F6 is "ö" in Latin-1 but starts no valid UTF-8 character. C3 opens a two-byte character, yet a
  // newline follows. Each of the two becomes U+FFFD (EF BF BD), and the newline after C3 must
  // survive.
  EXPECT_EQ(text_of(extract("latin1.txt", "K\xF6ln \xC3\n")), "K\xEF\xBF\xBDln \xEF\xBF\xBD\n");
}

TEST_F(Documents, Utf16WithItsByteOrderMarkIsDecoded) {
  // "Öl €" in UTF-16LE and UTF-16BE; the euro sign is outside Latin-1.
  EXPECT_EQ(text_of(extract("le.txt", std::string("\xFF\xFE\xD6\x00l\x00 \x00\xAC\x20", 10))),
            "\xC3\x96l \xE2\x82\xAC");
  // The length 10 is given because the literal holds zero bytes, at which a string made from a
  // plain pointer would end. It covers the two bytes of the mark and four characters of two bytes
  // each.
  EXPECT_EQ(text_of(extract("be.txt", std::string("\xFE\xFF\x00\xD6\x00l\x00 \x20\xAC", 10))),
            "\xC3\x96l \xE2\x82\xAC");
}

TEST_F(Documents, ALongTextArrivesWhole) {
  // Longer than the extractor's pieces and the pipe's buffer, with characters across pieces.
  std::string text;
  // Each line ends with the offset at which it starts: the first is "Straße € 0" with 14 bytes,
  // newline included, so the second ends in 14. A lost, repeated or swapped piece therefore
  // changes the text, and the growing numbers shift the characters of several bytes against the
  // borders of the pieces.
  while (text.size() < 3 * 65536) {
    text +=
        "Stra\xC3\x9F"
        "e \xE2\x82\xAC " +
        std::to_string(text.size()) + "\n";
  }
  EXPECT_EQ(text_of(extract("long.txt", text)), text);
}

TEST_F(Documents, PdfPagesComeInOrderEachEndingWithAFormFeed) {
  const Result result =
      extract("report.pdf", pdf_of_pages({{"Erste Seite",
                                           "Gr\xC3\xBC\xC3\x9F"
                                           "e aus K\xC3\xB6ln"},
                                          {"Zweite Seite"},
                                          {"Dritte Seite", "\xC3\x84nderungen am Ende"}}));
  const std::string text = text_of(result);
  // Three pages give three form feeds. This must be an ASSERT, since the searches and substrings
  // below rely on finding them.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\f'), 3) << text;
  // Despite their names, these are the positions of the form feeds that end pages one and two. The
  // substring for the second page thus begins with the first page's form feed, which does no harm
  // to HasSubstr.
  const std::size_t second = text.find('\f');
  const std::size_t third = text.find('\f', second + 1);
  EXPECT_THAT(text.substr(0, second), HasSubstr("Erste Seite"));
  EXPECT_THAT(text.substr(0, second), HasSubstr("Gr\xC3\xBC\xC3\x9F"
                                                "e aus K\xC3\xB6ln"));
  EXPECT_THAT(text.substr(second, third - second), HasSubstr("Zweite Seite"));
  EXPECT_THAT(text.substr(third), HasSubstr("\xC3\x84nderungen am Ende"));
  EXPECT_TRUE(text.ends_with('\f'));
}

TEST_F(Documents, PdfDrawnByCairoWithEmbeddedFontsGivesItsText) {
  const std::filesystem::path path = m_dir / "drawn.pdf";
  krt::testing::write_cairo_pdf(path, {{"Quartalsbericht", "Umsatz stieg um 12 %"},
                                       {"Ausblick: \xC3\xBC"
                                        "ber 20 L\xC3\xA4nder"}});
  const std::string text = text_of(extract_file(path));
  const std::size_t page_end = text.find('\f');
  // Without a form feed, substr(page_end) below would throw std::out_of_range instead of reporting
  // a plain failure.
  ASSERT_NE(page_end, std::string::npos) << text;
  EXPECT_THAT(text.substr(0, page_end), HasSubstr("Quartalsbericht"));
  EXPECT_THAT(text.substr(0, page_end), HasSubstr("Umsatz stieg um 12 %"));
  EXPECT_THAT(text.substr(page_end), HasSubstr("Ausblick: \xC3\xBC"
                                               "ber 20 L\xC3\xA4nder"));
}

TEST_F(Documents, MailWithQuotedPrintableGivesSubjectSenderAndBody) {
  // The subject mixes both encodings of header words: Q with ISO-8859-1, where =FC is "ü", and B,
  // which is base64, with UTF-8. It is also folded: a line that starts with a blank continues the
  // header before it. In the body, "=" at the end of a line is a soft break, so "wer=" and "den"
  // must join to "werden".
  const std::string mail =
      "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.org>\r\n"
      "To: team@example.org\r\n"
      "Subject: =?ISO-8859-1?Q?Pr=FCfung?= der\r\n"
      " =?UTF-8?B?w5xiZXJzaWNodA==?=\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "Gr=C3=BC=C3=9Fe aus K=C3=B6ln, die Zeile ist so lang, dass sie umbrochen wer=\r\n"
      "den muss.\r\n";
  // Subject comes before From although the mail has them the other way round, and To is left out.
  // A blank line parts the headers from the body, whose CRLF line ends become plain newlines.
  EXPECT_EQ(text_of(extract("mail.eml", mail)),
            "Subject: Pr\xC3\xBC"
            "fung der \xC3\x9C"
            "bersicht\n"
            "From: J\xC3\xBCrgen M\xC3\xBCller <jm@example.org>\n\n"
            "Gr\xC3\xBC\xC3\x9F"
            "e aus K\xC3\xB6ln, die Zeile ist so lang, dass sie umbrochen "
            "werden muss.\n");
}

// An OpenDocument text, with the markup Writer uses for spaces, tabs and tables.
std::string open_document_text() {
  // The mimetype entry comes first and is stored without compression, as the OpenDocument format
  // asks. The tracked deletion "gelöscht" stands inside the text body, so an extractor that merely
  // collected all paragraphs would wrongly give it.
  return zip_of(
      {{.name = "mimetype", .text = "application/vnd.oasis.opendocument.text", .deflate = false},
       {.name = "content.xml", .text = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
    xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
    xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0">
<office:body><office:text>
<text:tracked-changes><text:changed-region><text:deletion><text:p>gelöscht</text:p>
</text:deletion></text:changed-region></text:tracked-changes>
<text:h text:outline-level="1">Überschrift</text:h>
<text:p>Erster<text:s text:c="3"/>Absatz<text:tab/>mit Tab</text:p>
<text:p>Zeile<text:line-break/>zwei</text:p>
<table:table><table:table-row><table:table-cell><text:p>A1</text:p></table:table-cell>
<table:table-cell><text:p>B1</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell><text:p>A2</text:p></table:table-cell></table:table-row>
</table:table>
</office:text></office:body></office:document-content>)"}});
}

TEST_F(Documents, OpenDocumentTextGivesParagraphsAndTableRows) {
  // The text:s element with a count of 3 becomes three blanks, text:tab a tab and text:line-break
  // a newline. Cells of a row are joined by tabs and rows by newlines, with no newline after the
  // last.
  EXPECT_EQ(text_of(extract("letter.odt", open_document_text())),
            "\xC3\x9C"
            "berschrift\nErster   Absatz\tmit Tab\nZeile\nzwei\nA1\tB1\nA2");
}

TEST_F(Documents, WordDocumentGivesRunsButNotDeletedTextOrTabStops) {
  // The element w:tab has two meanings: within w:tabs it defines a tab stop and gives no text,
  // within a run it is a tab character. The two runs of the first paragraph must join without a
  // gap or a loss, the blank before "Frau" coming from the second run. The deleted "alt" must not
  // appear.
  const std::string document =
      zip_of({{.name = "word/document.xml", .text = R"(<?xml version="1.0"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>
<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>
<w:r><w:t>Sehr geehrte</w:t></w:r><w:r><w:t xml:space="preserve"> Frau Öztürk,</w:t></w:r></w:p>
<w:p><w:r><w:t>Betrag:</w:t><w:tab/><w:t>12 €</w:t><w:br/><w:t>fällig</w:t></w:r>
<w:del><w:r><w:delText>alt</w:delText></w:r></w:del></w:p>
<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Zelle 1</w:t></w:r></w:p></w:tc>
<w:tc><w:p><w:r><w:t>Zelle 2</w:t></w:r></w:p></w:tc></w:tr></w:tbl>
</w:body></w:document>)"}});
  EXPECT_EQ(text_of(extract("brief.docx", document)),
            "Sehr geehrte Frau \xC3\x96zt\xC3\xBCrk,\nBetrag:\t12 \xE2\x82\xAC\nf\xC3\xA4llig\n"
            "Zelle 1\tZelle 2");
}

TEST_F(Documents, WordDocumentGivesItsNotesHeadersAndFootersAfterTheBody) {
  // Wraps the content in the named root element, so that body, notes, headers and footers differ
  // just in that name and in what they hold.
  const auto part = [](const std::string& root, const std::string& content) {
    return R"(<?xml version="1.0"?><w:)" + root +
           R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)" + content +
           "</w:" + root + ">";
  };
  const auto paragraph = [](const std::string& text) {
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  };
  // The entries stand in the archive in nearly the reverse of the expected order, with header2
  // before header1, so the order of the text cannot come from the archive. The separator footnote
  // has no text and must not leave an empty line. The paragraph in styles.xml shows that parts
  // without document text are passed over.
  const std::string document = zip_of({
      {.name = "word/footer1.xml", .text = part("ftr", paragraph("Seite"))},
      {.name = "word/header2.xml", .text = part("hdr", paragraph("Entwurf"))},
      {.name = "word/header1.xml", .text = part("hdr", paragraph("Vertraulich"))},
      {.name = "word/endnotes.xml",
       .text = part("endnotes", "<w:endnote w:id=\"1\">" + paragraph("Quelle") + "</w:endnote>")},
      {.name = "word/footnotes.xml",
       .text = part("footnotes",
                    "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/>"
                    "</w:r></w:p></w:footnote><w:footnote w:id=\"1\">" +
                        paragraph("Siehe Anlage") + "</w:footnote>")},
      {.name = "word/document.xml",
       .text = part("document", "<w:body>" + paragraph("Text") + "</w:body>")},
      {.name = "word/styles.xml", .text = part("styles", paragraph("kein Text"))},
  });
  // The order is body, footnotes, endnotes, headers by number, then footers.
  EXPECT_EQ(text_of(extract("brief.docx", document)),
            "Text\nSiehe Anlage\nQuelle\nVertraulich\nEntwurf\nSeite");
  // Without its body it is no Word document, whatever else it holds.
  EXPECT_EQ(
      extract("rest.docx", zip_of({{.name = "word/footnotes.xml", .text = part("footnotes", "")}})),
      std::unexpected(ExtractFailure::damaged));
}

TEST_F(Documents, SpreadsheetGivesSheetsInTheirNumbersOrder) {
  const std::string sheet_head =
      R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  // sheet10 comes before sheet2 both in the archive and in alphabetical order, so just a
  // comparison by number puts sheet2 first. A cell of type "s" holds an index into the shared
  // strings: 0 is "Menge", 1 is "Größe" joined from two runs, 2 is "東京" without its phonetic
  // reading. D2 points to string 99, though there are just three.
  const std::string workbook = zip_of(
      {{.name = "xl/sharedStrings.xml",
        .text =
            R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<si><t>Menge</t></si><si><r><t>Gr</t></r><r><t>öße</t></r></si>
<si><t>東京</t><rPh sb="0" eb="2"><t>トウキョウ</t></rPh></si></sst>)"},
       {.name = "xl/worksheets/sheet10.xml",
        .text = sheet_head +
                R"(<row r="1"><c r="A1" t="s"><v>2</v></c></row></sheetData></worksheet>)"},
       {.name = "xl/worksheets/sheet2.xml",
        .text = sheet_head +
                R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>
<row r="2"><c r="A2"><v>42</v></c><c r="B2" t="inlineStr"><is><t>groß</t></is></c>
<c r="C2"><f>A2*2</f><v>84</v></c><c r="D2" t="s"><v>99</v></c></row></sheetData></worksheet>)"}});
  // Row 2 gives 42, the inline string and 84, which is the stored value of C2 and not its formula.
  // The bad index in D2 adds no text and does not make the extraction fail. Each sheet ends with a
  // form feed, the last one too.
  EXPECT_EQ(text_of(extract("zahlen.xlsx", workbook)),
            "Menge\tGr\xC3\xB6\xC3\x9F"
            "e\n42\tgro\xC3\x9F\t84\f"
            "\xE6\x9D\xB1\xE4\xBA\xAC\f");
}

TEST_F(Documents, PresentationGivesSlidesInTheirNumbersOrderThenTheNotes) {
  // The smallest slide around the given paragraphs; the notes below have the same inner structure
  // under another root element.
  const auto slide = [](const std::string& paragraphs) {
    return R"(<?xml version="1.0"?><p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody>)" +
           paragraphs + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
  };
  const auto notes = [](const std::string& paragraphs) {
    return R"(<?xml version="1.0"?><p:notes xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody>)" +
           paragraphs + "</p:txBody></p:sp></p:spTree></p:cSld></p:notes>";
  };
  // Slides and notes both stand in the archive with number 2 first, so their order in the text
  // must come from the numbers in their names.
  const std::string deck = zip_of(
      {{.name = "ppt/slides/slide2.xml", .text = slide("<a:p><a:r><a:t>Danke</a:t></a:r></a:p>")},
       {.name = "ppt/slides/slide1.xml",
        .text = slide("<a:p><a:r><a:t>Pläne</a:t></a:r></a:p><a:p><a:r><a:t>für</a:t></a:r>"
                      "<a:br/><a:r><a:t>2027</a:t></a:r></a:p>")},
       {.name = "ppt/notesSlides/notesSlide2.xml",
        .text = notes("<a:p><a:r><a:t>Schluss</a:t></a:r></a:p>")},
       {.name = "ppt/notesSlides/notesSlide1.xml",
        .text = notes("<a:p><a:r><a:t>Notiz</a:t></a:r></a:p>")}});
  // The speaker's notes come after the slides.
  EXPECT_EQ(text_of(extract("vortrag.pptx", deck)),
            "Pl\xC3\xA4ne\nf\xC3\xBCr\n2027\fDanke\fNotiz\nSchluss");
  // Notes alone are no presentation.
  EXPECT_EQ(
      extract("notizen.pptx", zip_of({{.name = "ppt/notesSlides/notesSlide1.xml",
                                       .text = notes("<a:p><a:r><a:t>Notiz</a:t></a:r></a:p>")}})),
      std::unexpected(ExtractFailure::damaged));
}

// -- what the extractor refuses --------------------------------------------------------

struct Refusal {
  // Becomes the last part of the test's name, so it must be unique and consist of letters, digits
  // and underscores, as GoogleTest demands.
  std::string name;
  // The name the bytes are written under; its extension, or the lack of one, is part of the case.
  std::string file;
  std::string bytes;
  ExtractFailure failure;
};

// GoogleTest finds this overload through the namespace of Refusal. Without it, a failing case
// would be shown as a dump of the object's raw bytes.
void PrintTo(const Refusal& each, std::ostream* out) {
  *out << each.name;
}

// Documents already derives from ::testing::Test, so just the parameter interface is added here;
// TestWithParam would bring in a second Test base.
class Refused : public Documents, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, WithItsFailure) {
  const Refusal& refusal = GetParam();
  // Comparing with std::unexpected also fails when the extractor returns a text, so a refusal that
  // turns into a success is noticed.
  EXPECT_EQ(extract(refusal.file, refusal.bytes), std::unexpected(refusal.failure));
}

// The cases part three kinds of refusal: a name that tells no supported type, content that does
// not match its name, and content that is locked. ZipWithoutContent is a readable archive that
// merely lacks content.xml, and counts as damaged. EncryptedZipEntry sets bit 0 of the entry's
// flags, ZIP's mark for encryption. BinaryNamedTxt gives its length of 10 because it ends in zero
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Documents, Refused,
    ::testing::Values(
        Refusal{"UnknownExtension", "image.png", "\x89PNG\r\n", ExtractFailure::unknown_type},
        Refusal{"NoExtension", "README", "text", ExtractFailure::unknown_type},
        Refusal{"BinaryNamedTxt", "program.txt",
                std::string("\x7f"
                            "ELF\x02\x01\x01\0\0\0",
                            10),
                ExtractFailure::damaged},
        Refusal{"TextNamedPdf", "notes.pdf", "no PDF at all\n", ExtractFailure::damaged},
        Refusal{"TextNamedDocx", "notes.docx", "no zip at all\n", ExtractFailure::damaged},
        Refusal{"ZipWithoutContent", "empty.odt",
                zip_of({{.name = "mimetype", .text = "application/vnd.oasis.opendocument.text"}}),
                ExtractFailure::damaged},
        Refusal{"EncryptedZipEntry", "secret.docx",
                zip_of({{.name = "word/document.xml", .text = "<w:document/>", .flags = 1}}),
                ExtractFailure::encrypted},
        Refusal{"EncryptedPdf", "locked.pdf",
                pdf_of_objects(
                    {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                     "<< /Filter /Standard /V 1 /R 2 /O (0123456789abcdef0123456789abcdef) "
                     "/U (0123456789abcdef0123456789abcdef) /P -4 >>"},
                    "/Encrypt 3 0 R /ID [<00112233445566778899aabbccddeeff> "
                    "<00112233445566778899aabbccddeeff>]"),
                ExtractFailure::encrypted}),
    [](const auto& each) { return each.param.name; });

TEST_F(Documents, AMissingFileIsUnreadable) {
  // The extension is a supported one, so the failure must come from the file and not from its
  // type.
  EXPECT_EQ(extract_file(m_dir / "missing.pdf"), std::unexpected(ExtractFailure::unreadable));
}

TEST_F(Documents, ADirectoryIsUnreadable) {
  // On Linux a directory can be opened for reading without an error, so a successful open alone
  // does not prove that there is a document to read.
  std::filesystem::create_directory(m_dir / "folder.txt");
  EXPECT_EQ(extract_file(m_dir / "folder.txt"), std::unexpected(ExtractFailure::unreadable));
}

TEST_F(Documents, AFifoIsUnreadableWithoutWaitingForAWriter) {
  // A plain open of a FIFO for reading blocks until some process opens it for writing. None does
  // here, so an extractor that opened it that way would hang.
  ASSERT_EQ(::mkfifo((m_dir / "pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(extract_file(m_dir / "pipe.txt"), std::unexpected(ExtractFailure::unreadable));
}

TEST_F(Documents, AFileWithoutReadPermissionIsUnreadable) {
  // Permission bits do not stop root, so as root the extraction would succeed and the test would
  // fail for no good reason.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads every file";
  }
  write_test_file(m_dir / "private.txt", "secret");
  ::chmod((m_dir / "private.txt").c_str(), 0);
  EXPECT_EQ(extract_file(m_dir / "private.txt"), std::unexpected(ExtractFailure::unreadable));
}

// The shelf takes a document's access time for the moment it was last opened: reading it for
// the index must not move that time.
TEST_F(Documents, ReadingADocumentLeavesItsAccessTimeAsItWas) {
  // An access time before the last change: a plain read on a relatime mount moves it.
  const auto set_old_access_time = [](const std::filesystem::path& file) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Sets the access time to 86400 seconds, one day, before the last change. UTIME_OMIT leaves
    // the modification time alone, which the access time has to stay behind.
    const timespec times[2] = {{info.st_mtim.tv_sec - 86400, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  const auto access_time = [](const std::filesystem::path& file) {
    struct stat info {};
    // EXPECT and not ASSERT, since ASSERT returns without a value and so cannot stand in a lambda
    // that returns one.
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    // Nanoseconds are compared as well, so that a change within the same second is seen.
    return std::pair(info.st_atim.tv_sec, info.st_atim.tv_nsec);
  };

  // The control file shows whether a plain read moves the access time here at all. On a mount with
  // noatime it does not, and the real check below would pass without proving anything.
  write_test_file(m_dir / "control.txt", "read plainly");
  set_old_access_time(m_dir / "control.txt");
  const auto control_before = access_time(m_dir / "control.txt");
  // Asking for one character is enough to make the stream read from the file, and the temporary
  // stream is closed at the end of the statement.
  std::ifstream(m_dir / "control.txt").get();
  if (access_time(m_dir / "control.txt") == control_before) {
    GTEST_SKIP() << "this file system does not record reads";
  }

  const std::string pdf = pdf_of_pages({{"Quarterly report"}});
  write_test_file(m_dir / "report.pdf", pdf);
  set_old_access_time(m_dir / "report.pdf");
  // Taken after the time was set back and before the extraction, so that nothing but the
  // extractor's reading lies between the two values.
  const auto before = access_time(m_dir / "report.pdf");
  // Finding the text proves that the document was really read; an extraction that failed early
  // would leave the access time unchanged too.
  EXPECT_THAT(text_of(extract_file(m_dir / "report.pdf")), HasSubstr("Quarterly report"));
  EXPECT_EQ(access_time(m_dir / "report.pdf"), before);
}

TEST_F(Documents, AFileLargerThanTheExtractorReadsIsTooLarge) {
  // A sparse file: its size costs no disk.
  write_test_file(m_dir / "huge.txt", "");
  // One byte over the limit, the smallest size that must be refused.
  std::filesystem::resize_file(m_dir / "huge.txt", kMaxDocumentBytes + 1);
  EXPECT_EQ(extract_file(m_dir / "huge.txt"), std::unexpected(ExtractFailure::too_large));
}

}  // namespace
}  // namespace krt::text_extraction
