"""Documents handed over by the server's page, downloads the web view saves, and the pruning
of old document versions at start-up, all through the real program.

The page fetches the file's bytes from the stand-in server, as the web application fetches
them from its server, and hands them to open_document; the test reads the stored files and
what the desktop's default handler was asked to open.
"""

from __future__ import annotations

import os
import stat
import time
from collections import Counter
from pathlib import Path
from typing import Callable
from urllib.parse import unquote

from accessibility import wait_for_shown_page
from answers import answered_error, problems, rejected, resolved
from cached_documents import documents_dir
from conftest import PAGE_TIMEOUT
from desktop_env import DOCUMENT_TYPES, OPENER_ENTRY, URL_SCHEME_TYPES, DesktopEnv
from desktop_input import click_in_window, give_input
from krt_process import KrtProcess
from pages import SENTINEL_URL, page, probe
from polling import wait_until
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

DAY = 24 * 60 * 60

def hand_over_page(plan: list[dict], report_url: str) -> str:
    script = probe("hand_over_documents", {"plan": plan, "sentinel": SENTINEL_URL})
    return page("KRT test documents", script, report_url)


def headers(document: str, version: str, name: str) -> dict[str, str]:
    return {"x-krt-document": document, "x-krt-version": version, "x-krt-file-name": name}


def opened_paths(desktop: DesktopEnv) -> list[str]:
    """The local files the desktop was asked to open. GIO hands a handler whose command
    line takes addresses either the file:// address or, for local files, the path."""
    return [
        unquote(item.removeprefix("file://")) if item.startswith("file://") else item
        for item in desktop.opened()
        if item.startswith(("file:///", "/"))
    ]


def associate_with_recording_opener(desktop: DesktopEnv, types: list[str]) -> None:
    """Make the recording handler the default for `types` too, so that no real viewer of
    the machine is started for them."""
    lines = "".join(f"{t}={OPENER_ENTRY};\n" for t in URL_SCHEME_TYPES + DOCUMENT_TYPES + types)
    (desktop.config_home / "mimeapps.list").write_text(
        "[Default Applications]\n" + lines + "\n[Added Associations]\n" + lines
    )


def run_plan(launch: Launch, server: StandInServer, plan: list[dict]) -> tuple[KrtProcess, dict]:
    server.add_page("/", hand_over_page(plan, server.url("/report")))
    app = launch(server)
    assert app.main_window is not None
    give_input(app.main_window, server, "sentinel", 3 * PAGE_TIMEOUT)
    seen = server.wait_for_report(lambda r: r.get("context") == "documents", 3 * PAGE_TIMEOUT)
    return app, seen


# -- open_document -------------------------------------------------------------------------


def test_documents_are_stored_once_read_only_with_their_exact_bytes_and_opened(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    associate_with_recording_opener(desktop, ["image/jpeg"])
    files = {
        "big": os.urandom(6 * 1024 * 1024 + 7),
        "scan": os.urandom(300 * 1024),
        "blob": os.urandom(2 * 1024 * 1024),
        "small": b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\nsmall\n",
        "other": os.urandom(4096),
    }
    for name, data in files.items():
        server.add_page(f"/files/{name}", data, "application/octet-stream")
    long_id, long_version = "a" * 64, "B-_9" * 16
    # (source, body form, headers, stored path below the documents directory, stored bytes)
    cases = [
        ("big", "buffer", headers("report-2024", "v1", "Bericht%20M%C3%A4rz.pdf"),
         "report-2024/v1/Bericht März.pdf", files["big"]),
        ("scan", "view", headers("scan", "7", "scan.JPG"), "scan/7/scan.JPG", files["scan"]),
        ("blob", "blob", headers("A-b_9", "3", "a+b.pdf"), "A-b_9/3/a+b.pdf", files["blob"]),
        (None, "buffer", headers("empty", "1", "notes.txt"), "empty/1/notes.txt", b""),
        ("small", "buffer", headers(long_id, long_version, "Report.PDF"),
         f"{long_id}/{long_version}/Report.PDF", files["small"]),
        # The same id and version again with other bytes: the stored file stays as it was
        # and is opened again.
        ("other", "blob", headers("report-2024", "v1", "Bericht%20M%C3%A4rz.pdf"),
         "report-2024/v1/Bericht März.pdf", files["big"]),
    ]
    plan = [
        {"source": f"/files/{source}" if source else None, "body": body, "headers": sent}
        for source, body, sent, _, _ in cases
    ]

    app, seen = run_plan(launch_krt, server, plan)

    assert problems(
        {str(i): resolved(None) for i in range(len(cases))},
        {str(i): answer for i, answer in enumerate(seen["answers"])},
    ) == []
    root = documents_dir(desktop, server.origin)
    stored = {path: data for _, _, _, path, data in cases}
    for path, data in stored.items():
        file = root / path
        assert file.read_bytes() == data, f"{path} does not hold the bytes handed over"
        assert stat.S_IMODE(file.stat().st_mode) & 0o222 == 0, f"{path} is writable"
        # Nothing else is left beside the document, no temporary file either.
        assert [p.name for p in file.parent.iterdir()] == [file.name]
    assert sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file()) == sorted(stored)

    # Every call opened its file, the repeated one too; the handlers run as processes of
    # their own, so their order is not fixed.
    expected = Counter(str(root / path) for _, _, _, path, _ in cases)
    wait_until(
        lambda: Counter(opened_paths(desktop)) == expected,
        PAGE_TIMEOUT,
        lambda: f"the desktop to be asked to open {dict(expected)} (it was asked for {desktop.opened()})",
    )
    desktop.wait_for_opened(SENTINEL_URL)
    assert len(desktop.opened()) == len(cases) + 1


