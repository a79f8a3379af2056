#include "text_extraction/office_text.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace krt::text_extraction {
namespace {

// -- the zip, read through the open file ------------------------------------------------

// minizip's file functions over a file descriptor: reads at an offset of their own, so the
// zip is read from the file that was checked, never opened again by name.
struct ZipStream {
  int fd = -1;
  std::uint64_t offset = 0;
  bool failed = false;
};

voidpf open_stream(voidpf opaque, const void* /*name*/, int /*mode*/) {
  return opaque;
}

uLong read_stream(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size) {
  auto* zip = static_cast<ZipStream*>(stream);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(zip->fd, static_cast<char*>(buffer) + done, size - done,
                                static_cast<off_t>(zip->offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      zip->failed = got < 0;
      break;
    }
    done += static_cast<std::size_t>(got);
    zip->offset += static_cast<std::uint64_t>(got);
  }
  return static_cast<uLong>(done);
}

uLong write_stream(voidpf, voidpf, const void*, uLong) {
  return 0;
}

ZPOS64_T tell_stream(voidpf /*opaque*/, voidpf stream) {
  return static_cast<ZipStream*>(stream)->offset;
}

long seek_stream(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto* zip = static_cast<ZipStream*>(stream);
  std::uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
    base = zip->offset;
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    struct stat status {};
    if (::fstat(zip->fd, &status) != 0) {
      return -1;
    }
    base = static_cast<std::uint64_t>(status.st_size);
  } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
    return -1;
  }
  zip->offset = base + offset;
  return 0;
}

int close_stream(voidpf, voidpf) {
  return 0;
}

int stream_error(voidpf /*opaque*/, voidpf stream) {
  return static_cast<ZipStream*>(stream)->failed ? 1 : 0;
}

struct ZipCloser {
  void operator()(unzFile zip) const { unzClose(zip); }
};
using ZipHolder = std::unique_ptr<std::remove_pointer_t<unzFile>, ZipCloser>;

struct Entry {
  std::string name;
  unz64_file_pos position{};
  std::uint64_t number = 0;  // the N of sheet<N>.xml and slide<N>.xml
};

// The number in `name` between `prefix` and ".xml", nothing when `name` is not so made.
std::optional<std::uint64_t> numbered(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".xml")) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return number;
}

// -- the XML of one entry --------------------------------------------------------------

// What an entry's XML is turned into: the walker hears of each element's start and end and
// of each piece of text, and may ask for an element's content to be skipped.
class XmlWalker {
 public:
  virtual ~XmlWalker() = default;
  // Returns false to skip the element's content (and not hear of its end).
  virtual bool start(std::string_view name, xmlTextReaderPtr reader, bool empty) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view text) = 0;
};

// Feeds libxml2 from the current entry of the zip, counting what was unpacked against the
// budget.
struct EntryInput {
  unzFile zip = nullptr;
  std::uint64_t* budget = nullptr;
  bool over_budget = false;
  bool failed = false;
};

int read_entry(void* context, char* buffer, int length) {
  auto* input = static_cast<EntryInput*>(context);
  const int got = unzReadCurrentFile(input->zip, buffer, static_cast<unsigned>(length));
  if (got < 0) {
    input->failed = true;
    return -1;
  }
  const auto produced = static_cast<std::uint64_t>(got);
  if (produced > *input->budget) {
    input->over_budget = true;
    return -1;
  }
  *input->budget -= produced;
  return got;
}

int close_entry(void*) {
  return 0;
}

std::string_view view(const xmlChar* text) {
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text));
}

constexpr int kXmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                            XML_PARSE_NOCDATA | XML_PARSE_COMPACT;

