"""Self-update through the real program: the stored server is an HTTPS update server on
127.0.0.1 whose certificate authority the program trusts through SSL_CERT_FILE; it offers
version 0.30.0 with a real minisign signature made with the development key. The
installation is an AppImage: APPIMAGE names a copy of a small program that records how it
was started, and the update is a newer build of that program. The question is answered
with a real click on its button.

The program waits 10 seconds after start before it asks the update server, so each test
takes at least that long.
"""

from __future__ import annotations

import json
import stat
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterator

import pytest

import x11
from conftest import PAGE_TIMEOUT
from desktop_env import DesktopEnv
from desktop_input import press_button
from dialogs import DIALOG_TIMEOUT, wait_for_dialog, wait_for_dialog_gone
from krt_process import KrtProcess
from polling import wait_until
from servers import UpdateServer
from update_offers import build_recorder, sign

FEED_PATH = "/api/desktop/update.json"
FILE_PATH = "/KRT.AppImage"
OFFERED = "0.30.0"
ARGUMENTS = ["alpha", "--beta=2", "two words"]

RESTART_TIMEOUT = 60.0

ENGLISH_QUESTION = f"KRT {OFFERED} is available. Update now? KRT restarts afterwards."
GERMAN_QUESTION = f"KRT {OFFERED} ist verfügbar. Jetzt aktualisieren? KRT startet danach neu."
ENGLISH_FAILURE = "The update could not be installed. KRT will try again at the next start."

@pytest.fixture(scope="session")
def recorders(tmp_path_factory: pytest.TempPathFactory) -> dict[str, bytes]:
    """The installed version (0.29.0) and the offered one (0.30.0) of the recording
    program, as the bytes of two real ELF executables."""
    directory = tmp_path_factory.mktemp("recorders")
    built = {}
    for version in ("0.29.0", OFFERED):
        built[version] = build_recorder(directory, version).read_bytes()
    return built


# The main window opens the same origin. The web view checks certificates against the
# system's store only, not SSL_CERT_FILE, so it refuses this test server and shows the
# program's failure page instead; the update task does not depend on the page.
PAGE = b"""<!doctype html><html lang="en"><head><meta charset="utf-8"><title>KRT update test
</title></head><body><p>The update server's own page.</p></body></html>"""


def offer(server: UpdateServer, served: bytes, signed: bytes, notes: str | None = None) -> None:
    """The server offers 0.30.0 with `notes`: `served` is the file it hands out, `signed` the
    bytes its signature was made for."""
    files = server.directory / "files"
    files.mkdir(exist_ok=True)
    (files / "served").write_bytes(served)
    (files / "signed").write_bytes(signed)
    manifest = {
        "version": OFFERED,
        "notes": notes,
        "url": server.origin + FILE_PATH,
        "signature": sign(files / "signed", f"timestamp:1\tversion:{OFFERED}"),
    }
    server.set_routes(
        {
            "/": {"status": 200, "body": PAGE.decode(), "headers": {"Content-Type": "text/html"}},
            FEED_PATH: {
                "status": 200,
                "body": json.dumps(manifest),
                "headers": {"Content-Type": "application/json"},
            },
            FILE_PATH: {"status": 200, "body_file": str(files / "served")},
        }
    )


# -- the program ---------------------------------------------------------------------------


class KrtWithArguments(KrtProcess):
    """The program started with command-line arguments, which a restart must hand on."""

    def __init__(self, binary: Path, desktop: DesktopEnv, arguments: list[str]) -> None:
        super().__init__(binary, desktop)
        self.arguments = arguments

    def start(self) -> "KrtWithArguments":
        with open(self._stdout_path, "wb") as stdout, open(self._stderr_path, "wb") as stderr:
            self._process = subprocess.Popen(
                [str(self.binary), *self.arguments],
                env=self.desktop.environment(),
                cwd=self.desktop.root,
                stdin=subprocess.DEVNULL,
                stdout=stdout,
                stderr=stderr,
            )
        return self

    def wait_for_end(self, timeout: float) -> int:
        assert self._process is not None
        try:
            return self._process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout} s") from None


