"""The search index benchmark (bench/search_index.py) run as its own process; its Markdown
table, already in the layout of the common table, joins that table."""

from __future__ import annotations

from script_rows import script_rows
from table import Table


def search_rows(table: Table, runs: int, log) -> None:
    script_rows(table, "search", "search_index.py", "KRT desktop (the search index)", runs, log)
