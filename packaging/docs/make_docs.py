#!/usr/bin/env python3
"""Makes the documentation files that packages install, compressed as Debian wants them (gzip
at the highest level, without a file name or time stamp, so that the same input always gives
the same bytes):

  make_docs.py changelog METAINFO MAINTAINER OUT   the release notes of the AppStream
                                                   description as a Debian changelog
  make_docs.py manpage METAINFO PAGE.in OUT        the manual page, with @VERSION@ and @DATE@
                                                   taken from the newest release
"""

from __future__ import annotations

import gzip
import sys
import textwrap
import xml.etree.ElementTree as ElementTree
from datetime import datetime, timezone
from pathlib import Path

PACKAGE = "krt-desktop"


def releases(metainfo: Path) -> list[ElementTree.Element]:
    """The releases of the AppStream description, newest first, as AppStream lists them."""
    found = ElementTree.parse(metainfo).getroot().findall("releases/release")
    if not found:
        raise SystemExit(f"make_docs.py: {metainfo} lists no release")
    return found


def notes(release: ElementTree.Element) -> list[str]:
    """Every paragraph and list item of a release's description, in order, as one line each."""
    description = release.find("description")
    if description is None:
        return [f"Release {release.get('version')}."]
    items = []
    for element in description.iter():
        if element.tag in ("p", "li"):
            items.append(" ".join("".join(element.itertext()).split()))
    return items


def changelog_entry(release: ElementTree.Element, maintainer: str) -> str:
    date = datetime.strptime(release.get("date", ""), "%Y-%m-%d").replace(tzinfo=timezone.utc)
    lines = [f"{PACKAGE} ({release.get('version')}) unstable; urgency=medium", ""]
    for item in notes(release):
        lines += textwrap.wrap(item, width=78, initial_indent="  * ", subsequent_indent="    ")
    stamp = date.strftime("%a, %d %b %Y %H:%M:%S +0000")
    lines += ["", f" -- {maintainer}  {stamp}", ""]
    return "\n".join(lines)


def write_compressed(text: str, out: Path) -> None:
    with open(out, "wb") as file, gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=file, mtime=0) as packed:
        packed.write(text.encode("utf-8"))


def main(argv: list[str]) -> None:
    if len(argv) != 5 or argv[1] not in ("changelog", "manpage"):
        raise SystemExit(__doc__)
    kind, metainfo, source, out = argv[1], Path(argv[2]), argv[3], Path(argv[4])
    listed = releases(metainfo)
    if kind == "changelog":
        text = "\n".join(changelog_entry(release, source) for release in listed)
    else:
        newest = listed[0]
        text = Path(source).read_text(encoding="utf-8")
        text = text.replace("@VERSION@", newest.get("version", "")).replace("@DATE@", newest.get("date", ""))
    write_compressed(text, out)


if __name__ == "__main__":
    main(sys.argv)