@dataclass
class Installation:
    """The AppImage the program believes it runs from, and where its restart is recorded."""

    program_file: Path
    started_record: Path
    temporary_dir: Path

    def leftovers(self) -> list[str]:
        """What an installation attempt left in the temporary directory."""
        return sorted(p.name for p in self.temporary_dir.iterdir() if p.name.startswith("krt-"))

    def started_with(self) -> list[str] | None:
        try:
            fields = self.started_record.read_bytes().split(b"\0")[:-1]
        except FileNotFoundError:
            return None
        return [field.decode() for field in fields]


@pytest.fixture
def installation(desktop: DesktopEnv, update_server: UpdateServer, recorders) -> Installation:
    apps = desktop.root / "apps"
    apps.mkdir()
    program_file = apps / "KRT.AppImage"
    program_file.write_bytes(recorders["0.29.0"])
    program_file.chmod(0o755)
    temporary_dir = desktop.root / "tmp"
    temporary_dir.mkdir()
    found = Installation(program_file, desktop.root / "started.record", temporary_dir)
    desktop.extra_variables.update(
        {
            "APPIMAGE": str(program_file),
            "KRT_E2E_STARTED": str(found.started_record),
            "SSL_CERT_FILE": str(update_server.ca_file),
            "TMPDIR": str(temporary_dir),
        }
    )
    desktop.write_server_file(json.dumps({"url": update_server.origin}, separators=(",", ":")))
    return found


@pytest.fixture
def start_krt(
    krt_binary: Path, x_session: None, desktop: DesktopEnv
) -> Iterator[Callable[[], KrtWithArguments]]:
    """Starts the program with ARGUMENTS and waits for its window. At teardown a program
    still running is closed through its window; either way it must have ended with status
    0 and written nothing to standard output or standard error."""
    started: list[KrtWithArguments] = []

    def start() -> KrtWithArguments:
        app = KrtWithArguments(krt_binary, desktop, ARGUMENTS).start()
        started.append(app)
        app.wait_for_window(PAGE_TIMEOUT)
        return app

    yield start
    for app in started:
        try:
            ended = app.close()
        finally:
            app.kill()
        assert (ended.status, ended.stdout, ended.stderr) == (0, "", ""), (
            f"the program ended with status {ended.status}, "
            f"stdout {ended.stdout!r}, stderr {ended.stderr!r}"
        )


# -- the tests -----------------------------------------------------------------------------


def test_update_replaces_the_appimage_and_starts_it_again_with_the_same_arguments(
    start_krt, desktop: DesktopEnv, update_server: UpdateServer, installation: Installation,
    recorders,
) -> None:
    # The program sets the engine's switches for its own web view; the new build decides afresh.
    desktop.extra_variables["KRT_COMPOSITING"] = "off"
    offer(update_server, served=recorders[OFFERED], signed=recorders[OFFERED])
    app = start_krt()

    dialog = wait_for_dialog(app, ENGLISH_QUESTION)
    assert set(dialog.buttons) == {"Update", "Later"}
    press_button(dialog, "Update")

    assert app.wait_for_end(RESTART_TIMEOUT) == 0
    started = wait_until(installation.started_with, RESTART_TIMEOUT, "the restarted program")
    # The new build runs, from the program file, with the arguments of the old process.
    assert started == [OFFERED, str(installation.program_file), *ARGUMENTS]
    assert installation.program_file.read_bytes() == recorders[OFFERED]
    assert stat.S_IMODE(installation.program_file.stat().st_mode) == 0o755
    assert sorted(p.name for p in installation.program_file.parent.iterdir()) == ["KRT.AppImage"]
    assert installation.leftovers() == []
    assert update_server.requested_paths().count(FILE_PATH) == 1


def test_later_in_german_ends_the_task_without_a_download(
    start_krt, desktop: DesktopEnv, update_server: UpdateServer, installation: Installation,
    recorders,
) -> None:
    desktop.extra_variables["LANG"] = "de_DE.UTF-8"
    offer(update_server, served=recorders[OFFERED], signed=recorders[OFFERED])
    app = start_krt()

    dialog = wait_for_dialog(app, GERMAN_QUESTION)
    assert set(dialog.buttons) == {"Aktualisieren", "Später"}
    press_button(dialog, "Später")
    wait_for_dialog_gone(app, dialog)

    ended = app.close()
    assert ended.status == 0
    assert update_server.requested_paths().count(FEED_PATH) == 1
    assert FILE_PATH not in update_server.requested_paths()
    assert installation.program_file.read_bytes() == recorders["0.29.0"]
    assert installation.started_with() is None


