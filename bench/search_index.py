#!/usr/bin/env python3
"""Benchmark: the full-text index of one server's document cache with 10 000 documents and
1 GB of text: the index's making, its size on disk and the searches a reader types.

Builds a document cache of 10 000 documents (by default) in a temporary directory, in the
program's layout (servers/<server>/documents/<document id>/<version id>/<file name>, one version
each, names as bench/shelf.py makes them, sparse files), and word lists of German and English
from the system's spelling dictionaries (hunspell-de-de, hunspell-en-us): a hundred or so common
words of each language first, then the dictionary's words in an order shuffled with the seed.
Then, with bench/search_index.cpp built against a Release build of the documents library:

  - build, once: a new index filled by one refresh, whose text source makes each version's
    text (German for seven documents in ten, English for the others) from words drawn with a
    Zipf distribution over their rank, 1 GB in all, shared among the documents log-normally.
    Timed without the time the text source takes to make the texts; then the index's bytes on
    disk against the texts' bytes, and the memory the making took (VmHWM less VmRSS before);
  - search, in a fresh process each run (the file system's caches warm from the build): the
    index opened (its check of the whole file included), then 400 queries (--queries) each
    answered with the first 20 results and their excerpts, each call timed: a quarter single
    words, a quarter two words, a quarter beginnings of 2 to 4 letters as a reader types them,
    and a quarter a word and the beginning of another. The words are content words (from the
    100th most frequent on), drawn with the same Zipf weights, in either language; some typed
    with a capital. Every result must have a marked word in its name or its excerpt, and 20
    versions spread over the cache must each be found, alone, by a word only its text holds.

Prints a Markdown table in the layout of bench/run. Goal: the 95th percentile of the searches
(first 20 results with excerpts) under 50 ms. Needs about 2.5 GB in the temporary directory.

Usage: bench/search_index.py [--build-dir DIR] [--documents N] [--text-mb MB] [--runs N]
                             [--queries N] [--seed N]
"""

from __future__ import annotations

import argparse
import json
import math
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from build import BUILD_DIR, build_targets
from shelf import _id, _name
from table import Table, megabytes, ms, seconds

GOAL_S = 0.050
RESULTS = 20
SERVER = "https_krt.example.org_443"
DICTIONARIES = {"de": Path("/usr/share/hunspell/de_DE.dic"),
                "en": Path("/usr/share/hunspell/en_US.dic")}
# The most frequent words of each language, most frequent first, before the dictionary's.
COMMON = {
    "de": "der die und in den von zu das mit sich des auf für ist im dem nicht ein eine als "
          "auch es an werden aus er hat dass sie nach wird bei einer um am sind noch wie einem "
          "über einen so zum war haben nur oder aber vor zur bis mehr durch man sein wurde sei "
          "in prozent hatte kann gegen vom können schon wenn habe seine mark ihre dann unter "
          "wir soll ich eines es jahr zwei jahren diese dieser wieder keine uhr seiner worden "
          "und will zwischen immer millionen was sagte gibt alle diesem seit muss wurden beim "
          "doch jedoch sollen etwa heute weil sowie hier ab ob neue ihr dabei".split(),
    "en": "the of and to a in is it you that he was for on are with as his they be at one "
          "have this from or had by not word but what some we can out other were all there "
          "when up use your how said an each she which do their time if will way about many "
          "then them write would like so these her long make thing see him two has look more "
          "day could go come did number sound no most people my over know water than call "
          "first who may down side been now find any new work part take get place made live "
          "where after back little only round man year came show every good me give our under "
          "name very through just form sentence great think say help low line differ turn "
          "cause much mean before move right boy old too same tell does set three want air "
          "well also play small end put home read hand port large spell add even land here "
          "must big high such follow act why ask men change went light kind off need house "
          "picture try us again animal point mother world near build self earth father".split(),
}
VOCABULARY_SIZE = 60_000
CONTENT_FROM = 100  # queries use words from this rank on


def _log(message: str) -> None:
    print(f"search: {message}", file=sys.stderr, flush=True)


