#!/usr/bin/env python3
"""Benchmark: the shelf of cached documents with a large cache: the program's reading of the
cache at start-up, its answer to a page's first request, and the list shown in the web engine.

Builds a document cache of 10 000 documents (by default) in a temporary directory, in the
layout the program keeps (<document id>/<version id>/<file name>, read-only files): 1 to 3
versions each, file names in German, English and other scripts, sizes typical of their kind
(sparse files: the reading looks only at their metadata), and a distinct access time per
document. Then, each in a fresh process, after one warm-up of each:

  - native: bench/shelf_listing.cpp, built against a Release build of the documents library.
    The reading the program does once at start-up on a thread of its own (after pruning),
    beside the window and off the path to a shown list: list_recent_documents of the cache
    and DocumentShelf::of the list, timed, and the resident memory growth it costs (VmHWM
    after less VmRSS before). Then the command's answer from the read shelf, page(0, 50),
    recent_documents_answer of the page and dump() of it (the text the bridge hands to the
    page): the first call of the process and 5 warm calls after it;
  - page: bench/shelf_page.cpp, WebKitGTK 4.1 as the program uses it, loading
    bench/shelf_page.html, whose module runs the real shelf/shelf.js with
    window.__KRT__.invoke('recent_documents', {offset, limit}) answering slices of the whole
    shelf's answer (from the warm-up), as text parsed, with the total. It reports the time
    from handing the page its first answer to the first 50 entries shown: their buttons in the
    DOM and a frame painted (two animation frames after fillShelf resolved); then, for one
    click on "Show more", the time to the next 50 appended and painted. Making the slices'
    text is the program's side and not counted.

The whole answer is checked against the cache that was built (every document's newest
version, in the order of their access times, and the total), the first answer of every run
against its start, and the page's entries (count, first and last names, the "Show more"
count, the entry focused after it) against that order. Prints a Markdown table in the layout
of bench/run. Goals: the command's first answer and the page's first 50 entries together
under 100 ms to a shown list; the reading's memory growth under 10 MB.

Usage: bench/shelf.py [--build-dir DIR] [--documents N] [--runs N] [--language de|en]
"""

from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from build import BUILD_DIR, build_targets
from table import Table, megabytes, ms

REPO = Path(__file__).resolve().parents[1]
SHOWN_GOAL_S = 0.100
MEMORY_GOAL_BYTES = 10 * 10**6
WARM_CALLS = 5
PAGE_ENTRIES = 50  # what shelf.js asks for at a time


def _log(message: str) -> None:
    print(f"shelf: {message}", file=sys.stderr, flush=True)


def build_drivers(build_dir: Path) -> tuple[Path, Path]:
    """Builds the two drivers (bench/CMakeLists.txt) against a Release build of the
    documents library."""
    build_targets(build_dir, ["krt-bench-shelf-listing", "krt-bench-shelf-page"])
    return (build_dir / "bench" / "krt-bench-shelf-listing",
            build_dir / "bench" / "krt-bench-shelf-page")


# Names as documents come from a court's or an office's server: dates, file numbers, versions,
# umlauts and other scripts, the store's safe form already (no : ? * " < > | / \).
SUBJECTS = [
    "Protokoll Sitzung", "Übersicht Förderanträge", "Jahresabschluss", "Präsentation Q3",
    "Schriftsatz Klägerin", "Beschluss", "Gutachten Ärztin", "Vollmacht", "Rechnung Café Müller",
    "Stellungnahme zur Anhörung", "Kostenfestsetzungsantrag", "Zeugenaussage Jörg Weiß",
    "Meeting notes", "Quarterly report", "Contract draft", "Invoice", "Site photos",
    "Straßenplan Köln-Süd", "Réunion du comité", "Résumé", "Äußerung des Beklagten",
    "Отчёт за квартал", "Договор поставки", "会议纪要", "見積書", "Σύμβαση", "Zeugnis Ü-Ei",
    "Planfeststellung Bahnhofstraße", "Mängelrüge", "Bußgeldbescheid",
]
QUALIFIERS = ["", " (Entwurf)", " – final", " v2", " v3", "_überarbeitet", " (Kopie)",
              " – Anlage K1", " draft", " signed", " [scan]"]
