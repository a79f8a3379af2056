"""Documents in the program's cache as its store leaves them, put there by a test:
servers/<server>/documents/<id>/<version>/<name>, read-only (see DesktopEnv.server_cache_dir)."""

from __future__ import annotations

import os
from pathlib import Path

from desktop_env import DesktopEnv


def documents_dir(desktop: DesktopEnv, origin: str) -> Path:
    return desktop.server_cache_dir(origin) / "documents"


def cache_document(desktop: DesktopEnv, origin: str, document: str, version: str, name: str,
                   data: bytes = b"%PDF-1.4 cached", opened: float | None = None) -> Path:
    """Stores `data` as version `version` of the server `origin`'s document `document` under
    `name`; `opened` (seconds since 1970) is when it was last opened, the time it was stored
    when not given."""
    path = documents_dir(desktop, origin) / document / version / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    path.chmod(0o444)
    if opened is not None:
        os.utime(path, (opened, opened))
    return path