ExitCode walk_entry(unzFile zip, const Entry& entry, std::uint64_t& budget, XmlWalker& walker,
                    const TextSink& sink) {
  unz64_file_pos position = entry.position;
  if (unzGoToFilePos64(zip, &position) != UNZ_OK) {
    return ExitCode::damaged;
  }
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return ExitCode::damaged;
  }
  if ((info.flag & 1U) != 0) {
    return ExitCode::encrypted;
  }
  if (info.uncompressed_size > budget) {
    return ExitCode::too_large;  // declared too large: not unpacked at all
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    return ExitCode::damaged;
  }
  EntryInput input{zip, &budget};
  xmlTextReaderPtr reader =
      xmlReaderForIO(read_entry, close_entry, &input, entry.name.c_str(), nullptr, kXmlOptions);
  if (reader == nullptr) {
    unzCloseCurrentFile(zip);
    return ExitCode::damaged;
  }
  ExitCode result = ExitCode::ok;
  int status = xmlTextReaderRead(reader);
  while (status == 1 && !sink.full()) {
    const int type = xmlTextReaderNodeType(reader);
    if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
      result = ExitCode::damaged;
      break;
    }
    if (type == XML_READER_TYPE_ELEMENT) {
      const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
      const std::string_view name = view(xmlTextReaderConstLocalName(reader));
      if (!walker.start(name, reader, empty) && !empty) {
        status = xmlTextReaderNext(reader);
        continue;
      }
      if (empty) {
        walker.end(name);
      }
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      walker.end(view(xmlTextReaderConstLocalName(reader)));
    } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
               type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
      walker.text(view(xmlTextReaderConstValue(reader)));
    }
    status = xmlTextReaderRead(reader);
  }
  xmlFreeTextReader(reader);
  const bool read_whole = status == 0;
  const int closed = unzCloseCurrentFile(zip);
  if (result != ExitCode::ok) {
    return result;
  }
  if (input.over_budget) {
    return ExitCode::too_large;
  }
  if (sink.full()) {
    return ExitCode::ok;
  }
  if (!read_whole || input.failed || closed != UNZ_OK) {
    return ExitCode::damaged;  // damaged XML, deflate data or checksum
  }
  return ExitCode::ok;
}

// -- what each format keeps -------------------------------------------------------------

// Separators wait until the next text, so that a run of empty paragraphs or cells leaves one
// separator, the strongest of them: a form feed over a line end over a tab over a space.
class SeparatedText {
 public:
  explicit SeparatedText(TextSink& sink) : m_sink(sink) {}

  void text(std::string_view text) {
    if (text.empty()) {
      return;
    }
    if (!m_pending.empty() && m_wrote) {
      m_sink.append(m_pending);
    }
    m_pending.clear();
    m_sink.append(text);
    m_wrote = true;
  }

  void separate(std::string_view separator) {
    if (rank(separator) > rank(m_pending)) {
      m_pending = separator;
    }
  }

  // A form feed ends a page even when no text comes after it.
  void end_page() {
    if (m_wrote) {
      m_sink.append("\f");
    }
    m_pending.clear();
    m_wrote = false;
  }

 private:
  static int rank(std::string_view separator) {
    if (separator.empty()) {
      return 0;
    }
    switch (separator.front()) {
      case ' ':
        return 1;
      case '\t':
        return 2;
      case '\n':
        return 3;
      default:
        return 4;
    }
  }

  TextSink& m_sink;
  std::string m_pending;
  bool m_wrote = false;
};

const xmlChar* const kTextNamespace =
    reinterpret_cast<const xmlChar*>("urn:oasis:names:tc:opendocument:xmlns:text:1.0");

class OpenDocumentWalker final : public XmlWalker {
 public:
  explicit OpenDocumentWalker(TextSink& sink) : m_out(sink) {}

  bool start(std::string_view name, xmlTextReaderPtr reader, bool empty) override {
    if (name == "tracked-changes") {
      return false;
    }
    if ((name == "p" || name == "h") && !empty) {
      ++m_paragraphs;
      m_after_blank = true;  // blanks that start a paragraph go
    } else if (name == "table-cell" || name == "covered-table-cell") {
      ++m_cells;
    } else if (name == "tab") {
      m_out.text("\t");
    } else if (name == "line-break") {
      m_out.text("\n");
    } else if (name == "s") {
      // text:s stands for text:c spaces, one when the attribute is missing.
      std::size_t count = 1;
      if (xmlChar* value = xmlTextReaderGetAttributeNs(reader, BAD_CAST "c", kTextNamespace)) {
        const std::string_view digits = view(value);
        std::from_chars(digits.data(), digits.data() + digits.size(), count);
        xmlFree(value);
      }
      m_out.text(std::string(std::min<std::size_t>(count, 100), ' '));
    }
    return true;
  }