KINDS = [
    # extension, median size in bytes, weight
    ("pdf", 400_000, 40), ("docx", 60_000, 15), ("odt", 45_000, 3), ("doc", 80_000, 3),
    ("xlsx", 90_000, 8), ("ods", 60_000, 2), ("csv", 20_000, 2), ("pptx", 3_000_000, 5),
    ("jpg", 2_500_000, 8), ("png", 600_000, 4), ("heic", 2_000_000, 2), ("mp4", 80_000_000, 2),
    ("txt", 8_000, 2), ("eml", 40_000, 2), ("msg", 120_000, 2),
]


def _id(rng: random.Random, length: int) -> str:
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789"
    return "".join(rng.choice(alphabet) for _ in range(length))


def _name(rng: random.Random) -> str:
    extension, _, _ = rng.choices(KINDS, weights=[k[2] for k in KINDS])[0]
    subject = rng.choice(SUBJECTS)
    day = f"{rng.randint(2019, 2026)}-{rng.randint(1, 12):02}-{rng.randint(1, 28):02}"
    form = rng.randrange(4)
    if form == 0:
        stem = f"{subject} {day}"
    elif form == 1:
        stem = f"{day}_{subject.replace(' ', '_')}"
    elif form == 2:
        number = f"{rng.randint(1, 99)} O {rng.randint(100, 9999)}-{rng.randint(19, 26)}"
        stem = f"{subject} Az. {number}"
    else:
        stem = f"{subject} {rng.randint(1, 9999):04}"
    return f"{stem}{rng.choice(QUALIFIERS)}.{extension}"


def _size(rng: random.Random, name: str) -> int:
    extension = name.rsplit(".", 1)[1]
    median = next(k[1] for k in KINDS if k[0] == extension)
    return max(1_000, min(2 * 10**9, int(rng.lognormvariate(0, 0.9) * median)))


