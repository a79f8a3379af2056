"""Runs the benchmarks and prints one table of ratios measured side by side in this run.

Started by bench/run, which provides the private X display and session bus. Progress goes
to standard error and the table to standard output, or to the descriptors named by
KRT_BENCH_LOG_FD and KRT_BENCH_TABLE_FD.
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tools"))
# The throw-away desktop a program starts in is the end-to-end tests' (desktop_env.py).
sys.path.insert(0, str(REPO / "tests" / "e2e"))

import browsers  # noqa: E402
import handover  # noqa: E402
import index_pdf  # noqa: E402
import long_session  # noqa: E402
import sign_in  # noqa: E402
import startup  # noqa: E402
from stand_in_server import StandInServer  # noqa: E402
from table import Table, megabytes, ms, seconds  # noqa: E402
from search_rows import search_rows  # noqa: E402
from shelf_rows import shelf_rows  # noqa: E402
from update_rows import update_download_rows  # noqa: E402

BENCHMARKS = ["startup", "startup-cache", "memory", "idle", "long", "handover", "index-pdf",
              "sign-in", "servers", "update", "shelf", "shelf-path", "search"]
# The benchmarks that start the program itself; the others build what they measure.
PROGRAM_BENCHMARKS = {"startup", "startup-cache", "memory", "idle", "long", "handover",
                      "index-pdf", "sign-in", "servers", "shelf-path"}
CACHE_TARGET = 1.02
median = statistics.median


def _stream(variable: str, default):
    descriptor = os.environ.get(variable)
    return os.fdopen(int(descriptor), "w", buffering=1) if descriptor else default


_log_file = _stream("KRT_BENCH_LOG_FD", sys.stderr)


def log(message: str) -> None:
    print(f"bench: {message}", file=_log_file, flush=True)


def parse_arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="bench/run", description=__doc__.splitlines()[0])
    parser.add_argument("benchmarks", nargs="*", metavar="BENCHMARK",
                        help=f"what to measure, any of {', '.join(BENCHMARKS)} (default: all)")
    parser.add_argument("--quick", action="store_true",
                        help="2 runs, 5 s idle windows and 5 sign-ins, for trying things out")
    parser.add_argument("--runs", type=int, help="measured runs after the warm-up (default 5)")
    parser.add_argument("--idle-seconds", type=float, help="idle window (default 30)")
    parser.add_argument("--sign-ins", type=int, help="timed sign-ins (default 20)")
    parser.add_argument("--sizes-mb", default="1,10,100", help="document sizes in MB")
    parser.add_argument("--pages", type=int,
                        help="pages of the long session (default 300)")
    parser.add_argument("--pdf-pages", type=int, default=1000,
                        help="pages of the PDF that index-pdf hands over (default 1000)")
    parser.add_argument("--long-runs", type=int,
                        help="measured runs of the long session after its warm-up (default 3)")
    parser.add_argument("--long-idle-seconds", type=float,
                        help="quiet spell after the long session's chain (default 20)")
    parser.add_argument("--switches", type=int,
                        help="switches between the two servers before the memory figure "
                             "(default 20)")
    parser.add_argument("--switch-idle-seconds", type=float,
                        help="quiet spell after the switches (default 20)")
    parser.add_argument("--cache-documents", type=int, default=10_000,
                        help="documents in the cache of startup-cache (default 10000)")
    parser.add_argument("--cache-runs", type=int,
                        help="measured starts of each kind in startup-cache after the warm-up "
                             "(default 20)")
    options = parser.parse_args()
    unknown = [b for b in options.benchmarks if b not in BENCHMARKS]
    if unknown:
        parser.error(f"unknown benchmark {unknown[0]}; choose from {', '.join(BENCHMARKS)}")
    options.benchmarks = options.benchmarks or BENCHMARKS
    options.runs = options.runs or (2 if options.quick else 5)
    options.idle_seconds = options.idle_seconds or (5.0 if options.quick else 30.0)
    options.sign_ins = options.sign_ins or (5 if options.quick else 20)
    options.sizes = [int(float(s) * 10**6) for s in options.sizes_mb.split(",")]
    options.pages = options.pages or (40 if options.quick else 300)
    options.long_runs = options.long_runs or (1 if options.quick else 3)
    options.long_idle_seconds = options.long_idle_seconds or (5.0 if options.quick else 20.0)
    options.switches = options.switches or 20
    options.switch_idle_seconds = options.switch_idle_seconds or (5.0 if options.quick else 20.0)
    options.cache_runs = options.cache_runs or (2 if options.quick else 20)
    return options


def krt_binary() -> Path:
    binary = Path(os.environ.get("KRT_BINARY") or REPO / "build" / "bench" / "krt-desktop")
    if not os.access(binary, os.X_OK):
        raise SystemExit(f"bench: no program at {binary}; build it or set KRT_BINARY")
    return binary.resolve()


def add_peer_rows(table: Table, options, figures: dict, programs) -> None:
    """Start-up, memory and idle rows of each KRT configuration against each peer."""
    peers = [p for p in programs if not p.is_krt]
    mb = [p for p in peers if p.key.startswith("mb")]
    fastest = min(mb, key=lambda p: median(figures[p.key].startup))
    metrics = [
        ("startup", "start-up to first paint", lambda f: median(f.startup), seconds,
         {"mb": 0.75, "chromium": 0.60}),
        ("memory", "memory after load (PSS of the process tree)", lambda f: median(f.pss),
         megabytes, {"mb": 0.90, "chromium": 0.60}),
        ("idle", f"idle wake-ups/s of the program's process ({options.idle_seconds:g} s)",
         lambda f: median(f.wakeups), lambda v: f"{v:.1f}", {"mb": 1.00}),
    ]
    for key, title, value, show, targets in metrics:
        if key not in options.benchmarks:
            continue
        for krt in (p for p in programs if p.is_krt):
            for peer in peers:
                if not figures[peer.key].wakeups and key == "idle":
                    continue
                target = targets.get("chromium" if peer.key == "chromium" else "mb")
                if peer.key.startswith("mb") and peer is not fastest:
                    target = None  # the targets name MiniBrowser's fastest configuration
                if krt.key != "krt":
                    target = None  # the targets are the program's own, as it chooses to run
                label = peer.label + (" (fastest)" if peer is fastest else "")
                if key == "startup":
                    label += _paint_note(figures[peer.key])
                table.add(title, krt.label, value(figures[krt.key]), label,
                          value(figures[peer.key]), show, target,
                          note=_paint_note(figures[krt.key]) if key == "startup" else "")
        if key == "startup":
            add_timeline_rows(table, figures, programs)


# The program's start-up steps in the order they normally come, then the page's first paint.
TIMELINE_STEPS = ["main", "toolkit", "bus-name", "web-process", "request", "window",
                  "response", "loaded"]


def add_timeline_rows(table: Table, figures: dict, programs) -> None:
    """Where the time to the first paint goes: the median of each step of the program's start,
    in seconds from the process start, with the page's first paint among them by time."""
    for krt in (p for p in programs if p.is_krt):
        steps = figures[krt.key].steps
        if not steps:
            continue
        moments = [(median(steps[s]), s.replace("-", " ")) for s in TIMELINE_STEPS if s in steps]
        moments.append((median(figures[krt.key].startup), "first paint"))
        text = ", ".join(f"{name} {when:.2f}" for when, name in sorted(moments))
        table.add_raw(["start-up timeline (median s from the process start)", krt.label, text,
                       "—", "—", "—", "—", ""])