def vocabulary(language: str, seed: int) -> list[str]:
    """The language's words, most frequent first."""
    path = DICTIONARIES[language]
    if not path.exists():
        raise SystemExit(f"the benchmark needs {path} (scripts/setup bench installs it)")
    words = []
    seen = set(COMMON[language])
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines()[1:]:
        word = line.split("/", 1)[0].strip()
        if 2 <= len(word) <= 20 and word.isalpha() and word.lower() not in seen:
            seen.add(word.lower())
            words.append(word)
    words.sort()
    random.Random(f"{seed}-{language}").shuffle(words)
    return list(dict.fromkeys(COMMON[language])) + words[:VOCABULARY_SIZE]


def build_cache(documents: Path, count: int, seed: int) -> None:
    rng = random.Random(seed)
    for _ in range(count):
        document = f"{_id(rng, 8)}-{_id(rng, 4)}-{_id(rng, 4)}-{_id(rng, 12)}"
        version = _id(rng, 20)
        directory = documents / document / version
        directory.mkdir(parents=True)
        with open(directory / _name(rng), "wb") as out:
            out.truncate(rng.randint(10_000, 2_000_000))


def zipf_word(rng: random.Random, words: list[str], weights: list[float]) -> str:
    return rng.choices(words, cum_weights=weights)[0]


def make_queries(count: int, words: dict[str, list[str]], seed: int) -> list[tuple[str, str]]:
    """`count` queries of the four kinds, in a shuffled order."""
    rng = random.Random(f"{seed}-queries")
    content = {language: ranked[CONTENT_FROM:] for language, ranked in words.items()}
    cumulative = {}
    for language, ranked in content.items():
        total, sums = 0.0, []
        for rank in range(len(ranked)):
            total += 1.0 / (rank + CONTENT_FROM + 2.7)
            sums.append(total)
        cumulative[language] = sums

    def word(language: str, shortest: int = 2) -> str:
        while True:
            drawn = zipf_word(rng, content[language], cumulative[language])
            if len(drawn) >= shortest:
                return drawn.capitalize() if rng.random() < 0.3 else drawn.lower()

    queries = []
    kinds = ["one word", "two words", "beginning", "word and beginning"]
    for i in range(count):
        kind = kinds[i % len(kinds)]
        language = "de" if rng.random() < 0.7 else "en"
        if kind == "one word":
            query = word(language)
        elif kind == "two words":
            query = f"{word(language)} {word(language)}"
        elif kind == "beginning":
            query = word(language, 5)[:rng.randint(2, 4)]
        else:
            query = f"{word(language)} {word(language, 6)[:rng.randint(3, 5)]}"
        queries.append((kind, query))
    rng.shuffle(queries)
    return queries


def run_json(argv: list[str]) -> dict:
    result = subprocess.run(argv, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{Path(argv[0]).name} {argv[1]} failed ({result.returncode}): "
                         f"{result.stderr.strip()[-2000:]}")
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    if not lines:
        raise SystemExit(f"{Path(argv[0]).name} printed no result: {result.stdout[-500:]}")
    return json.loads(lines[-1])


