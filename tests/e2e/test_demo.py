"""scripts/demo as a user runs it while a KRT desktop of theirs is already open: the demo's
program runs on its own session bus, so it shows its own window on the demo server instead
of handing its launch to the running program; and it writes nothing into the user's home.

The private bus of tests/e2e/run plays the user's session here. The demo is started with the
program already built (KRT_DEMO_PROGRAM) and ends once its window is up
(KRT_DEMO_UNTIL_WINDOW), so the test stays short and needs nobody to close a window."""

from __future__ import annotations

import os
import re
import subprocess
from pathlib import Path

from conftest import PAGE_TIMEOUT, REPO, server_file_for
from desktop_env import DesktopEnv
from krt_process import KrtProcess
from stand_in_server import StandInServer

DEMO_TIMEOUT = 240.0


def files_under(root: Path) -> list[str]:
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


def test_the_demo_shows_its_own_window_while_the_users_krt_desktop_runs(
    krt_binary: Path, x_session: None, tmp_path: Path
) -> None:
    users = DesktopEnv(tmp_path / "user")
    demo_home = tmp_path / "demo-home"
    demo_home.mkdir()
    with StandInServer() as server:
        users.write_server_file(server_file_for(server.origin))
        running = KrtProcess(krt_binary, users).start()
        try:
            users_window = running.wait_for_window(PAGE_TIMEOUT)

            env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
            env.update(
                HOME=str(demo_home),
                KRT_DEMO_PROGRAM=str(krt_binary),
                KRT_DEMO_UNTIL_WINDOW="1",
                GDK_BACKEND="x11",
            )
            # The output goes to files, not pipes: a service the demo's bus started may keep
            # them open after the demo ended, and a pipe would keep the test waiting for it.
            with open(tmp_path / "demo.stdout", "w+") as stdout, \
                    open(tmp_path / "demo.stderr", "w+") as stderr:
                status = subprocess.run(
                    [str(REPO / "scripts" / "demo")],
                    env=env,
                    stdin=subprocess.DEVNULL,
                    stdout=stdout,
                    stderr=stderr,
                    timeout=DEMO_TIMEOUT,
                ).returncode
            demo = subprocess.CompletedProcess(
                [], status, (tmp_path / "demo.stdout").read_text(),
                (tmp_path / "demo.stderr").read_text())

            assert demo.returncode == 0, f"stdout {demo.stdout!r}, stderr {demo.stderr!r}"
            shown = re.search(r"showing the demo library served at (\S+) in window (\d+)", demo.stdout)
            assert shown, demo.stdout
            # The window is the demo program's own, not the running program's.
            assert int(shown.group(2)) != users_window
            # The user's program was not handed the launch: it still shows its one window on
            # its own server, which the demo never asked for anything.
            assert running.running() and running.visible_windows() == [users_window]
            assert server.origin != shown.group(1)
            assert files_under(demo_home) == []
            ended = running.close()
        finally:
            running.kill()
    assert ended.status == 0
