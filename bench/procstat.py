"""What the kernel tells about a running program: its process tree, the tree's memory (PSS),
its context switches and its peak resident memory. Linux only; reads /proc."""

from __future__ import annotations

import os
from pathlib import Path

PROC = Path("/proc")


def _stat_fields(pid: int) -> list[str] | None:
    try:
        text = (PROC / str(pid) / "stat").read_text()
    except OSError:
        return None
    # The command name may hold spaces and parentheses; the fields after it do not.
    return text[text.rindex(")") + 2 :].split()


def process_tree(root: int) -> list[int]:
    """`root` and every process descending from it, plus the processes of the session that
    `root` leads (helpers that detach from their parent but stay in the session)."""
    parents: dict[int, int] = {}
    session_of: dict[int, int] = {}
    for entry in PROC.iterdir():
        if not entry.name.isdigit():
            continue
        fields = _stat_fields(int(entry.name))
        if fields is not None:
            parents[int(entry.name)] = int(fields[1])
            session_of[int(entry.name)] = int(fields[3])
    tree = {root}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if pid not in tree and (parent in tree or session_of.get(pid) == root):
                tree.add(pid)
                grew = True
    return sorted(pid for pid in tree if pid in parents)


def _kib_field(path: Path, name: str) -> int:
    for line in path.read_text().splitlines():
        if line.startswith(name + ":"):
            return int(line.split()[1])
    raise ValueError(f"no {name} in {path}")


def pss_bytes(pid: int) -> int:
    """The proportional set size of one process."""
    return _kib_field(PROC / str(pid) / "smaps_rollup", "Pss") * 1024


def anonymous_bytes(pid: int) -> int:
    """The anonymous memory of one process (its heaps and stacks, no file's pages): unlike the
    PSS, it does not change when other processes map the same files."""
    return _kib_field(PROC / str(pid) / "smaps_rollup", "Anonymous") * 1024


def _tree_sum(root: int, of_process) -> int:
    total = 0
    for pid in process_tree(root):
        try:
            total += of_process(pid)
        except (OSError, ValueError):
            pass  # the process ended meanwhile, or is a zombie without memory
    return total


def tree_pss_bytes(root: int) -> int:
    """The summed proportional set size of the whole process tree of `root`."""
    return _tree_sum(root, pss_bytes)


def tree_anonymous_bytes(root: int) -> int:
    """The summed anonymous memory of the whole process tree of `root`."""
    return _tree_sum(root, anonymous_bytes)


def context_switches(pid: int) -> dict[int, int]:
    """Voluntary plus involuntary context switches of each thread of `pid`: every one of
    them is a time the thread was woken up or preempted."""
    counts: dict[int, int] = {}
    for task in (PROC / str(pid) / "task").iterdir():
        try:
            status = task / "status"
            counts[int(task.name)] = _kib_field(status, "voluntary_ctxt_switches") + _kib_field(
                status, "nonvoluntary_ctxt_switches"
            )
        except (OSError, ValueError):
            pass
    return counts


def switches_between(before: dict[int, int], after: dict[int, int]) -> int:
    """Context switches from `before` to `after`; a thread that started in between counts
    with all of its switches. Threads that ended in between are lost to the count."""
    return sum(count - before.get(tid, 0) for tid, count in after.items())


def peak_rss_bytes(pid: int) -> int:
    return _kib_field(PROC / str(pid) / "status", "VmHWM") * 1024


def reset_peak_rss(pid: int) -> None:
    """Sets the process's peak resident size (VmHWM) back to its current resident size."""
    with open(PROC / str(pid) / "clear_refs", "w") as control:
        control.write("5")


def alive(pid: int) -> bool:
    fields = _stat_fields(pid)
    return fields is not None and fields[0] != "Z"


def signal_all(pids: list[int], signum: int) -> None:
    for pid in pids:
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass
