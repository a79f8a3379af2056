"""A benchmark script run as its own process (bench/shelf.py, bench/search_index.py); its
Markdown table, already in the layout of the common table, joins that table."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

from table import Table

HERE = Path(__file__).resolve().parent


def script_rows(table: Table, name: str, script: str, program: str, runs: int, log) -> None:
    """Runs bench/`script` with --runs `runs`, passing on its progress as `name`'s, and adds
    its rows to `table`; one row that says so when it fails."""
    log(f"{name}: running bench/{script}")
    result = subprocess.run([sys.executable, str(HERE / script), "--runs", str(runs)],
                            capture_output=True, text=True)
    for line in result.stderr.splitlines():
        log(f"{name}: {line.removeprefix(f'{name}: ')}")
    lines = [line for line in result.stdout.splitlines() if line.startswith("|")]
    if result.returncode != 0 or len(lines) < 3:
        table.add_raw([name, program, f"bench/{script} failed with status {result.returncode}",
                       "", "", "", "", "missed"])
        return
    for line in lines[2:]:
        table.add_raw([cell.strip() for cell in line.strip().strip("|").split("|")])
