"""The shelf benchmark (bench/shelf.py) run as its own process; its Markdown table, already in
the layout of the common table, joins that table."""

from __future__ import annotations

from script_rows import script_rows
from table import Table


def shelf_rows(table: Table, runs: int, log) -> None:
    script_rows(table, "shelf", "shelf.py", "KRT desktop (the shelf)", runs, log)