  void end(std::string_view name) override {
    if (name == "p" || name == "h") {
      m_paragraphs = m_paragraphs > 0 ? m_paragraphs - 1 : 0;
      m_out.separate(m_cells > 0 ? " " : "\n");
    } else if (name == "table-cell" || name == "covered-table-cell") {
      m_cells = m_cells > 0 ? m_cells - 1 : 0;
      m_out.separate("\t");
    } else if (name == "table-row") {
      m_out.separate("\n");
    } else if (name == "page") {
      m_out.end_page();
    }
  }

  // Text counts only within paragraphs and headings, and there, as OpenDocument says, each
  // run of blanks and line ends is one space (text:s and text:tab stand for kept ones).
  void text(std::string_view text) override {
    if (m_paragraphs == 0) {
      return;
    }
    std::string collapsed;
    for (const char c : text) {
      const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      if (!blank) {
        collapsed.push_back(c);
      } else if (!collapsed.ends_with(' ') && !(collapsed.empty() && m_after_blank)) {
        collapsed.push_back(' ');
      }
    }
    if (!collapsed.empty()) {
      m_after_blank = collapsed.ends_with(' ');
    }
    m_out.text(collapsed);
  }

 private:
  SeparatedText m_out;
  int m_cells = 0;
  int m_paragraphs = 0;
  bool m_after_blank = false;
};

// Text of the run elements <t> (w:t of Word, a:t of DrawingML, m:t of math), and tabs and
// breaks that stand in a run, not those of a paragraph's tab stops.
class RunTextWalker final : public XmlWalker {
 public:
  explicit RunTextWalker(TextSink& sink) : m_out(sink) {}

  bool start(std::string_view name, xmlTextReaderPtr /*reader*/, bool /*empty*/) override {
    const bool in_run = !m_open.empty() && m_open.back() == "r";
    if (name == "t") {
      ++m_in_text;
    } else if (in_run && name == "tab") {
      m_out.text("\t");
    } else if (name == "br" || (in_run && name == "cr")) {
      m_out.text("\n");
    }
    m_open.emplace_back(name);
    return true;
  }

  void end(std::string_view name) override {
    if (!m_open.empty()) {
      m_open.pop_back();
    }
    if (name == "t") {
      m_in_text = m_in_text > 0 ? m_in_text - 1 : 0;
    } else if (name == "p") {
      m_out.separate(m_cells_open() ? " " : "\n");
    } else if (name == "tc") {
      m_out.separate("\t");
    } else if (name == "tr") {
      m_out.separate("\n");
    } else if (name == "sld") {
      m_out.end_page();
    } else if (name == "notes") {
      m_out.separate("\n");
    }
  }

  void text(std::string_view text) override {
    if (m_in_text > 0) {
      m_out.text(text);
    }
  }

 private:
  bool m_cells_open() const { return std::ranges::find(m_open, "tc") != m_open.end(); }

  SeparatedText m_out;
  std::vector<std::string> m_open;
  int m_in_text = 0;
};

// xl/sharedStrings.xml: the strings that cells name by number.
class SharedStringsWalker final : public XmlWalker {
 public:
  explicit SharedStringsWalker(std::vector<std::string>& strings) : m_strings(strings) {}

  bool start(std::string_view name, xmlTextReaderPtr /*reader*/, bool /*empty*/) override {
    if (name == "rPh") {
      return false;  // a phonetic guide, not part of the string
    }
    if (name == "si") {
      m_strings.emplace_back();
    } else if (name == "t") {
      m_in_text = true;
    }
    return true;
  }

  void end(std::string_view name) override {
    if (name == "t") {
      m_in_text = false;
    }
  }

  void text(std::string_view text) override {
    // Strings are kept up to the text limit in all, since no sheet can show more of them.
    if (m_in_text && !m_strings.empty() && m_kept + text.size() <= kMaxTextBytes) {
      m_strings.back().append(text);
      m_kept += text.size();
    }
  }

 private:
  std::vector<std::string>& m_strings;
  std::size_t m_kept = 0;
  bool m_in_text = false;
};

class SheetWalker final : public XmlWalker {
 public:
  SheetWalker(TextSink& sink, const std::vector<std::string>& strings)
      : m_out(sink), m_strings(strings) {}

