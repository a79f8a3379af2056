/*
 * Builds PDF and zip files in memory, and draws PDF files with cairo, as input for the extractor's
 * tests. The PDF path goes from lines of text to numbered objects to a file whose cross-reference
 * table is computed from the bytes written so far. The zip path packs each entry first, because
 * its header needs the checksum and packed size, then writes the entries and, after them, the
 * directory that points back at them.
 */
#include "text_extraction/fixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <zlib.h>

#include <stdexcept>

namespace krt::testing {
namespace {

// UTF-8 of Latin-1 letters as Latin-1 bytes, which WinAnsiEncoding shares; PDF string
// delimiters escaped.
std::string pdf_string(std::string_view utf8) {
  std::string out = "(";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    // The lead bytes C2 and C3 cover U+0080 to U+00FF: "ä" is C3 A4, and (3 << 6) | 0x24 gives E4.
    // The ++i consumes the second byte. Other bytes are copied unchanged, so letters outside
    // Latin-1 are not converted.
    if ((byte == 0xC2 || byte == 0xC3) && i + 1 < utf8.size()) {
      byte = static_cast<unsigned char>(((byte & 0x03) << 6) |
                                        (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
    if (byte == '(' || byte == ')' || byte == '\\') {
      out.push_back('\\');
    }
    out.push_back(static_cast<char>(byte));
  }
  out.push_back(')');
  return out;
}

// Little-endian, as zip wants it. Bits above the lowest 16 are dropped.
void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// `crc` and `size` describe the unpacked content, while `data` holds the bytes as stored in the
// file.
struct Packed {
  std::string data;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// The content passes through in pieces of at most 1 MiB for the fill, so an entry that unpacks to
// hundreds of MiB never lies in memory unpacked when it is deflated.
Packed pack(const ZipEntry& entry) {
  Packed packed;
  packed.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  z_stream stream{};
  // The negative window size asks zlib for raw deflate without a header or checksum of its own,
  // which is the form zip entries hold.
  if (entry.deflate && deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  const std::string fill_chunk(1 << 20, entry.fill);
  const auto feed = [&](std::string_view piece, bool last) {
    packed.crc = static_cast<std::uint32_t>(crc32(
        packed.crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size())));
    packed.size += piece.size();
    if (!entry.deflate) {
      packed.data.append(piece);
      return;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(piece.size());
    std::string buffer(1 << 16, '\0');
    int status = Z_OK;
    // A full output buffer may mean that more is waiting, so deflate is called again. For the last
    // piece the loop goes on until zlib reports the end of the stream.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      packed.data.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (last && status != Z_STREAM_END));
  };
  feed(entry.text, false);
  for (std::uint64_t left = entry.fill_count; left > 0;) {
    const std::uint64_t now = std::min<std::uint64_t>(left, fill_chunk.size());
    feed(std::string_view(fill_chunk).substr(0, now), false);
    left -= now;
  }
  // Must be called even when the tail is empty, since only `last` makes zlib finish the stream.
  feed(entry.tail, true);
  if (entry.deflate) {
    deflateEnd(&stream);
  }
  return packed;
}

}  // namespace

std::string pdf_of_objects(const std::vector<std::string>& objects, std::string_view trailer) {
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the position of its "N 0 obj". The header is
    // 15 bytes long, so object 1 starts at 15.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    // Each entry of the table must be exactly 20 bytes, with the offset padded to ten digits: 15
    // becomes "0000000015". The blank before the line end is part of that length.
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " +
         std::string(trailer) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string pdf_of_pages(const std::vector<std::vector<std::string>>& pages) {
  // 1 catalog, 2 page tree, 3 font, then a page and its content for each page.
  std::vector<std::string> objects(3);
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // pages[0] becomes object 4 with its content in 5, pages[1] becomes 6 and 7. The two push_back
    // calls below must keep this order, because the references are computed and not looked up.
    const std::size_t page = 4 + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    std::string content = "BT /F1 12 Tf 72 720 Td 14 TL\n";
    for (const std::string& line : pages[i]) {
      content += pdf_string(line) + " Tj T*\n";
    }
    content += "ET";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
        "<< /F1 3 0 R >> >> /Contents " +
        std::to_string(page + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  // The first three slots are filled last, as the page tree needs the complete list of kids.
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  return pdf_of_objects(objects);
}

void write_cairo_pdf(const std::filesystem::path& path,
                     const std::vector<std::vector<std::string>>& pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 14);
  for (const auto& page : pages) {
    double y = 72;
    for (const std::string& line : page) {
      cairo_move_to(cr, 72, y);
      cairo_show_text(cr, line.c_str());
      y += 24;
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes the rest of the file, so the status is read after it, to include write
  // errors, and before the surface is destroyed. The throw waits until everything is released.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  // Cairo and fontconfig keep the fonts they looked up for the process's life; LeakSanitizer
  // would count them.
  cairo_debug_reset_static_data();
  FcFini();
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("cairo: ") + cairo_status_to_string(status));
  }
}

std::string zip_of(const std::vector<ZipEntry>& entries) {
  std::string zip;
  std::string directory;
  for (const ZipEntry& entry : entries) {
    const Packed packed = pack(entry);
    // A declared size changes only this header field. The data and the checksum stay true, so the
    // entry contradicts itself.
    const auto size = entry.declared_size.value_or(static_cast<std::uint32_t>(packed.size));
    const auto offset = static_cast<std::uint32_t>(zip.size());
    // These 26 bytes are the same in an entry's local header and its directory record. Sharing
    // them keeps the two in agreement.
    const auto write_common = [&](std::string& out) {
      put16(out, 20);  // version needed: 2.0
      put16(out, entry.flags);
      put16(out, entry.deflate ? 8 : 0);
      put16(out, 0);     // time
      put16(out, 0x21);  // date: 1980-01-01
      put32(out, packed.crc);
      put32(out, static_cast<std::uint32_t>(packed.data.size()));
      put32(out, size);
      put16(out, static_cast<std::uint32_t>(entry.name.size()));
      put16(out, 0);  // extra field
    };
    // The signatures come out as "PK" and two more bytes: 50 4B 03 04 here.
    put32(zip, 0x04034b50);
    write_common(zip);
    zip += entry.name;
    zip += packed.data;

    put32(directory, 0x02014b50);
    put16(directory, 20);  // made by
    write_common(directory);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += entry.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(zip.size());
  zip += directory;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  // The count appears twice: entries on this disk and entries in total, equal for a file in one
  // piece.
  put16(zip, static_cast<std::uint32_t>(entries.size()));
  put16(zip, static_cast<std::uint32_t>(entries.size()));
  put32(zip, static_cast<std::uint32_t>(directory.size()));
  put32(zip, directory_offset);
  put16(zip, 0);
  return zip;
}

}  // namespace krt::testing