def build_cache(root: Path, documents: int, seed: int) -> list[dict]:
    """Writes the cache and returns the entries the shelf must hold for it, newest first."""
    rng = random.Random(seed)
    now_ms = time.time_ns() // 1_000_000
    day_ms = 86_400_000
    expected = []
    used_opened: set[int] = set()
    for _ in range(documents):
        document = f"{_id(rng, 8)}-{_id(rng, 4)}-{_id(rng, 4)}-{_id(rng, 12)}"
        versions = rng.choices([1, 2, 3], weights=[6, 3, 1])[0]
        newest_stored = now_ms - rng.randint(day_ms // 2, 60 * day_ms)
        # Today, yesterday or some day before: the shelf writes each differently.
        while True:
            opened = newest_stored + rng.randint(1, now_ms - newest_stored - 1)
            if opened not in used_opened:
                used_opened.add(opened)
                break
        base_name = _name(rng)
        for index in range(versions):
            version = _id(rng, 20)
            stored = newest_stored - (versions - 1 - index) * rng.randint(day_ms // 24, 5 * day_ms)
            accessed = opened if index == versions - 1 else stored + rng.randint(0, day_ms)
            name = base_name if index == 0 or rng.random() < 0.7 else _name(rng)
            size = _size(rng, name)
            directory = root / document / version
            directory.mkdir(parents=True)
            file = directory / name
            with open(file, "wb") as out:
                out.truncate(size)
            file.chmod(0o444)
            os.utime(file, ns=(accessed * 1_000_000, stored * 1_000_000))
        expected.append({"server": "", "document": document, "version": version, "name": name,
                         "size": size,
                         "opened": opened})
    expected.sort(key=lambda e: e["document"])
    expected.sort(key=lambda e: e["opened"], reverse=True)
    return expected


def page_environment(home: Path) -> tuple[list[str], dict[str, str]]:
    """A private home for the engine's caches; a virtual display unless there is one."""
    env = dict(os.environ)
    for variable, sub in (("HOME", "home"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config")):
        (home / sub).mkdir(exist_ok=True)
        env[variable] = str(home / sub)
    env["NO_AT_BRIDGE"] = "1"
    env["GDK_BACKEND"] = "x11"
    prefix = [] if env.get("DISPLAY") else ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"]
    return prefix, env


def run_json(argv: list[str], env: dict[str, str] | None = None) -> dict:
    result = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        raise SystemExit(f"{Path(argv[0]).name} failed ({result.returncode}): "
                         f"{result.stderr.strip()[-2000:]} {result.stdout.strip()[-1000:]}")
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    if not lines:
        raise SystemExit(f"{Path(argv[0]).name} printed no result: {result.stdout[-500:]}")
    return json.loads(lines[-1])


def spread(values: list[float], show) -> str:
    return f"(runs {show(min(values))} to {show(max(values))})"


def check_native(report: dict, expected: list[dict]) -> None:
    """The reading holds every document, and the first answer is the shelf's start."""
    first = min(PAGE_ENTRIES, len(expected))
    if report["read"] != len(expected) or report["total"] != len(expected):
        raise SystemExit(f"the shelf holds {report['read']} entries (total {report['total']}), "
                         f"not {len(expected)}")
    if report["entries"] != first:
        raise SystemExit(f"the first answer has {report['entries']} entries, not {first}")


def check_shown(shown: dict | None, expected: list[dict], count: int, what: str,
                focused: str | None = None) -> None:
    """The page shows the `count` newest entries, in order, and offers the rest."""
    left = len(expected) - count
    more = f"({left})" if left > 0 else None
    problems = []
    if shown is None:
        problems.append("nothing reported")
    else:
        if shown["buttons"] != count:
            problems.append(f"{shown['buttons']} entries, not {count}")
        if shown["first"] != expected[0]["name"] or shown["last"] != expected[count - 1]["name"]:
            problems.append(f"from {shown['first']!r} to {shown['last']!r}, not from "
                            f"{expected[0]['name']!r} to {expected[count - 1]['name']!r}")
        if (shown["more"] is None) != (more is None) or (more and more not in shown["more"]):
            problems.append(f"'show more' reads {shown['more']!r}, {left} are left")
        if focused is not None and shown["focused"] != focused:
            problems.append(f"{shown['focused']!r} is focused, not {focused!r}")
        if shown["status"] != "" or shown["list_height"] <= 0:
            problems.append(f"status {shown['status']!r}, list {shown['list_height']} px high")
    if problems:
        raise SystemExit(f"the page did not show the list {what}: {'; '.join(problems)}")


def check_page(report: dict, expected: list[dict]) -> None:
    if "error" in report:
        raise SystemExit(f"the page failed: {report['error']}")
    first = min(PAGE_ENTRIES, len(expected))
    if report["total"] != len(expected) or report["asked"][:1] != [
            {"offset": 0, "limit": PAGE_ENTRIES}]:
        raise SystemExit(f"the page asked for {report['asked'][:1]} of {report['total']} entries")
    check_shown(report["first"], expected, first, "at first")
    if len(expected) > first:
        if report["asked"][1:] != [{"offset": first, "limit": PAGE_ENTRIES}]:
            raise SystemExit(f"'show more' asked for {report['asked'][1:]}")
        check_shown(report.get("after_more"), expected, min(2 * PAGE_ENTRIES, len(expected)),
                    "after 'show more'", focused=expected[first]["name"])
    elif report.get("more_ms") is not None:
        raise SystemExit("the page offered more than the shelf holds")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, default=BUILD_DIR)
    parser.add_argument("--documents", type=int, default=10_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--language", choices=["de", "en"], default="de")
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    if options.runs < 1 or options.documents < 1:
        parser.error("--runs and --documents must be at least 1")
    for tool in ("cmake", "ninja"):
        if shutil.which(tool) is None:
            raise SystemExit(f"the benchmark needs {tool}")

    listing, page = build_drivers(options.build_dir.resolve())
    with tempfile.TemporaryDirectory(prefix="krt-bench-shelf-") as temporary:
        work = Path(temporary)
        cache = work / "documents"
        cache.mkdir()
        started = time.monotonic()
        expected = build_cache(cache, options.documents, options.seed)
        _log(f"built a cache of {len(expected)} documents in {time.monotonic() - started:.1f} s")

        answer_file = work / "answer.json"
        # The warm-up also keeps the whole shelf's answer, for the page.
        check_native(run_json([str(listing), str(cache), "1", str(answer_file)]), expected)
        whole = answer_file.read_text(encoding="utf-8")
        answer = json.loads(whole)
        if answer != {"documents": expected, "total": len(expected)}:
            listed = answer.get("documents", [])
            wrong = next((i for i, (a, b) in enumerate(zip(listed, expected)) if a != b),
                         min(len(listed), len(expected)))
            raise SystemExit(f"the shelf does not match the cache: {len(listed)} entries "
                             f"(total {answer.get('total')}) for {len(expected)} documents, "
                             f"the first difference at entry {wrong}")
        native = []
        for _ in range(options.runs):
            report = run_json([str(listing), str(cache), str(WARM_CALLS)])
            check_native(report, expected)
            native.append(report)

        prefix, env = page_environment(work)
        command = [*prefix, str(page), str(REPO), str(answer_file), options.language]
        pages = []
        for run in range(options.runs + 1):  # the first one warms up
            report = run_json(command, env)
            check_page(report, expected)
            if run > 0:
                pages.append(report)

    median = statistics.median
    reading = [r["list"] + r["keep"] for r in native]
    growth = [(r["peak_kb"] - r["rss_before_kb"]) * 1024 for r in native]
    kept = [(r["rss_after_kb"] - r["rss_before_kb"]) * 1024 for r in native]
    first = [r["first"] for r in native]
    warm = [median(r["warm"]) for r in native]
    shown = [r["shown_ms"] / 1000 for r in pages]
    total = median(first) + median(shown)
    step = lambda key: median(r[key] for r in native) * 1000  # noqa: E731
    page_step = lambda key: median(r[key] for r in pages)  # noqa: E731
    parse = lambda index: median(r["parse_ms"][index] for r in pages)  # noqa: E731

    title = f"shelf {options.documents:,} documents".replace(",", " ")
    program = "KRT desktop (the shelf)"
    goal = "the goal"
    first_count = min(PAGE_ENTRIES, len(expected))
    table = Table()
    table.add(f"{title}: first {first_count} entries shown (command's first answer + page)",
              program, total, goal, SHOWN_GOAL_S, ms, 1.0, strict=True)
    table.add(f"{title}: command's answer, page(0, {PAGE_ENTRIES}) + answer + dump, first call "
              f"in a fresh process", program, median(first), goal, SHOWN_GOAL_S, ms, None,
              note=f"{spread(first, ms)}: page {step('page'):.2f}, answer "
                   f"{step('answer'):.2f}, dump {step('dump'):.2f}")
    table.add(f"{title}: command's answer, warm (median of {WARM_CALLS} calls)", program,
              median(warm), goal, SHOWN_GOAL_S, ms, None, note=spread(warm, ms))
    table.add(f"{title}: page, first answer handed over to the first {first_count} shown "
              f"(WebKitGTK)", program, median(shown), goal, SHOWN_GOAL_S, ms, None,
              note=f"{spread(shown, ms)}: parse {parse(0):.1f}, fillShelf "
                   f"{page_step('fill_ms') - parse(0):.1f}, frame {page_step('frame_ms'):.1f}")
    if len(expected) > first_count:
        more = [r["more_ms"] / 1000 for r in pages]
        table.add(f"{title}: page, \"Show more\" clicked to the next "
                  f"{min(PAGE_ENTRIES, len(expected) - first_count)} shown (WebKitGTK)",
                  program, median(more), goal, SHOWN_GOAL_S, ms, None,
                  note=f"{spread(more, ms)}: parse {parse(1):.1f}, fillShelf "
                       f"{page_step('more_fill_ms') - parse(1):.1f}, frame "
                       f"{page_step('more_frame_ms'):.1f}")
    table.add_raw([f"{title}: reading at start-up in the background, list_recent_documents + "
                   f"DocumentShelf::of", program,
                   f"{ms(median(reading))} {spread(reading, ms)}: list "
                   f"{step('list'):.1f}, of {step('keep'):.1f}",
                   "none: beside the window, off the path to a shown list", "—", "—", "none",
                   "for reference"])
    table.add(f"{title}: reading's memory growth (VmHWM)", program, median(growth), goal,
              MEMORY_GOAL_BYTES, megabytes, 1.0, strict=True,
              note=f"{spread(growth, megabytes)}, of which the shelf keeps "
                   f"{megabytes(median(kept))} resident")
    _log(f"the first answer is {native[0]['bytes'] / 1e3:.1f} kB of text, the whole shelf's "
         f"{len(whole.encode()) / 1e6:.2f} MB; the page fetched the whole from the driver's URI "
         f"scheme in {page_step('transfer_ms'):.1f} ms and made its slices' text in "
         f"{page_step('answer_ms'):.1f} ms (neither counted); medians of {options.runs} runs, "
         f"each a fresh process, after a warm-up")
    print(table.markdown())
    return 0


if __name__ == "__main__":
    sys.exit(main())