def add_cache_rows(table: Table, options, figures: dict, programs) -> None:
    """The start with a large document cache against the start with an empty one."""
    empty, cached = (figures[p.key] for p in programs)
    documents = f"{options.cache_documents:,}".replace(",", " ")
    title = (f"start-up to first paint, {documents} cached documents (documents and search index "
             f"as the last run left them), medians of {len(cached.startup)} starts each")
    table.add(title, programs[1].label, median(cached.startup), programs[0].label,
              median(empty.startup), ms, CACHE_TARGET,
              note=f"{_spread(cached.startup, ms)}; empty {_spread(empty.startup, ms)}"
                   + _paint_note(cached))
    add_timeline_rows(table, figures, programs)


def _spread(values, show) -> str:
    return f"(runs {show(min(values))} to {show(max(values))})"


def add_long_session_rows(table: Table, options, figures: dict) -> None:
    """The long session: the program against MiniBrowser with compositing off (its fastest
    configuration here) and Chromium, and against its own memory after the first page."""
    krt, mb, chromium = figures["krt"], figures["mb-nocomp"], figures["chromium"]
    title = f"long session, {options.pages} pages"
    mib = lambda v: f"{v / 2**20:.0f} MiB"  # noqa: E731
    rate = lambda v: f"{v:.1f} pages/s"  # noqa: E731
    idle = f"PSS after them and {options.long_idle_seconds:g} s idle"
    krt_rate, mb_rate = krt.values("pages_per_second"), mb.values("pages_per_second")
    table.add(f"{title}: throughput", "KRT desktop", median(krt_rate),
              "MiniBrowser --enable-sandbox, compositing off", median(mb_rate), rate, None,
              goal=("≥ 1.00", median(krt_rate) >= median(mb_rate)),
              note=_spread(krt_rate, rate))
    table.add(f"{title}: throughput", "KRT desktop", median(krt_rate), "chromium --app",
              median(chromium.values("pages_per_second")), rate, None)
    krt_idle = krt.values("after_idle")
    table.add(f"{title}: {idle}", "KRT desktop", median(krt_idle),
              "MiniBrowser --enable-sandbox, compositing off", median(mb.values("after_idle")),
              mib, 0.75, note=_spread(krt_idle, mib))
    table.add(f"{title}: {idle}", "KRT desktop", median(krt_idle),
              "its own PSS after the first page", median(krt.values("after_load")), mib, 1.10)
    table.add(f"{title}: {idle}", "KRT desktop", median(krt_idle), "chromium --app",
              median(chromium.values("after_idle")), mib, None)
    if "krt-other" in figures:
        other = figures["krt-other"]
        label = os.environ.get("KRT_COMPARE_LABEL", "KRT desktop, the comparison build")
        for what, name, show in (("throughput", "pages_per_second", rate),
                                 ("PSS after the first page", "after_load", mib),
                                 (idle, "after_idle", mib)):
            table.add(f"{title}: {what}", "KRT desktop", median(krt.values(name)), label,
                      median(other.values(name)), show, None,
                      note=f"({label}: {_spread(other.values(name), show)})")
    for name in ("own", "WebKitWebProcess", "WebKitNetworkProcess"):
        table.add(f"{title}: {idle}, {name} process", "KRT desktop",
                  median(krt.process_values(name)),
                  "MiniBrowser --enable-sandbox, compositing off",
                  median(mb.process_values(name)), mib, None)