  bool start(std::string_view name, xmlTextReaderPtr reader, bool /*empty*/) override {
    if (name == "c") {
      m_cell_type.clear();
      m_value.clear();
      if (xmlChar* type = xmlTextReaderGetAttribute(reader, BAD_CAST "t")) {
        m_cell_type = view(type);
        xmlFree(type);
      }
      m_in_cell = true;
    } else if (name == "v" || name == "t") {
      m_in_value = m_in_cell;
    } else if (name == "rPh" || name == "f") {
      return false;  // phonetic guides and formulas
    }
    return true;
  }

  void end(std::string_view name) override {
    if (name == "v" || name == "t") {
      m_in_value = false;
    } else if (name == "c") {
      m_in_cell = false;
      m_out.text(cell_text());
      m_out.separate("\t");
    } else if (name == "row") {
      m_out.separate("\n");
    } else if (name == "worksheet") {
      m_out.end_page();
    }
  }

  void text(std::string_view text) override {
    if (m_in_value && m_value.size() < kMaxTextBytes) {
      m_value.append(text);
    }
  }

 private:
  std::string_view cell_text() const {
    if (m_cell_type != "s") {
      return m_value;
    }
    std::size_t index = 0;
    const auto [end, error] =
        std::from_chars(m_value.data(), m_value.data() + m_value.size(), index);
    if (error != std::errc() || end != m_value.data() + m_value.size() ||
        index >= m_strings.size()) {
      return {};
    }
    return m_strings[index];
  }

  SeparatedText m_out;
  const std::vector<std::string>& m_strings;
  std::string m_cell_type;
  std::string m_value;
  bool m_in_cell = false;
  bool m_in_value = false;
};

// -- the whole document ------------------------------------------------------------------

// Entries of the zip that `wanted` picks (true, with a number to order by), in that order.
template <typename Wanted>
std::expected<std::vector<Entry>, ExitCode> find_entries(unzFile zip, const ZipLimits& limits,
                                                         Wanted wanted) {
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    return std::unexpected(ExitCode::damaged);
  }
  if (global.number_entry > limits.max_entries) {
    return std::unexpected(ExitCode::too_large);
  }
  std::vector<Entry> found;
  std::uint64_t seen = 0;
  for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
    if (++seen > limits.max_entries) {
      return std::unexpected(ExitCode::too_large);
    }
    std::array<char, 512> name{};
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), name.size() - 1, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      return std::unexpected(ExitCode::damaged);
    }
    if (info.size_filename >= name.size()) {
      continue;  // no name we look for is that long
    }
    Entry entry{name.data()};
    if (const std::optional<std::uint64_t> number = wanted(std::string_view(entry.name))) {
      entry.number = *number;
      if (unzGetFilePos64(zip, &entry.position) != UNZ_OK) {
        return std::unexpected(ExitCode::damaged);
      }
      found.push_back(std::move(entry));
    }
  }
  std::ranges::stable_sort(found, {}, &Entry::number);
  return found;
}

std::optional<std::uint64_t> named(std::string_view name, std::string_view wanted) {
  return name == wanted ? std::optional<std::uint64_t>(0) : std::nullopt;
}

// Entries of several kinds in one listing: those of `group` come after those of the groups
// before it, each group in its numbers' order.
std::optional<std::uint64_t> in_group(std::uint64_t group, std::optional<std::uint64_t> number) {
  constexpr std::uint64_t kGroupBits = 48;
  if (!number) {
    return std::nullopt;
  }
  return group << kGroupBits | std::min(*number, (std::uint64_t{1} << kGroupBits) - 1);
}

// The parts of a Word document that hold text, in the order their text is given: the body,
// the footnotes and the endnotes, then the headers and the footers.
std::optional<std::uint64_t> word_part(std::string_view name) {
  constexpr std::array<std::string_view, 3> kNotes = {"word/document.xml", "word/footnotes.xml",
                                                      "word/endnotes.xml"};
  for (std::uint64_t group = 0; group < kNotes.size(); ++group) {
    if (name == kNotes[group]) {
      return in_group(group, 0);
    }
  }
  if (auto header = in_group(3, numbered(name, "word/header"))) {
    return header;
  }
  return in_group(4, numbered(name, "word/footer"));
}