def percentile(values: list[float], fraction: float) -> float:
    """The nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, default=BUILD_DIR)
    parser.add_argument("--documents", type=int, default=10_000)
    parser.add_argument("--text-mb", type=float, default=1000.0)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--queries", type=int, default=400)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    if options.runs < 1 or options.documents < 1 or options.queries < 4:
        parser.error("--runs and --documents must be at least 1, --queries at least 4")
    for tool in ("cmake", "ninja"):
        if shutil.which(tool) is None:
            raise SystemExit(f"the benchmark needs {tool}")

    build_dir = options.build_dir.resolve()
    build_targets(build_dir, ["krt-bench-search-index"])
    driver = str(build_dir / "bench" / "krt-bench-search-index")
    text_bytes = int(options.text_mb * 10**6)
    with tempfile.TemporaryDirectory(prefix="krt-bench-search-") as temporary:
        work = Path(temporary)
        server = work / "servers" / SERVER
        started = time.monotonic()
        build_cache(server / "documents", options.documents, options.seed)
        words = {language: vocabulary(language, options.seed) for language in DICTIONARIES}
        lists = {}
        for language, ranked in words.items():
            lists[language] = work / f"words-{language}.txt"
            lists[language].write_text("\n".join(ranked) + "\n", encoding="utf-8")
        queries = make_queries(options.queries, words, options.seed)
        queries_file = work / "queries.tsv"
        queries_file.write_text("".join(f"{k}\t{q}\n" for k, q in queries), encoding="utf-8")
        _log(f"made a cache of {options.documents} documents and {len(queries)} queries in "
             f"{time.monotonic() - started:.1f} s; building the index of "
             f"{text_bytes / 1e9:g} GB of text")

        built = run_json([driver, "build", str(server), str(lists["de"]), str(lists["en"]),
                          str(text_bytes), str(options.seed)])
        _log(f"built in {built['refresh']:.1f} s, of which making the texts "
             f"{built['making']:.1f} s")
        searches = []
        for run in range(options.runs):
            report = run_json([driver, "search", str(server), str(queries_file)])
            if report["unmarked"] or report["own_words_missed"]:
                raise SystemExit(f"run {run}: {report['unmarked']} results without a marked "
                                 f"word, {report['own_words_missed']} of 20 own words not "
                                 f"found alone")
            if len(report["queries"]) != len(queries):
                raise SystemExit(f"run {run} answered {len(report['queries'])} queries")
            searches.append(report)
            _log(f"search run {run + 1}: 95th percentile "
                 f"{percentile([q[2] for q in report['queries']], 0.95) * 1000:.1f} ms")

    median = statistics.median
    program = "KRT desktop (the search index)"
    documents = f"{options.documents:,}".replace(",", " ")
    title = f"search index, {documents} documents, {built['text_bytes'] / 1e9:.2f} GB of text"
    p95 = [percentile([q[2] for q in r["queries"]], 0.95) for r in searches]
    p50 = [percentile([q[2] for q in r["queries"]], 0.50) for r in searches]
    worst = [max(q[2] for q in r["queries"]) for r in searches]
    hits = median(q[3] for q in searches[0]["queries"])
    over = [sum(q[2] >= GOAL_S for q in r["queries"]) for r in searches]
    table = Table()
    table.add(f"{title}: search, first {RESULTS} results with excerpts, 95th percentile of "
              f"{len(queries)} queries", program, median(p95), "the goal", GOAL_S, ms, 1.0,
              strict=True,
              note=f"(runs {ms(min(p95))} to {ms(max(p95))}; median {ms(median(p50))}, "
                   f"slowest {ms(median(worst))}, {median(over):g} of {len(queries)} at "
                   f"{ms(GOAL_S)} or more; {hits:g} results in the median query)")
    for kind in ["one word", "two words", "beginning", "word and beginning"]:
        per_run = [[q[2] for q in r["queries"] if q[0] == kind] for r in searches]
        slowest = max(searches[0]["queries"], key=lambda q: q[2] if q[0] == kind else -1)
        table.add(f"{title}: search, {kind} (e.g. \"{next(q[1] for q in queries if q[0] == kind)}\"), "
                  f"95th percentile of {len(per_run[0])}", program,
                  median(percentile(v, 0.95) for v in per_run), "the goal", GOAL_S, ms, None,
                  note=f"(median {ms(median(percentile(v, 0.5) for v in per_run))}; slowest "
                       f"\"{slowest[1]}\" {ms(slowest[2])})")
    index_time = built["refresh"] - built["making"]
    table.add_raw([f"{title}: making the index (one refresh of the whole cache, the text "
                   f"source's own time left out)", program,
                   f"{seconds(index_time)} ({built['text_bytes'] / 1e6 / index_time:.1f} MB of "
                   f"text a second; making the texts took {seconds(built['making'])} more)",
                   "none: once, in the background", "—", "—", "none", "for reference"])
    table.add(f"{title}: the index's size on disk", program, built["index_bytes"],
              "the texts' size", built["text_bytes"], megabytes, None)
    table.add_raw([f"{title}: memory the making took (VmHWM less VmRSS before)", program,
                   megabytes((built["peak_kb"] - built["rss_before_kb"]) * 1024),
                   "—", "—", "—", "none", "for reference"])
    opens = [r["open"] for r in searches]
    table.add_raw([f"{title}: opening the index in a fresh process (quick_check of the whole "
                   f"file)", program, f"{ms(median(opens))} (runs {ms(min(opens))} to "
                   f"{ms(max(opens))})", "none: on a worker, before the first search", "—",
                   "—", "none", "for reference"])
    _log(f"{built['versions']} versions indexed; medians of {options.runs} search runs, each a "
         f"fresh process")
    print(table.markdown())
    return 0


if __name__ == "__main__":
    sys.exit(main())