def _paint_note(figures) -> str:
    """Names the moment taken where a program did not report its first contentful paint."""
    others = sorted(figures.paint_kinds - {"first-contentful-paint"})
    return f" (also {', '.join(others)})" if others else ""


def add_handover_rows(table: Table, figures: dict) -> None:
    for size, f in figures.items():
        title = f"document hand-over {size / 10**6:g} MB"
        document = median(f.seconds["document"])
        table.add(f"{title}: call to answer", "KRT desktop", document,
                  "the engine's transfer alone (refused open_document)",
                  median(f.seconds["engine"]), ms, 1.25)
        table.add(f"{title}: call to answer", "KRT desktop", document,
                  "dd bs=1M conv=fsync, same bytes, same file system", median(f.seconds["dd"]),
                  ms, None)
        growth = f.growth["document"]
        table.add(f"{title}: peak memory growth", "KRT desktop", median(growth),
                  "the document's size", size, megabytes, 1.5, strict=True,
                  note=f"(runs {min(growth) / 10**6:.1f} to {max(growth) / 10**6:.1f})")


def add_index_pdf_rows(table: Table, figures) -> None:
    """Indexing a long PDF just handed over: the UI thread's longest stall against an idle
    window as long, the program's memory growth against the goal, and the time it takes."""
    book, noise = figures.of("book"), figures.of("noise")
    pages = f"{figures.pages:,}".replace(",", " ")
    title = (f"index a {pages}-page PDF ({figures.book_bytes / 10**6:.1f} MB, "
             f"{figures.text_bytes / 10**6:.1f} MB of text)")
    values = lambda starts, name: [getattr(s, name) for s in starts]  # noqa: E731
    stall_ms = lambda v: f"{v * 1000:.1f} ms"  # noqa: E731
    stalls = values(book, "stall_s")
    table.add(f"{title}: longest UI-thread stall, hand-over to indexed", "KRT desktop",
              median(stalls), "the same over as long an idle window just before",
              median(values(book, "idle_stall_s")), stall_ms, None,
              goal=("≤ 50 ms", median(stalls) <= 0.050),
              note=f"{_spread(stalls, stall_ms)}, within the call "
                   f"{stall_ms(median(values(book, 'stall_call_s')))}")
    noise_stalls = values(noise, "stall_s")
    table.add(f"{title}: longest UI-thread stall, the same size of random bytes (no text)",
              "KRT desktop", median(noise_stalls), "the same over as long an idle window just "
              "before", median(values(noise, "idle_stall_s")), stall_ms, None,
              note=f"{_spread(noise_stalls, stall_ms)}, within the call "
                   f"{stall_ms(median(values(noise, 'stall_call_s')))}")
    for name, what in (("peak_growth", "peak memory growth (VmHWM once indexed less VmRSS "
                                       "before)"),
                       ("resident_growth", "resident growth (VmRSS once indexed less before)")):
        grown = values(book, name)
        table.add(f"{title}: {what}", "KRT desktop", median(grown), "the goal", 20 * 10**6,
                  megabytes, 1.0, strict=True,
                  note=f"{_spread(grown, megabytes)}; random bytes of the same size (no "
                       f"text): {megabytes(median(values(noise, name)))}")
    indexed = values(book, "indexed_s")
    table.add(f"{title}: hand-over to indexed", "KRT desktop", median(indexed),
              "the same size of random bytes (no text)", median(values(noise, "indexed_s")),
              seconds, None,
              note=f"{_spread(indexed, seconds)}, of which the call "
                   f"{ms(median(values(book, 'call_s')))}")


