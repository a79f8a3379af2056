"""A throw-away desktop for one program start: its own home and XDG directories, and a
recording default handler for web addresses and PDF files.

The handler is a desktop entry in the temporary data directory, made the default through
`mimeapps.list` in the temporary configuration directory, so the program's real GIO launch
path runs; the handler only appends what it was given to `opened.log` and opens nothing.
"""

from __future__ import annotations

import json
import os
from pathlib import Path

APP_ID = "app.krt.desktop"
HANDLER_TYPES = ["application/pdf", "x-scheme-handler/http", "x-scheme-handler/https"]

RECORDER = """#!/bin/sh
log=$1
shift
for item in "$@"; do printf '%s\\n' "$item" >>"$log"; done
"""


class Desktop:
    def __init__(self, root: Path) -> None:
        self.root = root
        self.home = root / "home"
        self.config_home = root / "config"
        self.data_home = root / "data"
        self.cache_home = root / "cache"
        self.runtime_dir = root / "runtime"
        self.opened_log = root / "opened.log"
        for directory in (self.home, self.config_home, self.data_home, self.cache_home):
            directory.mkdir(parents=True)
        self.runtime_dir.mkdir(mode=0o700)
        self._install_recorder()

    @property
    def documents_dir(self) -> Path:
        return self.cache_home / APP_ID / "documents"

    def write_server_file(self, origin: str) -> None:
        directory = self.config_home / APP_ID
        directory.mkdir(parents=True, exist_ok=True)
        (directory / "server.json").write_text(json.dumps({"url": origin}))

    def environment(self, extra: dict[str, str] | None = None) -> dict[str, str]:
        keep = {"PATH", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "TERM", "USER"}
        env = {k: v for k, v in os.environ.items() if k in keep}
        env.update(
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.config_home),
            XDG_DATA_HOME=str(self.data_home),
            XDG_CACHE_HOME=str(self.cache_home),
            XDG_RUNTIME_DIR=str(self.runtime_dir),
            XDG_DATA_DIRS="/usr/local/share:/usr/share",
            LANG="C.UTF-8",
            GDK_BACKEND="x11",
        )
        env.update(extra or {})
        return env

    def opened(self) -> list[str]:
        try:
            return self.opened_log.read_text().splitlines()
        except FileNotFoundError:
            return []

    def _install_recorder(self) -> None:
        script = self.root / "record-opened.sh"
        script.write_text(RECORDER)
        script.chmod(0o755)
        applications = self.data_home / "applications"
        applications.mkdir()
        entry = "krt-bench-recorder.desktop"
        (applications / entry).write_text(
            "[Desktop Entry]\nType=Application\nName=KRT bench recorder\nNoDisplay=true\n"
            f'Exec="{script}" "{self.opened_log}" %u\n'
            f"MimeType={';'.join(HANDLER_TYPES)};\n"
        )
        defaults = "".join(f"{t}={entry};\n" for t in HANDLER_TYPES)
        (self.config_home / "mimeapps.list").write_text(
            f"[Default Applications]\n{defaults}\n[Added Associations]\n{defaults}"
        )
