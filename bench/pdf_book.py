"""A long real PDF with text on every page, as a reader's manual or a bound volume of minutes
has it: German and English prose drawn from the system's spelling dictionaries with the
search benchmark's Zipf weights, a few hundred words a page, in lines that fit the page.

The first and the last page each carry a word no other page has, so that a search can tell
that the text of the whole document is in an index, not only its beginning.

    python3 bench/pdf_book.py OUT.pdf [--pages 1000] [--words 300]
"""

from __future__ import annotations

import argparse
import itertools
import random
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools"))

from pdf_documents import pdf_with_pages  # noqa: E402
from search_index import vocabulary  # noqa: E402

# Words that no dictionary word makes, one on the first page and one on the last.
FIRST_PAGE_WORD = "Anfangsseitemarkierung"
LAST_PAGE_WORD = "Schlussseitemarkierung"
LINE_CHARACTERS = 72  # Helvetica 12 pt on a 6.5 inch text column
PAGE_LINES = 48  # 14 pt leading from 720 pt down to the bottom margin


def _encodable(word: str) -> bool:
    """Whether the standard font's WinAnsi encoding has every letter of `word`."""
    try:
        word.encode("cp1252")
    except UnicodeEncodeError:
        return False
    return True


def _weights(count: int) -> list[float]:
    return list(itertools.accumulate(1 / rank for rank in range(1, count + 1)))


class Prose:
    """Sentences of German (seven in ten) and English words, each language's words drawn by
    the Zipf weights of their rank."""

    def __init__(self, seed: int) -> None:
        self.rng = random.Random(seed)
        self.words = {language: [w for w in vocabulary(language, seed) if _encodable(w)]
                      for language in ("de", "en")}
        self.weights = {language: _weights(len(words)) for language, words in self.words.items()}

    def sentence(self) -> list[str]:
        language = "de" if self.rng.random() < 0.7 else "en"
        count = self.rng.randint(6, 18)
        words = self.rng.choices(self.words[language], cum_weights=self.weights[language],
                                 k=count)
        words[0] = words[0][:1].upper() + words[0][1:]
        words[-1] += self.rng.choice([".", ".", ".", "?", "!"])
        if count > 9 and self.rng.random() < 0.5:
            words[count // 2] += ","
        return words

    def page(self, number: int, words: int, extra: str | None) -> str:
        """About `words` words of prose under a heading, wrapped in lines of the page."""
        heading = f"Seite {number} / Page {number}"
        text: list[str] = []
        while len(text) < words:
            text += self.sentence()
        if extra is not None:
            text.insert(self.rng.randrange(len(text)), extra)
        lines, line = [heading, ""], ""
        for word in text:
            if line and len(line) + 1 + len(word) > LINE_CHARACTERS:
                lines.append(line)
                line = word
            else:
                line = f"{line} {word}" if line else word
        lines.append(line)
        if len(lines) > PAGE_LINES:
            raise ValueError(f"{words} words do not fit on one page ({len(lines)} lines)")
        return "\n".join(lines)


def book(pages: int, words: int, seed: int = 1) -> bytes:
    prose = Prose(seed)
    texts = []
    for number in range(1, pages + 1):
        extra = FIRST_PAGE_WORD if number == 1 else LAST_PAGE_WORD if number == pages else None
        texts.append(prose.page(number, words, extra))
    return pdf_with_pages(texts)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", type=Path)
    parser.add_argument("--pages", type=int, default=1000)
    parser.add_argument("--words", type=int, default=300, help="words a page (about)")
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    options.output.write_bytes(book(options.pages, options.words, options.seed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
