"""Checks that the sources keep to their layers, and fails the build when one does not.

    python3 cmake/check_layers.py SRC_DIR [STAMP_FILE]

Each folder of SRC_DIR may include only the project headers of the folders LAYERS allows it,
and only src/shell may include the windowing toolkit or the web engine, also through a project
header that includes it (so a header of the shell that other layers use keeps its toolkit types
to itself). The features see the shell through src/shell/api alone; src/app assembles the
program and may use every layer, but talks to the toolkit only through the shell. Prints one line for each include that crosses a
layer (file, line, what it includes) and ends with status 1 when there is any; otherwise writes
STAMP_FILE, when given, so the build runs the check again only when a source changed.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

FEATURE = {"base", "shell/api"}

# Folder of the including file, to the folders whose headers it may include (its own always).
LAYERS: dict[str, set[str]] = {
    "base": set(),
    "shell/api": {"base"},
    "shell": {"base", "shell/api"},
    "server": FEATURE,
    "documents": FEATURE,
    "sign_in": FEATURE,
    "updates": FEATURE | {"server"},
    "window_state": FEATURE,
    "single_instance": FEATURE,
    "reader_settings": FEATURE,
    # Reading document text in a confined process of its own: no shell, only the base.
    "text_extraction": {"base"},
    "app": {"base", "shell/api", "shell", "server", "documents", "sign_in", "updates",
            "window_state", "single_instance", "reader_settings", "text_extraction"},
}

TOOLKIT_HEADERS = ("gtk/", "gdk/", "gdk-pixbuf/", "webkit2/", "webkit/", "libsoup/", "jsc/")
TOOLKIT_LAYERS = {"shell"}
SOURCE_SUFFIXES = {".h", ".cpp", ".c", ".hpp", ".cc"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(relative: Path) -> str | None:
    """The layer a file or a header path belongs to: the longest folder of LAYERS it is in."""
    parts = relative.parts
    for length in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:length])
        if folder in LAYERS:
            return folder
    return None


def toolkit_reached(src: Path, header: str, reached: dict[str, list[str]]) -> list[str]:
    """The chain of includes from the project header `header` to the first toolkit header it
    includes, directly or through other project headers; empty when it reaches none."""
    if header in reached:
        return reached[header]
    reached[header] = []  # while it is being read: an include cycle reaches nothing more
    path = src / header
    if not path.is_file():
        return []
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        match = INCLUDE.match(line)
        if match is None:
            continue
        quote, included = match.groups()
        if quote == "<":
            if included.startswith(TOOLKIT_HEADERS):
                reached[header] = [header, f"<{included}>"]
                break
        elif chain := toolkit_reached(src, included, reached):
            reached[header] = [header, *chain]
            break
    return reached[header]


def crossings(src: Path) -> list[str]:
    found: list[str] = []
    reached: dict[str, list[str]] = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src)
        layer = layer_of(relative)
        if layer is None:
            continue  # generated headers and files of no layer
        allowed = LAYERS[layer] | {layer}
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), start=1):
            match = INCLUDE.match(line)
            if match is None:
                continue
            quote, header = match.groups()
            where = f"{relative}:{number}"
            if quote == "<":
                if header.startswith(TOOLKIT_HEADERS) and layer not in TOOLKIT_LAYERS:
                    found.append(f"{where}: {layer} includes the toolkit header <{header}>, "
                                 "which only src/shell may use")
                continue
            target = layer_of(Path(header))
            if target is not None and target not in allowed:
                found.append(f"{where}: {layer} includes \"{header}\" of {target}, which is "
                             f"not below it; it may use {', '.join(sorted(allowed))}")
            elif layer not in TOOLKIT_LAYERS and (chain := toolkit_reached(src, header, reached)):
                found.append(f"{where}: {layer} reaches the toolkit header {chain[-1]} through "
                             f"{' -> '.join(chain)}, which only src/shell may use")
    return found


def main(argv: list[str]) -> int:
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    found = crossings(Path(argv[1]))
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f"{len(found)} include(s) cross a layer", file=sys.stderr)
        return 1
    if len(argv) == 3:
        Path(argv[2]).write_text("layers kept\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
