#!/usr/bin/env python3
"""Benchmark: the updater's download and signature check of a large file against curl.

Serves one file (100 MB by default) from the updater tests' HTTPS server on 127.0.0.1
(tests/data/updates/feed_server.py, with a throw-away certificate authority), signs it with
the development minisign key, and then measures in the same run, after one warm-up of each:

  - bench/update_download.cpp: krt::updates::download_and_verify of the file (download into
    memory, then the minisign check), built against a Release build of the updates library;
  - curl -o /dev/null of the same URL.

Each is run as a fresh process, alternating which goes first, and timed from start to end;
the medians are compared. The driver also reports its resident memory before the call and
its peak, whose difference is compared with the file's size. Prints one Markdown table row
(and its header). Targets: at most 1.15 x curl's time, peak growth at most 1.3 x the file.
A second row shows where the driver's time goes: the medians of the download into memory
(which, for the default prehashed signature, takes the file's digest on the way) and of the
signature check after it, timed apart, and of only touching as much fresh memory as the file
needs with ordinary pages (a std::string), which curl writing to /dev/null never does.

Usage: bench/update_download.py [--build-dir DIR] [--size-mb N] [--runs N]
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
UPDATE_DATA = REPO / "tests" / "data" / "updates"
KEY_DIR = REPO / "tests" / "data" / "minisign"
TIME_TARGET = 1.15
MEMORY_TARGET = 1.3


def build_driver(build_dir: Path) -> Path:
    """Builds the updates library (Release) and links the driver against it."""
    if not (build_dir / "build.ninja").exists():
        subprocess.run(
            ["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
            check=True, stdout=subprocess.DEVNULL,
        )
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "krt_updates", "-j2"],
                   check=True, stdout=subprocess.DEVNULL)
    libraries = [build_dir / "src" / part / f"libkrt_{part}.a"
                 for part in ("updates", "server", "base")]
    system = subprocess.run(["pkg-config", "--libs", "libcurl", "libsodium", "icu-uc"],
                            check=True, capture_output=True, text=True).stdout.split()
    driver = build_dir / "bench" / "update_download"
    driver.parent.mkdir(exist_ok=True)
    subprocess.run(
        ["c++", "-std=c++23", "-O2", "-pthread", f"-I{REPO / 'src'}",
         f"-I{build_dir / 'src' / 'generated'}", str(REPO / "bench" / "update_download.cpp"),
         *map(str, libraries), *system, "-o", str(driver)],
        check=True,
    )
    return driver


class Server:
    def __init__(self, directory: Path) -> None:
        subprocess.run(["sh", str(UPDATE_DATA / "make_test_certificates.sh"), str(directory)],
                       check=True)
        self.directory = directory
        self.process = subprocess.Popen(
            [sys.executable, str(UPDATE_DATA / "feed_server.py"), str(directory),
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


def timed(argv: list[str], env: dict[str, str]) -> tuple[float, str]:
    start = time.perf_counter()
    result = subprocess.run(argv, env=env, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"{argv[0]} failed ({result.returncode}): {result.stderr.strip()}")
    return elapsed, result.stdout


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, default=REPO / "build" / "bench-updates")
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    for tool in ("curl", "minisign", "openssl", "cmake", "c++", "pkg-config"):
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
            subprocess.run(["minisign", "-S", "-q", "-s", str(KEY_DIR / "test.key"), "-m",
                            str(file), "-x", str(work / "KRT.minisig"), "-t",
                            "version:0.30.0"], check=True)
            (work / "signature.b64").write_text(
                base64.b64encode((work / "KRT.minisig").read_bytes()).decode())
            url = server.serve("/KRT.AppImage", file)
            ca = str(work / "server" / "ca.pem")
            env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
            env["SSL_CERT_FILE"] = ca
            krt = [str(driver), url, str(work / "signature.b64"),
                   str(KEY_DIR / "test.pub.b64"), "0.30.0"]
            curl = ["curl", "--silent", "--show-error", "--fail", "--http1.1", "--cacert", ca,
                    "-o", "/dev/null", url]

            # Warm-up: the file in the page cache, the server's code paths, the binaries.
            timed(curl, env)
            timed(krt, env)
            krt_times, curl_times, growths = [], [], []
            parts: dict[str, list[float]] = {"download": [], "verify": [], "touch": []}
            for run in range(options.runs):
                order = [("krt", krt), ("curl", curl)]
                if run % 2:
                    order.reverse()
                for name, argv in order:
                    elapsed, output = timed(argv, env)
                    if name == "curl":
                        curl_times.append(elapsed)
                        continue
                    krt_times.append(elapsed)
                    report = json.loads(output)
                    if report["bytes"] != size:
                        raise SystemExit(f"the driver got {report['bytes']} bytes, not {size}")
                    growths.append((report["peak_kb"] - report["rss_before_kb"]) * 1024)
            for _ in range(options.runs):
                report = json.loads(timed([*krt, "parts"], env)[1])
                for name in parts:
                    parts[name].append(report[f"{name}_seconds"])
        finally:
            server.stop()

    krt_median = statistics.median(krt_times)
    curl_median = statistics.median(curl_times)
    ratio = krt_median / curl_median
    growth = max(growths)
    growth_ratio = growth / size
    verdict = lambda met: "met" if met else "missed"  # noqa: E731
    print(f"| benchmark | file | download_and_verify, median of {options.runs} "
          f"| curl -o /dev/null, median of {options.runs} | time ratio (target <= {TIME_TARGET}) "
          f"| peak memory growth (target <= {MEMORY_TARGET} x file) |")
    print("|---|---|---|---|---|---|")
    print(f"| update download | {options.size_mb} MB | {krt_median:.3f} s | {curl_median:.3f} s "
          f"| {ratio:.2f} ({verdict(ratio <= TIME_TARGET)}) "
          f"| {growth / 1e6:.1f} MB = {growth_ratio:.2f} x "
          f"({verdict(growth_ratio <= MEMORY_TARGET)}) |")
    median = {name: statistics.median(times) for name, times in parts.items()}
    print(f"| where the time goes | {options.size_mb} MB "
          f"| download into memory {median['download']:.3f} s "
          f"+ signature check {median['verify']:.3f} s "
          f"| touching {options.size_mb} MB of fresh memory alone: {median['touch']:.3f} s | | |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
