"""The one table the benchmarks print: every figure next to the figure it is compared with,
their ratio, and the target where there is one."""

from __future__ import annotations

from typing import Callable

HEADER = ["benchmark", "program", "figure", "compared with", "their figure", "ratio",
          "target", "verdict"]


def seconds(value: float) -> str:
    return f"{value:.2f} s"


def ms(value: float) -> str:
    return f"{value * 1000:.1f} ms"


def megabytes(value: float) -> str:
    return f"{value / 10**6:.1f} MB"


class Table:
    def __init__(self) -> None:
        self.rows: list[list[str]] = []

    def add(self, benchmark: str, program: str, value: float, peer: str, peer_value: float,
            show: Callable[[float], str], target: float | None, *, strict: bool = False,
            goal: tuple[str, bool] | None = None, note: str = "") -> None:
        """`target` bounds the ratio (inclusive unless `strict`); `goal` is a target of
        another kind, as its text and whether it was met. `note` follows the figure."""
        ratio = value / peer_value if peer_value else float("inf")
        if target is not None:
            met = ratio < target if strict else ratio <= target
            goal = (f"{'<' if strict else '≤'} {target:.2f}", met)
        target_text, verdict = (goal[0], "met" if goal[1] else "missed") if goal else ("—", "")
        figure = show(value) + (f" {note.strip()}" if note else "")
        self.rows.append([benchmark, program, figure, peer, show(peer_value),
                          f"{ratio:.2f}", target_text, verdict])

    def add_raw(self, cells: list[str]) -> None:
        self.rows.append(cells)

    def markdown(self) -> str:
        lines = ["| " + " | ".join(HEADER) + " |", "|" + "---|" * len(HEADER)]
        # A cell must not end the cell early: its own bars are escaped.
        lines += ["| " + " | ".join(c.replace("|", "\\|") for c in row) + " |" for row in self.rows]
        return "\n".join(lines)
