"""The shelf benchmark (bench/shelf.py) run as its own process; its Markdown table, already in
the layout of the common table, joins that table."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

from table import Table

SCRIPT = Path(__file__).resolve().parent / "shelf.py"


def shelf_rows(table: Table, runs: int, log) -> None:
    log("shelf: running bench/shelf.py")
    result = subprocess.run([sys.executable, str(SCRIPT), "--runs", str(runs)],
                            capture_output=True, text=True)
    for line in result.stderr.splitlines():
        log(f"shelf: {line.removeprefix('shelf: ')}")
    lines = [line for line in result.stdout.splitlines() if line.startswith("|")]
    if result.returncode != 0 or len(lines) < 3:
        table.add_raw(["shelf", "KRT desktop (the shelf)",
                       f"bench/shelf.py failed with status {result.returncode}", "", "", "", "",
                       "missed"])
        return
    for line in lines[2:]:
        table.add_raw([cell.strip() for cell in line.strip().strip("|").split("|")])