def test_open_document_refuses_bad_requests_with_the_exact_error(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    server.add_page("/files/small", b"%PDF-1.4 small", "application/octet-stream")
    good = headers("doc", "1", "report.pdf")
    cases = [
        # (what, body form, headers, expected error)
        ("an argument object", "json", {}, "expected the file's bytes"),
        ("a JSON body with every header", "fetch-json", good, "expected the file's bytes"),
        ("no header", "buffer", {}, "missing x-krt-document"),
        ("only the document header", "buffer", {"x-krt-document": "doc"}, "missing x-krt-version"),
        ("no file name header", "buffer", {"x-krt-document": "doc", "x-krt-version": "1"},
         "missing x-krt-file-name"),
        ("a file name that is not ASCII", "buffer", headers("doc", "1", "caf\u00e9.pdf"),
         "missing x-krt-file-name"),
        ("a file name that is not UTF-8, with bad ids", "buffer", headers("a.b", "a b", "%FF.pdf"),
         "invalid file name"),
        ("a document id of 65 characters", "buffer", headers("a" * 65, "1", "report.pdf"), "invalid id"),
        ("a document id with a dot", "buffer", headers("2.1", "1", "report.pdf"), "invalid id"),
        ("a document id with a slash", "buffer", headers("a/b", "1", "report.pdf"), "invalid id"),
        ("an empty version id", "buffer", headers("doc", "", "report.pdf"), "invalid id"),
        ("a version id with a space", "buffer", headers("doc", "a b", "report.pdf"), "invalid id"),
        ("a program", "buffer", headers("doc", "1", "report.exe"), "not-a-document"),
        ("no extension", "buffer", headers("doc", "1", "report"), "not-a-document"),
        ("nothing but an extension", "buffer", headers("doc", "1", ".pdf"), "not-a-document"),
        ("an archive", "buffer", headers("doc", "1", "archive.tar.gz"), "not-a-document"),
    ]
    plan = [{"source": "/files/small", "body": body, "headers": sent} for _, body, sent, _ in cases]

    app, seen = run_plan(launch_krt, server, plan)

    expectations = {
        what: answered_error(error) if body == "fetch-json" else rejected(error)
        for what, body, _, error in cases
    }
    assert problems(expectations, dict(zip([c[0] for c in cases], seen["answers"]))) == []
    # A refused request leaves nothing on disk and opens nothing.
    assert seen["sentinel"] == {"outcome": "resolved", "value": None}
    desktop.wait_for_opened(SENTINEL_URL)
    assert desktop.opened() == [SENTINEL_URL]
    root = documents_dir(desktop, server.origin)
    assert not root.exists() or list(root.iterdir()) == []


# -- downloads -----------------------------------------------------------------------------

def test_downloads_land_in_the_download_directory_under_unique_names(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, download_dir: Path
) -> None:
    report = os.urandom(256 * 1024)
    server.add_page(
        "/files/report.pdf", report, "application/pdf",
        {"Content-Disposition": 'attachment; filename="report.pdf"'},
    )
    steps = [
        # (step for the page, file expected afterwards, its bytes)
        ({"kind": "blob", "name": "notes.pdf", "text": "first notes\n"}, "notes.pdf", b"first notes\n"),
        ({"kind": "link", "href": "/files/report.pdf"}, "report.pdf", report),
        ({"kind": "blob", "name": "notes.pdf", "text": "second notes\n"}, "notes (1).pdf", b"second notes\n"),
        ({"kind": "link", "href": "/files/report.pdf"}, "report (1).pdf", report),
        ({"kind": "blob", "name": "README", "text": "read me\n"}, "README", b"read me\n"),
        ({"kind": "blob", "name": "README", "text": "read me too\n"}, "README (1)", b"read me too\n"),
        ({"kind": "blob", "name": "notes.pdf", "text": "third notes\n"}, "notes (2).pdf", b"third notes\n"),
    ]
    script = probe("downloads", {"steps": [step for step, _, _ in steps]})
    server.add_page("/", page("KRT test downloads", script, server.url("/report")))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "download" and "ready" in r, PAGE_TIMEOUT)
    assert app.main_window is not None

    expected: dict[str, bytes] = {}
    for index, (_, name, data) in enumerate(steps):
        click_in_window(app.main_window, 300, 300)
        server.wait_for_report(
            lambda r: r.get("context") == "download" and r.get("step") == index, PAGE_TIMEOUT
        )
        expected[name] = data
        # The next download may only start once this one has its name on disk.
        wait_until(
            lambda: (download_dir / name).is_file() and (download_dir / name).read_bytes() == data,
            PAGE_TIMEOUT,
            lambda: f"{name!r} with its bytes in the download directory "
            f"(it holds {sorted(p.name for p in download_dir.iterdir())})",
        )

    wait_until(
        lambda: sorted(p.name for p in download_dir.iterdir()) == sorted(expected),
        PAGE_TIMEOUT,
        lambda: f"exactly {sorted(expected)} in the download directory "
        f"(it holds {sorted(p.name for p in download_dir.iterdir())})",
    )
    assert {name: (download_dir / name).read_bytes() for name in expected} == expected
    # The server's attachment was fetched twice, and the window stayed on its page.
    assert len(server.requests_for("/files/report.pdf", "GET")) == 2
    assert wait_for_shown_page(app.pid, server.origin, PAGE_TIMEOUT).uri == server.url("/")
    # Nothing was handed to the desktop's handlers.
    assert desktop.opened() == []


