"""Small real PDF documents with text, written byte by byte: one page per text, in the standard
font Helvetica, with a correct cross-reference table, as any PDF reader reads them."""

from __future__ import annotations


def _escaped(text: str) -> bytes:
    """A PDF literal string of `text` in the font's WinAnsi encoding."""
    data = text.encode("cp1252")
    return b"(" + data.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"


def pdf_with_pages(pages: list[str]) -> bytes:
    """A PDF with one page for each text of `pages`, each line of a text a line of the page."""
    objects: list[bytes] = []
    page_numbers = []
    # 1: catalog, 2: pages, 3: font, then a page and its content for each text.
    for index, text in enumerate(pages):
        page_number = 4 + 2 * index
        page_numbers.append(page_number)
        lines = b"".join(b"%s Tj T*\n" % _escaped(line) for line in text.splitlines())
        content = b"BT /F1 12 Tf 14 TL 72 720 Td\n" + lines + b"ET\n"
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>"
                       % (page_number + 1))
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream")
    kids = b" ".join(b"%d 0 R" % number for number in page_numbers)
    head = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(pages)),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]
    body = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for number, content in enumerate(head + objects, start=1):
        offsets.append(len(body))
        body += b"%d 0 obj\n" % number + content + b"\nendobj\n"
    xref_at = len(body)
    body += b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1)
    body += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    body += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(offsets) + 1, xref_at)
    return body
