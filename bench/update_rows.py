"""The update download benchmark (bench/update_download.py, where present) run as its own
process; its Markdown table row is turned into rows of the common table."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

from table import Table

SCRIPT = Path(__file__).resolve().parent / "update_download.py"


def _cells(line: str) -> list[str]:
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def _target(header_cell: str) -> str | None:
    found = re.search(r"target\s*<=\s*([0-9.]+)", header_cell)
    return f"≤ {float(found.group(1)):.2f}" if found else None


def _verdict(cell: str) -> str:
    found = re.search(r"\((met|missed)\)", cell)
    return found.group(1) if found else ""


def _rows(header: list[str], row: list[str]) -> list[list[str]] | None:
    """Rows for the time and the memory figure, or None when the layout is not the known one."""
    if len(header) < 6 or len(row) < 6:
        return None
    time_ratio = re.match(r"\s*([0-9.]+)", row[4])
    growth = re.match(r"\s*([0-9.]+ ?[kMG]?B)\s*=\s*([0-9.]+)", row[5])
    if not time_ratio or not growth or not _target(header[4]) or not _target(header[5]):
        return None
    name = f"{row[0]} {row[1]}"
    peer = re.sub(r",\s*median of \d+", "", header[3])
    return [
        [f"{name}: download and verify", "KRT desktop (its updater)", row[2], peer, row[3],
         time_ratio.group(1), _target(header[4]), _verdict(row[4])],
        [f"{name}: peak memory growth", "KRT desktop (its updater)", growth.group(1),
         "the file's size", row[1], growth.group(2), _target(header[5]), _verdict(row[5])],
    ]


def update_download_rows(table: Table, runs: int, log) -> None:
    if not SCRIPT.exists():
        log("update download: bench/update_download.py is not there; skipped")
        return
    log("update download: running bench/update_download.py")
    result = subprocess.run([sys.executable, str(SCRIPT), "--runs", str(runs)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        log(f"update download failed: {result.stderr.strip()[-2000:]}")
        table.add_raw(["update download", "KRT desktop (its updater)",
                       f"bench/update_download.py failed with status {result.returncode}",
                       "", "", "", "", "missed"])
        return
    lines = [line for line in result.stdout.splitlines() if line.startswith("|")]
    if len(lines) < 3:
        table.add_raw(["update download", "", "no table in the output of bench/update_download.py",
                       "", "", "", "", ""])
        return
    header = _cells(lines[0])
    if header[:2] == ["benchmark", "program"] and len(header) == 8:
        # Rows already in the layout of the common table.
        for line in lines[2:]:
            table.add_raw(_cells(line))
        return
    for line in lines[2:]:
        rows = _rows(header, _cells(line))
        if rows is None:
            # A row of a layout this reader does not know: its cells as they were printed.
            cells = _cells(line) + [""] * 4
            table.add_raw([f"update download: {cells[0]} {cells[1]}".strip(),
                           "KRT desktop (its updater)", cells[2], cells[3], "", "", "", ""])
            continue
        for row in rows:
            table.add_raw(row)
