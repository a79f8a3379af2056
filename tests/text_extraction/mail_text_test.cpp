/*
 * Feeds raw mail messages to mail_text and compares the text left in a TextSink byte for byte. A
 * table of named messages covers header decoding, charsets, transfer encodings and the choice of
 * parts; two single tests cover the byte limit and the nesting limit. The tests go through one
 * helper that makes a new sink for each message, so no text carries over from one case to the
 * next.
 */
#include "text_extraction/mail_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "text_extraction/extractor_protocol.h"
#include "text_extraction/text_sink.h"

namespace krt::text_extraction {
namespace {

// max_bytes bounds the text that comes out, not the message that goes in.
std::string text_of(std::string_view message, std::size_t max_bytes = kMaxTextBytes) {
  TextSink sink(max_bytes);
  mail_text(message, sink);
  return sink.text();
}

struct MailCase {
  std::string name;
  std::string message;
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter;
// without it, the struct would be dumped as raw bytes.
void PrintTo(const MailCase& each, std::ostream* out) {
  *out << each.name;
}

class MailText : public ::testing::TestWithParam<MailCase> {};

TEST_P(MailText, GivesItsText) {
  EXPECT_EQ(text_of(GetParam().message), GetParam().text);
}

// The headers end with an empty line, so a message without a Subject gives a text that starts with
// a bare newline; parts are set apart by an empty line too. In Base64WithDamage, "SGFs*bG8g"
// without its star gives "Hallo ", "V2Vs!dA" gives "Welt", and the lone "Q" holds 6 bits, too few
// for a byte. Literals such as "Stra\xDF" "e" are split because the hex escape would otherwise
// take the e as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Mail, MailText,
    ::testing::Values(
        MailCase{"NoMimeAtAll", "Subject: Hallo\nFrom: a@example.org\n\nZeile 1\nZeile 2\n",
                 "Subject: Hallo\nFrom: a@example.org\n\nZeile 1\nZeile 2\n"},
        MailCase{"FoldedSubject", "Subject: ein langer\r\n  Betreff\r\n\r\nText",
                 "Subject: ein langer Betreff\n\nText"},
        MailCase{"Latin1BodyAndEncodedWords",
                 "Subject: =?iso-8859-1?q?Gr=FC=DFe?= =?utf-8?b?YXVz?= K\xC3\xB6ln\r\n"
                 "Content-Type: text/plain; charset=\"ISO-8859-1\"\r\n"
                 "Content-Transfer-Encoding: 8bit\r\n\r\n"
                 "Stra\xDF"
                 "e\r\n",
                 "Subject: Gr\xC3\xBC\xC3\x9F"
                 "eaus K\xC3\xB6ln\n\nStra\xC3\x9F"
                 "e\n"},
        MailCase{"Windows1252Euro",
                 "Content-Type: text/plain; charset=windows-1252\n"
                 "Content-Transfer-Encoding: quoted-printable\n\n"
                 "5 =80 f=FCr =3D =\nalles =XY\n",
                 "\n5 \xE2\x82\xAC f\xC3\xBCr = alles =XY\n"},
        MailCase{"UnknownCharsetIsReadAsUtf8",
                 "Content-Type: text/plain; charset=x-made-up\n\n\xC3\xA4 \xFF",
                 "\n\xC3\xA4 \xEF\xBF\xBD"},
        MailCase{"AlternativeTakesThePlainText",
                 "Subject: Wahl\nContent-Type: multipart/alternative; boundary=\"=_x\"\n\n"
                 "preamble\n--=_x\nContent-Type: text/html\n\n<p>HTML</p>\n"
                 "--=_x\nContent-Type: text/plain\n\nSchlicht\n--=_x\n"
                 "Content-Type: text/plain\n\nZweite Fassung\n--=_x--\nepilogue\n",
                 "Subject: Wahl\n\nSchlicht"},
        MailCase{"MixedSkipsAttachmentsAndOtherTypes",
                 "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nErster Teil\n--b\n"
                 "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0=\n"
                 "--b\nContent-Type: text/plain; name=a.txt\n"
                 "Content-Disposition: attachment; filename=a.txt\n\nAnhang\n"
                 "--b\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
                 "base64\n\nWndlaXRlciBUZWls\n--b--\n",
                 "\nErster Teil\n\nZweiter Teil"},
        MailCase{"AttachedMessageAddsItsHeaders",
                 "Subject: Weitergeleitet\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\n"
                 "Siehe unten\n--b\nContent-Type: message/rfc822\n\nSubject: Original\n"
                 "From: o@example.org\n\nUrsprung\n--b--\n",
                 "Subject: Weitergeleitet\n\nSiehe unten\n\nSubject: Original\n"
                 "From: o@example.org\n\nUrsprung"},
        MailCase{"MultipartWithoutBoundaryGivesNothing",
                 "Subject: Leer\nContent-Type: multipart/mixed\n\n--b\n\nText\n",
                 "Subject: Leer\n\n"},
        MailCase{"UnclosedMultipartGivesItsLastPart",
                 "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nEins\n--b\n\nZwei\n",
                 "\nEins\n\nZwei\n"},
        MailCase{"BrokenEncodedWordStaysAsItIs", "Subject: =?utf-8?x?abc?= und =?utf-8?q?a b?=\n\n",
                 "Subject: =?utf-8?x?abc?= und =?utf-8?q?a b?=\n\n"},
        MailCase{"Base64WithDamage",
                 "Content-Transfer-Encoding: base64\n\nSGFs*bG8g\nV2Vs!dA\n====\nQ",
                 "\nHallo Welt"}),
    [](const auto& each) { return each.param.name; });

TEST(Mail, TextStopsAtTheLimitWithAWholeCharacter) {
  // The first "ä" ends at byte 11 and the second would end at byte 13, so 11 bytes come out and
  // the twelfth stays unused.
  const std::string message = "Subject: \xC3\xA4\xC3\xA4\xC3\xA4\n\nText";
  // "Subject: " is 9 bytes; 12 bytes leave room for one "ä" and half of the next.
  EXPECT_EQ(text_of(message, 12), "Subject: \xC3\xA4");
}

TEST(Mail, PartsNestedTooDeepAreLeftOut) {
  std::string message;
  // Each level opens a multipart with its own boundary and leaves it unclosed. The text at the
  // bottom follows an empty header block; at 40 levels just the outermost message's empty line
  // remains.
  for (int level = 0; level < 40; ++level) {
    message += "Content-Type: multipart/mixed; boundary=b" + std::to_string(level) + "\n\n--b" +
               std::to_string(level) + "\n";
  }
  EXPECT_EQ(text_of(message + "\nganz unten\n"), "\n");
  // 16 levels are still read.
  std::string shallow;
  // 15 multiparts and the text part inside the last one make 16 levels.
  for (int level = 0; level < 15; ++level) {
    shallow += "Content-Type: multipart/mixed; boundary=b" + std::to_string(level) + "\n\n--b" +
               std::to_string(level) + "\n";
  }
  EXPECT_EQ(text_of(shallow + "\nganz unten\n"), "\nganz unten\n");
}

}  // namespace
}  // namespace krt::text_extraction