def test_a_bad_signature_shows_the_warning_and_leaves_the_appimage_alone(
    start_krt, update_server: UpdateServer, installation: Installation, recorders
) -> None:
    # The signature is the maker's, but for other bytes than the ones served.
    offer(update_server, served=recorders[OFFERED], signed=recorders["0.29.0"])
    app = start_krt()

    question = wait_for_dialog(app, ENGLISH_QUESTION)
    press_button(question, "Update")
    warning = wait_for_dialog(app, ENGLISH_FAILURE, 60.0)
    assert FILE_PATH in update_server.requested_paths()
    assert list(warning.buttons) == ["OK"]
    press_button(warning, "OK")
    wait_for_dialog_gone(app, warning)

    assert app.running()
    ended = app.close()
    assert ended.status == 0
    assert installation.program_file.read_bytes() == recorders["0.29.0"]
    assert stat.S_IMODE(installation.program_file.stat().st_mode) == 0o755
    assert installation.started_with() is None
    assert installation.leftovers() == []


def test_a_mebibyte_of_release_notes_is_cut_to_a_dialog_that_fits_the_screen(
    start_krt, update_server: UpdateServer, installation: Installation, recorders
) -> None:
    # Release notes as a list of short lines, repeated to fill a manifest of almost 1 MiB
    # (the most a check reads; a line break takes two bytes in JSON): the dialog shows the
    # first 2000 characters.
    line = "- Fixed a crash.\n"
    notes = line * (((1 << 20) - 4096) // (len(line) + 1))
    offer(update_server, served=recorders[OFFERED], signed=recorders[OFFERED], notes=notes)
    shown = line * (2000 // len(line))
    shown += line[: 2000 - len(shown)] + "\u2026"
    app = start_krt()

    dialog = wait_for_dialog(app, ENGLISH_QUESTION + "\n\n" + shown)
    screen_width, screen_height = x11.screen_size()
    geometry = x11.window_geometry(dialog.window)
    assert geometry.width <= screen_width and geometry.height <= screen_height, (
        f"the dialog is {geometry.width}x{geometry.height} on a {screen_width}x{screen_height} "
        "screen"
    )
    press_button(dialog, "Later")
    wait_for_dialog_gone(app, dialog)

    assert app.running()
    ended = app.close()
    assert ended.status == 0
    assert FILE_PATH not in update_server.requested_paths()
    assert installation.program_file.read_bytes() == recorders["0.29.0"]


# -- the way to the network -----------------------------------------------------------------


def test_the_page_and_the_update_check_take_the_desktops_proxy(
    start_krt, desktop: DesktopEnv, update_server: UpdateServer, installation: Installation
) -> None:
    # GNOME's proxy settings, in the key file GIO's settings read here: a manual proxy for
    # https, no host left out. No proxy variable is in the environment.
    desktop.extra_variables.update({"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile"})
    keyfile = desktop.config_home / "glib-2.0" / "settings" / "keyfile"
    keyfile.parent.mkdir(parents=True)
    keyfile.write_text(
        "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
        f"[system/proxy/https]\nhost='127.0.0.1'\nport={update_server.proxy_port}\n")
    start_krt()

    target = f"127.0.0.1:{update_server.port}"

    def tunnels() -> list[str]:
        return [request["headers"].get("user-agent", "") for request in update_server.requests()
                if request["method"] == "CONNECT" and request["path"] == target]

    # The updater names itself on its tunnel; the web view's tunnel carries the page's request.
    wait_until(lambda: any(agent.startswith("krt-desktop-updater/") for agent in tunnels()),
               DIALOG_TIMEOUT, lambda: f"the update check to go through the proxy ({tunnels()})")
    assert any(not agent.startswith("krt-desktop-updater/") for agent in tunnels()), tunnels()
    # The request inside the tunnel is recorded once the server has read it, after the tunnel.
    wait_until(lambda: any(request["server"] == "https" and request["path"].startswith(FEED_PATH)
                           for request in update_server.requests()),
               DIALOG_TIMEOUT, "the update check's request through the tunnel")