def add_sign_in_rows(table: Table, figures) -> None:
    latency = median(figures.latency_s)
    table.add(f"sign-in: callback to event, median of {len(figures.latency_s)}", "KRT desktop",
              latency, "plain GET round trip to 127.0.0.1", median(figures.plain_get_s), ms,
              None, goal=("latency < 50 ms", latency < 0.050))
    waiting, idle = median(figures.waiting_wakeups), median(figures.idle_wakeups)
    table.add("sign-in: wake-ups/s while a callback server waits", "KRT desktop", waiting,
              "the same, nothing waiting", idle, lambda v: f"{v:.1f}", None,
              goal=(f"at most 10/s more (here {waiting - idle:+.1f})", waiting - idle <= 10))


def add_servers_rows(table: Table, figures) -> None:
    """Switching servers: the first switch to a server against a cold start on it, and the
    tree's memory after the switches against its memory after the first load."""
    switch, cold = figures.values("switch"), figures.values("cold")
    note = _paint_note(figures)
    table.add("server switch: click on its entry to its first paint", "KRT desktop",
              median(switch), "cold start on that server: process start to first paint" + note,
              median(cold), seconds, 1.00, note=_spread(switch, seconds) + note)
    later = [median(s.later) for s in figures.samples if s.later]
    if later:
        table.add(f"server switch: switches 2 to {figures.switch_count}, to a server shown before "
                  "(median of each run's)", "KRT desktop", median(later),
                  "cold start on that server: process start to first paint" + note,
                  median(cold), seconds, None, note=_spread(later, seconds))
    mib = lambda v: f"{v / 2**20:.0f} MiB"  # noqa: E731
    title = (f"PSS after {figures.switch_count} server switches and {figures.idle_seconds:g} s "
             "idle")
    after = figures.pss("after_switches")
    table.add(title, "KRT desktop", median(after),
              "its own PSS 10 s after the first page", median(figures.pss("after_load")), mib,
              1.10, note=_spread(after, mib))
    for name in ("own", "WebKitWebProcess", "WebKitNetworkProcess"):
        table.add(f"{title}, {name} process", "KRT desktop",
                  median(figures.process_pss("after_switches", name)),
                  "its own 10 s after the first page",
                  median(figures.process_pss("after_load", name)), mib, None)
    # Anonymous memory does not depend on what else maps the engine's libraries on the machine,
    # as the PSS does.
    mib1 = lambda v: f"{v / 2**20:.1f} MiB"  # noqa: E731
    anonymous_title = (f"anonymous memory after {figures.switch_count} server switches and "
                       f"{figures.idle_seconds:g} s idle")
    for index, whose in ((0, "the tree"), (1, "own process")):
        after = [s.anonymous_after_switches[index] for s in figures.samples]
        table.add(f"{anonymous_title}, {whose}", "KRT desktop", median(after),
                  "its own 10 s after the first page",
                  median([s.anonymous_after_load[index] for s in figures.samples]), mib1, None,
                  note=_spread(after, mib1))
    count = lambda v: f"{v:g}"  # noqa: E731
    web = figures.values("web_processes")
    table.add(f"WebKitWebProcess processes after {figures.switch_count} server switches",
              "KRT desktop", max(web), "one", 1, count, None,
              goal=("= 1 in every run", all(n == 1 for n in web)),
              note=_spread(web, count))
    network = figures.values("network_processes")
    table.add(f"WebKitNetworkProcess processes after {figures.switch_count} server switches",
              "KRT desktop", max(network), "one", 1, count, None, note=_spread(network, count))


