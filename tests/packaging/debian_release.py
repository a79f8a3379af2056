"""Another Debian release than the build machine's, to install the package there as a user of
that release does: a minimal system made with debootstrap from Debian's archive, copied afresh
for each run of the tests from a copy kept between runs, and entered through a mount namespace
of its own and chroot.

The kept systems and the packages apt downloads into them live in KRT_TEST_CACHE (default
/var/cache/krt-desktop-tests); a kept system older than KEPT_DAYS is made again. The mount
namespace ends with its last process and its mounts with it, so nothing stays mounted on the
machine, also when a test is killed.

Inside, the system shares the machine's network (servers on 127.0.0.1), its processes (a
program keeps its process id, by which the tests find its window), /dev, /sys and the
temporary directory (the X display's socket and authority, the private session bus, the tests'
own files, at the same paths); /proc is its own mount. The accessibility bus's socket directory
is shared too, so that the tests read the program's dialogs as they do on the machine.
"""

from __future__ import annotations

import fcntl
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

CACHE = Path(os.environ.get("KRT_TEST_CACHE", "/var/cache/krt-desktop-tests"))
MIRROR = os.environ.get("KRT_TEST_DEBIAN_MIRROR", "http://deb.debian.org/debian")
KEPT_DAYS = 30

# debootstrap and apt reach the network; a slow mirror takes minutes.
NETWORK_TIMEOUT = 900.0

# What every desktop system has that the minimal one lacks and the program's start needs
# beside the package's own dependencies: readable text in its dialogs.
DESKTOP_PACKAGES = ("fonts-dejavu-core",)

# Where the machine's root is while the system becomes the root, inside the system.
OLD_ROOT = ".krt-machine-root"


def _made(root: Path) -> Path:
    return root / ".krt-made"


def _kept_system(codename: str) -> Path:
    """The minimal system of release `codename`, made once and kept in CACHE."""
    CACHE.mkdir(parents=True, exist_ok=True)
    kept = CACHE / f"debian-{codename}"
    with open(CACHE / ".lock", "w") as lock:
        # One run at a time makes or renews a kept system.
        fcntl.flock(lock, fcntl.LOCK_EX)
        made = _made(kept)
        if made.exists() and time.time() - made.stat().st_mtime < KEPT_DAYS * 86400:
            return kept
        partial = CACHE / f"debian-{codename}.partial"
        shutil.rmtree(partial, ignore_errors=True)
        result = subprocess.run(
            ["debootstrap", "--variant=minbase", codename, str(partial), MIRROR],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=NETWORK_TIMEOUT,
        )
        if result.returncode != 0:
            raise AssertionError(
                f"debootstrap {codename} from {MIRROR} failed ({result.returncode}):\n"
                + "\n".join((result.stdout + result.stderr).splitlines()[-30:])
            )
        _made(partial).touch()
        shutil.rmtree(kept, ignore_errors=True)
        partial.rename(kept)
        return kept


def _socket_directory(address: str) -> Path | None:
    """The directory of the socket a D-Bus address names by path, if it names one."""
    match = re.search(r"(?:^|;)unix:(?:[^;]*,)?path=([^,;]+)", address)
    return Path(match.group(1)).parent if match else None


_accessibility_bus: list[str] = []


def _accessibility_bus_address() -> str:
    """The accessibility bus of the test's session, asked until it answers (the question starts
    the bus), then kept: it lives as long as the session."""
    if _accessibility_bus:
        return _accessibility_bus[0]
    result = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
         "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=60,
    )
    match = re.search(r"'([^']*)'", result.stdout)
    if result.returncode != 0 or not match:
        return ""
    _accessibility_bus.append(match.group(1))
    return match.group(1)


class DebianSystem:
    """A fresh copy of a kept system of another release, made in `root` (which must not exist
    yet)."""

    def __init__(self, codename: str, root: Path) -> None:
        self.codename = codename
        self.root = root
        self.archives = CACHE / f"apt-archives-{codename}"
        (self.archives / "partial").mkdir(parents=True, exist_ok=True)
        subprocess.run(["cp", "-a", "--reflink=auto", str(_kept_system(codename)), str(root)], check=True)
        for name in ("resolv.conf", "hosts", "machine-id"):
            if Path("/etc", name).exists():
                shutil.copyfile(Path("/etc", name), root / "etc" / name)
        # Packages are unpacked, never started as services.
        policy = root / "usr" / "sbin" / "policy-rc.d"
        policy.write_text("#!/bin/sh\nexit 101\n")
        policy.chmod(0o755)

    def _shared(self) -> list[Path]:
        shared = {Path("/tmp"), Path(tempfile.gettempdir())}
        for address in (os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""), _accessibility_bus_address()):
            directory = _socket_directory(address)
            if directory is not None:
                shared.add(directory)
        # A directory inside another shared one is shared with it.
        return sorted(d for d in shared if not any(o != d and d.is_relative_to(o) for o in shared))

    def command(self, argv: list[str]) -> list[str]:
        """`argv` run inside the system; the command keeps the process id of the caller's
        child (unshare, sh and chroot each hand it on with exec).

        The system becomes the root of the namespace with pivot_root, not only the root of
        the process: the kernel refuses new user namespaces to a process in a chroot, and the
        web engine's sandbox makes them. The machine's own root is then unmounted."""
        root = shlex.quote(str(self.root))
        steps = [f"mount --rbind {root} {root}",
                 f"mount -t proc proc {root}/proc",
                 f"mount --rbind /dev {root}/dev",
                 f"mount --rbind /sys {root}/sys",
                 f"mount --bind {shlex.quote(str(self.archives))} {root}/var/cache/apt/archives"]
        for directory in self._shared():
            inside = shlex.quote(f"{self.root}{directory}")
            steps.append(f"mkdir -p {inside} && mount --bind {shlex.quote(str(directory))} {inside}")
        steps += [f"cd {root}",
                  f"mkdir -p {OLD_ROOT}",
                  f"pivot_root . {OLD_ROOT}",
                  f"exec chroot . sh -c 'umount -l /{OLD_ROOT} && exec \"$@\"' sh " + shlex.join(argv)]
        return ["unshare", "--mount", "--propagation", "private", "sh", "-ec", "\n".join(steps)]

    def run(self, *argv: str, timeout: float = 300.0) -> subprocess.CompletedProcess[str]:
        """`argv` run inside the system to its end; its output is standard output and error
        together."""
        return subprocess.run(
            self.command(list(argv)),
            env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"},
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            timeout=timeout,
        )

    def install_with_apt(self, *packages: str) -> subprocess.CompletedProcess[str]:
        """apt-get install of `packages` (names, or paths of package files) with their
        dependencies from the release's archive, as a user installs a downloaded .deb. The
        package lists are fetched anew first."""
        updated = self.run("apt-get", "update", "-q", timeout=NETWORK_TIMEOUT)
        if updated.returncode != 0:
            return updated
        return self.run("apt-get", "install", "-y", "-q", "--no-install-recommends", *packages,
                        timeout=NETWORK_TIMEOUT)

    def remove(self) -> None:
        shutil.rmtree(self.root, ignore_errors=True)
