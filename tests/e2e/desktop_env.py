"""A throw-away desktop for one test: its own home and XDG directories, and a recording
default handler in place of the browser, the mail program and the document viewer.

The handler is an ordinary desktop entry in the temporary data directory, made the default
for web and mail addresses and for common document types through `mimeapps.list` in the
temporary configuration directory. So the program's real GIO launch path runs, and every
address or file it hands to the desktop ends up as one line in `opener_log`.
"""

from __future__ import annotations

import os
from pathlib import Path
from urllib.parse import urlsplit

from polling import wait_until

APP_ID = "app.krt.desktop"
DEFAULT_PORTS = {"http": 80, "https": 443}
OPENER_ENTRY = "krt-e2e-opener.desktop"
OPENER_SCRIPT = Path(__file__).resolve().parent / "record_opener.sh"

URL_SCHEME_TYPES = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto"]
DOCUMENT_TYPES = ["application/pdf", "text/plain", "application/octet-stream"]

# Variables of the caller's session that would change what the program does or where it
# writes; each test sets what it needs explicitly.
_CLEARED_VARIABLES = [
    "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",
    "XDG_CACHE_HOME",
    "XDG_STATE_HOME",
    "XDG_RUNTIME_DIR",
    "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_TYPE",
    "WAYLAND_DISPLAY",
    "LANGUAGE",
    "LC_ALL",
    "LC_MESSAGES",
    "APPIMAGE",
]


def _cleared(name: str) -> bool:
    # Proxy settings of the caller's session (http_proxy, NO_PROXY, ...) would send the
    # program's requests for the stand-in servers elsewhere.
    return name in _CLEARED_VARIABLES or name.lower().endswith("_proxy")


def _desktop_exec_argument(path: Path) -> str:
    """`path` quoted for the Exec key of a desktop entry."""
    text = str(path)
    if any(c in text for c in '"`$\\\n%'):
        raise ValueError(f"cannot quote {text!r} for a desktop entry")
    return f'"{text}"'


def server_directory_name(origin: str) -> str:
    """The name of the directories of the server `origin`: "<scheme>_<host>_<port>"."""
    parts = urlsplit(origin)
    host = parts.netloc.rsplit(":", 1)[0] if parts.port is not None else parts.netloc
    return f"{parts.scheme}_{host}_{parts.port or DEFAULT_PORTS[parts.scheme]}"


class DesktopEnv:
    """Home and XDG directories under `root`.

    With `xdg_variables` (the usual case) XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME
    name directories outside the home directory, so that a program that ignored them would
    be caught writing into the home. Without, they are left unset and the directories are
    the XDG defaults inside the home.
    """

    def __init__(self, root: Path, *, xdg_variables: bool = True) -> None:
        self.root = root
        self.home = root / "home"
        self.xdg_variables = xdg_variables
        if xdg_variables:
            self.config_home = root / "xdg-config"
            self.data_home = root / "xdg-data"
            self.cache_home = root / "xdg-cache"
        else:
            self.config_home = self.home / ".config"
            self.data_home = self.home / ".local" / "share"
            self.cache_home = self.home / ".cache"
        self.runtime_dir = root / "runtime"
        self.opener_log = root / "opened.log"
        # Variables a test adds for the program only (a proxy, a locale).
        self.extra_variables: dict[str, str] = {}
        # The authorities the system trusts, as the program alone sees them: a bundle of the
        # test's own in place of the system's (see KrtProcess.start), or None for the system's.
        self.system_authorities: Path | None = None

        for directory in (self.home, self.config_home, self.data_home, self.cache_home):
            directory.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.mkdir(mode=0o700)
        self._install_recording_opener()

    # -- the program's files ----------------------------------------------------------

    @property
    def app_config_dir(self) -> Path:
        return self.config_home / APP_ID

    @property
    def server_file(self) -> Path:
        return self.app_config_dir / "server.json"

    @property
    def web_data_dir(self) -> Path:
        return self.data_home / APP_ID

    @property
    def app_cache_dir(self) -> Path:
        return self.cache_home / APP_ID

    # Each server's own files are in a directory named for its origin, "https_krt.example.org_443".
    def server_data_dir(self, origin: str) -> Path:
        """The web session of the server `origin` (cookies, local storage)."""
        return self.web_data_dir / "servers" / server_directory_name(origin)

    def server_cache_dir(self, origin: str) -> Path:
        """The documents and the web cache of the server `origin`."""
        return self.app_cache_dir / "servers" / server_directory_name(origin)

    def server_config_dir(self, origin: str) -> Path:
        """The trusted certificate of the server `origin`."""
        return self.app_config_dir / "servers" / server_directory_name(origin)

    def write_server_file(self, content: str | bytes) -> None:
        self.app_config_dir.mkdir(parents=True, exist_ok=True)
        data = content.encode("utf-8") if isinstance(content, str) else content
        self.server_file.write_bytes(data)

    def server_file_bytes(self) -> bytes | None:
        try:
            return self.server_file.read_bytes()
        except FileNotFoundError:
            return None

    # -- the environment the program runs in ------------------------------------------

    def environment(self) -> dict[str, str]:
        env = {k: v for k, v in os.environ.items() if not _cleared(k)}
        env["HOME"] = str(self.home)
        env["XDG_RUNTIME_DIR"] = str(self.runtime_dir)
        env.setdefault("XDG_DATA_DIRS", "/usr/local/share:/usr/share")
        env["LANG"] = "C.UTF-8"
        env["GDK_BACKEND"] = "x11"
        if self.xdg_variables:
            env["XDG_CONFIG_HOME"] = str(self.config_home)
            env["XDG_DATA_HOME"] = str(self.data_home)
            env["XDG_CACHE_HOME"] = str(self.cache_home)
        env.update(self.extra_variables)
        return env

    # -- the recording default handler ------------------------------------------------

    def write_private_bus_config(self) -> Path:
        """A session bus configuration for a bus of one test: anyone may own and call any name,
        and no service is activated on it. An accessibility bus started from such a bus would
        announce itself on the display and die with the bus, leaving later tests without one."""
        config = self.root / "session-bus.conf"
        config.write_text(
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
            "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
            "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>"
        )
        return config

    def _install_recording_opener(self) -> None:
        applications = self.data_home / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        types = URL_SCHEME_TYPES + DOCUMENT_TYPES
        (applications / OPENER_ENTRY).write_text(
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=KRT test opener\n"
            "Exec=/bin/sh "
            f"{_desktop_exec_argument(OPENER_SCRIPT)} {_desktop_exec_argument(self.opener_log)} %u\n"
            f"MimeType={';'.join(types)};\n"
            "NoDisplay=true\n"
        )
        associations = "".join(f"{t}={OPENER_ENTRY};\n" for t in types)
        (self.config_home / "mimeapps.list").write_text(
            "[Default Applications]\n" + associations + "\n[Added Associations]\n" + associations
        )

    def opened(self) -> list[str]:
        """What the desktop was asked to open so far, in the order the handler ran."""
        try:
            return self.opener_log.read_text().splitlines()
        except FileNotFoundError:
            return []

    def wait_for_opened(self, item: str, timeout: float = 30.0) -> list[str]:
        """Wait until `item` was handed to the desktop; returns everything opened so far."""
        return wait_until(
            lambda: self.opened() if item in self.opened() else None,
            timeout,
            lambda: f"the desktop to be asked to open {item!r} (it was asked for {self.opened()!r})",
        )