def measure_cache_start(table: Table, options, krt, server) -> None:
    """The program from an empty cache and from a cache of many documents, in alternating
    order, each start from a fresh profile."""
    cached = dataclasses.replace(krt, key="krt-cache",
                                 label=f"KRT desktop, {options.cache_documents} cached documents")
    empty = dataclasses.replace(krt, label="KRT desktop, empty cache")
    with tempfile.TemporaryDirectory(prefix="krt-bench-cache-") as root:
        template = startup.cache_template(Path(root), krt, server, options.cache_documents, log)
        programs = [empty, cached]
        figures = startup.run(programs, server, options.cache_runs, 0, set(), log,
                              prepare={cached.key: startup.copy_cache(template, server.origin)},
                              memory=False)
    add_cache_rows(table, options, figures, programs)


def add_shelf_path_rows(table: Table, figures) -> None:
    """The shelf on the reader's path: each case with the large cache against the goal and
    against the same case with a cache of as many documents as the page shows at first."""
    import shelf_path

    many, few = shelf_path.DOCUMENTS, shelf_path.FEW_DOCUMENTS
    cases = {"first-paint": "Ctrl+Shift+O at the server page's first paint",
             "settled": "Ctrl+Shift+O once the start's reading is done"}
    count = lambda n: f"{n:,}".replace(",", " ")  # noqa: E731
    for case, what in cases.items():
        shown = figures.values(many, case, "shown")
        after = figures.values(many, case, "after_paint")
        title = f"shelf {count(many)} documents: {what}, to the first entries painted"
        note = _spread(shown, ms)
        if case == "first-paint":
            note += f", pressed {median(after) * 1000:.0f} ms after the first paint"
        table.add(title, "KRT desktop", median(shown), "the goal", 0.100, ms, 1.0, strict=True,
                  note=note)
        few_shown = figures.values(few, case, "shown")
        table.add(title, "KRT desktop", median(shown), f"the same, {count(few)} documents",
                  median(few_shown), ms, None,
                  note=f"(with {count(few)}: runs {ms(min(few_shown))} to {ms(max(few_shown))})")


