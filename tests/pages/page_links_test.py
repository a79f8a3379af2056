"""The built-in pages as the program serves them and as they stand in the source tree: every
script, module, stylesheet and image a page or a module names by a relative address is a file of
the source tree from where the naming file stands, and a resource of the program at the address
the same name resolves to from the naming file's address at the program's origin. A page that
works from one place works from the other."""

from __future__ import annotations

import re
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from urllib.parse import urljoin

ROOT = Path(__file__).resolve().parents[2]
RESOURCES = ROOT / "src" / "app" / "resources" / "app.gresource.xml"
# The program's origin is krt://app, which the web view resolves addresses in like any other
# hierarchical origin; urljoin knows only the usual schemes, so it resolves at one of those.
ORIGIN = "https://app.invalid/"

# src="…" and href="…" in the pages, and what the scripts import.
LINKED = re.compile(r"""\b(?:src|href)="([^"]+)"|^\s*import\b[^'"]*['"]([^'"]+)['"]""", re.M)


def served_pages() -> dict[str, Path]:
    """The program's page resources: the address each is served at, to its source file."""
    tree = ElementTree.parse(RESOURCES)
    resource = next(r for r in tree.getroot() if r.get("prefix") == "/app/krt/desktop/pages")
    return {ORIGIN + (f.get("alias") or f.text): ROOT / f.text for f in resource}


class PageLinksTest(unittest.TestCase):
    def test_every_relative_link_resolves_in_the_source_tree_and_at_the_programs_origin(self) -> None:
        served = served_pages()
        checked = 0
        for address, source in served.items():
            self.assertTrue(source.is_file(), f"{address} is served from {source}, which is missing")
            if source.suffix not in (".html", ".js"):
                continue
            for match in LINKED.finditer(source.read_text(encoding="utf-8")):
                name = match.group(1) or match.group(2)
                if re.match(r"^[a-z]+:", name) or name.startswith(("#", "/")):
                    continue  # absolute addresses and fragments are no files of ours
                with self.subTest(page=address, name=name):
                    self.assertTrue((source.parent / name).resolve().is_file(),
                                    f"{source.relative_to(ROOT)} names {name}, missing in the source tree")
                    self.assertIn(urljoin(address, name).split("?")[0], served,
                                  f"{address} names {name}, which the program does not serve")
                checked += 1
        # The three pages, their scripts and what they share.
        self.assertGreater(checked, 10)


if __name__ == "__main__":
    unittest.main()