// The slides of a presentation, then the speaker's notes.
std::optional<std::uint64_t> presentation_part(std::string_view name) {
  if (auto slide = in_group(0, numbered(name, "ppt/slides/slide"))) {
    return slide;
  }
  return in_group(1, numbered(name, "ppt/notesSlides/notesSlide"));
}

xmlParserInputPtr refuse_external_entity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

}  // namespace

ExitCode office_text(int fd, OfficeFormat format, TextSink& sink, const ZipLimits& limits) {
  // Nothing outside the entry is ever loaded, neither a DTD nor an external entity.
  xmlInitParser();
  xmlSetExternalEntityLoader(refuse_external_entity);

  ZipStream stream{fd};
  zlib_filefunc64_def functions{open_stream, read_stream,  write_stream, tell_stream,
                                seek_stream, close_stream, stream_error, &stream};
  ZipHolder zip(unzOpen2_64("document", &functions));
  if (!zip) {
    return ExitCode::damaged;
  }
  std::uint64_t budget = limits.max_unpacked_bytes;

  const auto walk_all = [&](const std::vector<Entry>& entries, XmlWalker& walker) {
    for (const Entry& entry : entries) {
      const ExitCode result = walk_entry(zip.get(), entry, budget, walker, sink);
      if (result != ExitCode::ok) {
        return result;
      }
      if (sink.full()) {
        break;
      }
    }
    return ExitCode::ok;
  };
  const auto one = [&](std::string_view name) {
    return find_entries(zip.get(), limits,
                        [name](std::string_view each) { return named(each, name); });
  };
  const auto series = [&](std::string_view prefix) {
    return find_entries(zip.get(), limits,
                        [prefix](std::string_view each) { return numbered(each, prefix); });
  };
  const auto need = [](const std::expected<std::vector<Entry>, ExitCode>& found) {
    if (!found) {
      return found.error();
    }
    return found->empty() ? ExitCode::damaged : ExitCode::ok;
  };
  // The document has the part its format cannot do without: the first one listed begins with
  // `name`.
  const auto need_first = [&need](const std::expected<std::vector<Entry>, ExitCode>& found,
                                  std::string_view name) {
    if (const ExitCode missing = need(found); missing != ExitCode::ok) {
      return missing;
    }
    return found->front().name.starts_with(name) ? ExitCode::ok : ExitCode::damaged;
  };

  switch (format) {
    case OfficeFormat::open_document: {
      const auto content = one("content.xml");
      if (const ExitCode missing = need(content); missing != ExitCode::ok) {
        return missing;
      }
      OpenDocumentWalker walker(sink);
      return walk_all(*content, walker);
    }
    case OfficeFormat::word: {
      const auto parts = find_entries(zip.get(), limits, word_part);
      if (const ExitCode missing = need_first(parts, "word/document.xml");
          missing != ExitCode::ok) {
        return missing;
      }
      RunTextWalker walker(sink);
      return walk_all(*parts, walker);
    }
    case OfficeFormat::presentation: {
      const auto parts = find_entries(zip.get(), limits, presentation_part);
      if (const ExitCode missing = need_first(parts, "ppt/slides/slide"); missing != ExitCode::ok) {
        return missing;
      }
      RunTextWalker walker(sink);
      return walk_all(*parts, walker);
    }
    case OfficeFormat::spreadsheet: {
      const auto sheets = series("xl/worksheets/sheet");
      if (const ExitCode missing = need(sheets); missing != ExitCode::ok) {
        return missing;
      }
      // A workbook of numbers alone has no shared strings.
      const auto shared = one("xl/sharedStrings.xml");
      if (!shared) {
        return shared.error();
      }
      std::vector<std::string> strings;
      SharedStringsWalker strings_walker(strings);
      TextSink no_text(0);
      for (const Entry& entry : *shared) {
        if (const ExitCode result = walk_entry(zip.get(), entry, budget, strings_walker, no_text);
            result != ExitCode::ok) {
          return result;
        }
      }
      SheetWalker walker(sink, strings);
      return walk_all(*sheets, walker);
    }
  }
  return ExitCode::damaged;
}

}  // namespace krt::text_extraction