# -- pruning -------------------------------------------------------------------------------


def test_versions_older_than_seven_days_are_pruned_at_start(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    root = documents_dir(desktop, server.origin)
    now = time.time()

    def version(document: str, name: str, age: float) -> Path:
        directory = root / document / name
        directory.mkdir(parents=True)
        file = directory / "report.pdf"
        file.write_bytes(b"%PDF-1.4 " + name.encode())
        file.chmod(0o444)
        os.utime(directory, (now - age, now - age))
        return directory

    old_alone = version("old", "v1", 8 * DAY)
    old_beside_new = version("mixed", "v1", 7 * DAY + 60)
    new_beside_old = version("mixed", "v2", 6 * DAY)
    new = version("new", "v1", 6 * DAY)
    recent = version("new", "v2", 0)
    loose = root / "loose.pdf"
    loose.write_bytes(b"left alone")
    os.utime(loose, (now - 30 * DAY, now - 30 * DAY))

    app = launch_krt(server)

    def pruned() -> bool:
        return not old_alone.exists() and not old_beside_new.exists()

    wait_until(pruned, PAGE_TIMEOUT, lambda: f"the old versions to go (left: {sorted(map(str, root.rglob('*')))})")
    # Closing the program ends the pruning thread at the latest.
    app.close()
    assert not (root / "old").exists(), "the emptied document directory stayed"
    for kept in (new_beside_old, new, recent):
        assert (kept / "report.pdf").read_bytes() == b"%PDF-1.4 " + kept.name.encode()
    assert loose.read_bytes() == b"left alone"
    assert sorted(p.name for p in root.iterdir()) == ["loose.pdf", "mixed", "new"]
