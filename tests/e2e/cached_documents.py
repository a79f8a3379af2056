"""Documents in the program's cache as its store leaves them, put there by a test:
servers/<server>/documents/<id>/<version>/<name>, read-only, <server> being the server's
directory name ("https_krt.example.org_443")."""

from __future__ import annotations

import os
from pathlib import Path
from urllib.parse import urlsplit

from desktop_env import DesktopEnv

DEFAULT_PORTS = {"http": 80, "https": 443}


def server_directory_name(origin: str) -> str:
    parts = urlsplit(origin)
    host = parts.netloc.rsplit(":", 1)[0] if parts.port is not None else parts.netloc
    return f"{parts.scheme}_{host}_{parts.port or DEFAULT_PORTS[parts.scheme]}"


def documents_dir(desktop: DesktopEnv, origin: str) -> Path:
    return desktop.app_cache_dir / "servers" / server_directory_name(origin) / "documents"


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
