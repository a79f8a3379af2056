#!/usr/bin/env python3
"""Benchmark: the updater's download and signature check of a large file against the tools a
careful user would run to do the same.

Serves one file (100 MB by default) from the updater tests' HTTPS server on 127.0.0.1
(tools/feed_server.py, with a throw-away certificate authority), signs it with
the development minisign key, and then measures in the same run, after one warm-up of each:

  - the updater: bench/update_download.cpp, krt::updates::download_and_verify of the file
    (download into memory, then the minisign check), built against a Release build of the
    updates library;
  - a careful user: curl -o FILE, then minisign -Vm FILE -P KEY;
  - the floor: curl -o /dev/null alone, and b2sum of the file alone (the digest a prehashed
    signature covers); the longer of the two is the floor;
  - for reference, without a target: curl -o - piped into b2sum, the download and the digest
    of the same bytes at the same time with nothing kept, which on a machine of few cores
    shares them between the server, TLS and the digest as the updater must.

Each is run as a fresh process (the user's two one after the other), in an order that rotates
from run to run, and timed from start to end; the medians are compared. The driver also
reports its resident memory before the call and its peak, whose largest difference over the
runs is compared with the file's size. Prints a Markdown table in the layout of bench/run.
Targets: at most 1.0 x curl-then-minisign, at most 1.3 x the floor, peak memory growth at
most 1.1 x the file (the body stays in memory until it is verified).

Usage: bench/update_download.py [--build-dir DIR] [--size-mb N] [--runs N]
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from build import BUILD_DIR, build_targets

REPO = Path(__file__).resolve().parents[1]
UPDATE_DATA = REPO / "tests" / "data" / "updates"
KEY_DIR = REPO / "tests" / "data" / "minisign"
USER_TARGET = 1.0
FLOOR_TARGET = 1.3
MEMORY_TARGET = 1.1


def build_driver(build_dir: Path) -> Path:
    """Builds the driver (bench/CMakeLists.txt) against a Release build of the updates
    library."""
    build_targets(build_dir, ["krt-bench-update-download"])
    return build_dir / "bench" / "krt-bench-update-download"


class Server:
    def __init__(self, directory: Path) -> None:
        subprocess.run(["sh", str(UPDATE_DATA / "make_test_certificates.sh"), str(directory)],
                       check=True)
        self.directory = directory
        self.process = subprocess.Popen(
            [sys.executable, str(REPO / "tools" / "feed_server.py"), str(directory),
             str(directory / "server.pem"), str(directory / "server.key")])
        ports = directory / "ports.json"
        deadline = time.monotonic() + 30
        while not ports.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("the HTTPS server did not start")
            time.sleep(0.05)
        self.port = json.loads(ports.read_text())["https"]

    def serve(self, path: str, file: Path) -> str:
        (self.directory / "routes.json").write_text(
            json.dumps({path: {"status": 200, "body_file": str(file)}}))
        return f"https://127.0.0.1:{self.port}{path}"

    def stop(self) -> None:
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(30)


def make_file(path: Path, size: int) -> None:
    block = os.urandom(1 << 20)
    with open(path, "wb") as out:
        written = 0
        while written < size:
            piece = block[: min(len(block), size - written)]
            out.write(piece)
            written += len(piece)


def timed(argvs: list[list[str]], env: dict[str, str]) -> tuple[float, str]:
    """Runs the commands one after the other and returns their time together and the output
    of the last."""
    start = time.perf_counter()
    output = ""
    for argv in argvs:
        result = subprocess.run(argv, env=env, capture_output=True, text=True)
        if result.returncode != 0:
            raise SystemExit(f"{argv[0]} failed ({result.returncode}): {result.stderr.strip()}")
        output = result.stdout
    return time.perf_counter() - start, output


def public_key_line(path: Path) -> str:
    return path.read_text().splitlines()[1].strip()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, default=BUILD_DIR)
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    for tool in ("curl", "minisign", "b2sum", "openssl", "cmake", "ninja"):
        if shutil.which(tool) is None:
            raise SystemExit(f"the benchmark needs {tool}")

    driver = build_driver(options.build_dir.resolve())
    size = options.size_mb * 1000 * 1000
    with tempfile.TemporaryDirectory(prefix="krt-bench-update-") as temporary:
        work = Path(temporary)
        (work / "server").mkdir()
        server = Server(work / "server")
        try:
            file = work / "KRT.AppImage"
            make_file(file, size)
            signature = work / "KRT.minisig"
            subprocess.run(["minisign", "-S", "-q", "-s", str(KEY_DIR / "test.key"), "-m",
                            str(file), "-x", str(signature), "-t", "version:0.30.0"],
                           check=True)
            (work / "signature.b64").write_text(base64.b64encode(signature.read_bytes()).decode())
            url = server.serve("/KRT.AppImage", file)
            ca = str(work / "server" / "ca.pem")
            env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
            env["SSL_CERT_FILE"] = ca
            curl = ["curl", "--silent", "--show-error", "--fail", "--http1.1", "--cacert", ca]
            downloaded = work / "downloaded.AppImage"
            commands = {
                "updater": [[str(driver), url, str(work / "signature.b64"),
                             str(KEY_DIR / "test.pub.b64"), "0.30.0"]],
                "user": [[*curl, "-o", str(downloaded), url],
                         ["minisign", "-V", "-q", "-m", str(downloaded), "-x", str(signature),
                          "-P", public_key_line(KEY_DIR / "test.pub")]],
                "curl": [[*curl, "-o", "/dev/null", url]],
                "b2sum": [["b2sum", str(file)]],
                "streamed": [["bash", "-c", "set -o pipefail; "
                              + shlex.join([*curl, "-o", "-", url]) + " | b2sum"]],
            }

            # Warm-up: the file in the page cache, the server's code paths, the binaries.
            for argvs in commands.values():
                timed(argvs, env)
            times: dict[str, list[float]] = {name: [] for name in commands}
            growths = []
            names = list(commands)
            for run in range(options.runs):
                for name in names[run % len(names):] + names[: run % len(names)]:
                    if name == "user":
                        downloaded.unlink(missing_ok=True)
                    elapsed, output = timed(commands[name], env)
                    times[name].append(elapsed)
                    if name != "updater":
                        continue
                    report = json.loads(output)
                    if report["bytes"] != size:
                        raise SystemExit(f"the driver got {report['bytes']} bytes, not {size}")
                    growths.append((report["peak_kb"] - report["rss_before_kb"]) * 1024)
        finally:
            server.stop()

    median = {name: statistics.median(values) for name, values in times.items()}
    floor_name = "curl" if median["curl"] >= median["b2sum"] else "b2sum"
    floor = median[floor_name]
    growth = max(growths)
    verdict = lambda met: "met" if met else "missed"  # noqa: E731
    benchmark = f"update download {options.size_mb} MB"
    program = "KRT desktop (its updater)"
    ours = f"{median['updater']:.3f} s"
    spread = lambda name: f"{min(times[name]):.3f} to {max(times[name]):.3f} s"  # noqa: E731
    rows = [
        [f"{benchmark}: download and verify", program, ours,
         "curl -o FILE, then minisign -Vm FILE -P KEY", f"{median['user']:.3f} s",
         median["updater"] / median["user"], USER_TARGET],
        [f"{benchmark}: download and verify", program, ours,
         f"floor: the longer of curl -o /dev/null ({median['curl']:.3f} s) and b2sum of the "
         f"file ({median['b2sum']:.3f} s)", f"{floor:.3f} s", median["updater"] / floor,
         FLOOR_TARGET],
        [f"{benchmark}: download and verify", program, ours,
         "for reference: curl -o - piped into b2sum (download and digest at once, nothing "
         "kept)", f"{median['streamed']:.3f} s", median["updater"] / median["streamed"], None],
        [f"{benchmark}: peak memory growth", program, f"{growth / 1e6:.1f} MB",
         "the file's size", f"{size / 1e6:.0f} MB", growth / size, MEMORY_TARGET],
    ]
    print(f"Medians of {options.runs} runs after a warm-up; runs: updater {spread('updater')}, "
          f"curl then minisign {spread('user')}, curl -o /dev/null {spread('curl')}, "
          f"b2sum {spread('b2sum')}, curl piped into b2sum {spread('streamed')}.", file=sys.stderr)
    print("| benchmark | program | figure | compared with | their figure | ratio | target "
          "| verdict |")
    print("|---|---|---|---|---|---|---|---|")
    for name, who, figure, peer, theirs, ratio, target in rows:
        bound, met = ("none", "for reference") if target is None else (
            f"≤ {target:.2f}", verdict(ratio <= target))
        print(f"| {name} | {who} | {figure} | {peer} | {theirs} | {ratio:.2f} | {bound} | {met} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