def machine_line() -> str:
    load = os.getloadavg()
    webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"],
                            capture_output=True, text=True).stdout.strip() or "?"
    chromium = subprocess.run(["chromium", "--version"], capture_output=True,
                              text=True).stdout.strip() if shutil.which("chromium") else ""
    # A run pinned with taskset says so: its processes have only some of the machine's CPUs.
    usable = len(os.sched_getaffinity(0))
    cpus = f"{usable} of {os.cpu_count()}" if usable != os.cpu_count() else f"{os.cpu_count()}"
    return (f"{cpus} CPUs, load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}, "
            f"Linux {platform.release()}, WebKitGTK {webkit}, {chromium or 'no chromium'}")


def main() -> int:
    options = parse_arguments()
    table = Table()
    log(f"measuring {', '.join(options.benchmarks)}: {options.runs} runs after a warm-up")
    if PROGRAM_BENCHMARKS & set(options.benchmarks):
        measure_program(table, options)
    if "update" in options.benchmarks:
        update_download_rows(table, options.runs, log)
    if "shelf" in options.benchmarks:
        shelf_rows(table, options.runs, log)
    if "search" in options.benchmarks:
        search_rows(table, options.runs, log)
    out = _stream("KRT_BENCH_TABLE_FD", sys.stdout)
    print(f"Measured on {machine_line()}; medians of {options.runs} runs after a warm-up.\n",
          file=out)
    print(table.markdown(), file=out)
    return 0


def measure_program(table: Table, options) -> None:
    binary = krt_binary()
    server = StandInServer(default_page=False).start()
    try:
        if {"startup", "memory", "idle"} & set(options.benchmarks):
            programs = browsers.krt_programs(binary) + browsers.peer_programs()
            idle_keys = {p.key for p in programs if p.key != "chromium"} \
                if "idle" in options.benchmarks else set()
            figures = startup.run(programs, server, options.runs, options.idle_seconds,
                                  idle_keys, log)
            add_peer_rows(table, options, figures, programs)
        krt = browsers.krt_programs(binary)[0]
        if "startup-cache" in options.benchmarks:
            measure_cache_start(table, options, krt, server)
        if "long" in options.benchmarks:
            programs = ([krt] + browsers.comparison_programs()
                        + [p for p in browsers.peer_programs() if p.key != "mb"])
            add_long_session_rows(table, options, long_session.run(
                programs, server, options.long_runs, options.pages, options.long_idle_seconds,
                log))
        if "handover" in options.benchmarks:
            add_handover_rows(table, handover.run(krt, server, options.sizes, options.runs, log))
        if "index-pdf" in options.benchmarks:
            add_index_pdf_rows(table, index_pdf.run(krt, server, options.pdf_pages, options.runs,
                                                    log))
        if "sign-in" in options.benchmarks:
            add_sign_in_rows(table, sign_in.run(krt, server, options.sign_ins, options.runs,
                                                min(options.idle_seconds, 10.0), log))
        if "servers" in options.benchmarks:
            # Imported only here: it reads the program's window through the accessibility bus
            # (Debian's python3-gi), which no other benchmark needs, and its client starts with
            # the import.
            import server_switch

            add_servers_rows(table, server_switch.run(krt, options.runs, options.switches,
                                                      options.switch_idle_seconds, log))
        if "shelf-path" in options.benchmarks:
            # Imported only here, for the same reason as server_switch.
            import shelf_path

            add_shelf_path_rows(table, shelf_path.run(krt, options.runs, log))
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
