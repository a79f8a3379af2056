"""The Arch Linux recipe, run in bash as makepkg runs it (makepkg itself is not on Debian): its
package metadata, its refusal to build without the update key, and its package step, which
installs the program's files and the pacman marker."""

from __future__ import annotations

import os
import stat
import subprocess
from pathlib import Path

from conftest import Packages
from package_facts import PACKAGE_NAME, PACKAGED_FILES, PACMAN_MARKER, REPO, SUMMARY, project_version

PKGBUILD_DIR = REPO / "packaging" / "arch"


def makepkg_step(script: str, workdir: Path, **variables: str) -> subprocess.CompletedProcess[str]:
    """Sources the PKGBUILD in a fresh bash and runs `script`, in `workdir`, with the
    variables makepkg provides (startdir, srcdir, pkgdir) and no KRT_UPDATE_PUBKEY unless
    given."""
    env = {k: v for k, v in os.environ.items() if k != "KRT_UPDATE_PUBKEY"}
    env.update(startdir=str(PKGBUILD_DIR), srcdir=str(workdir), pkgdir=str(workdir / "pkg"))
    env.update(variables)
    return subprocess.run(
        ["bash", "-euo", "pipefail", "-c", f'source "$startdir/PKGBUILD"; {script}'],
        cwd=workdir,
        env=env,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=120,
    )


def test_the_pkgbuild_describes_the_same_package_as_the_others(tmp_path: Path) -> None:
    result = makepkg_step('printf "%s\\n" "$pkgname" "$pkgver" "$pkgdesc" "${arch[*]}"; prepare', tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [PACKAGE_NAME, project_version(), SUMMARY, "x86_64"]


def test_the_pkgbuild_refuses_to_build_without_the_update_key(tmp_path: Path) -> None:
    result = makepkg_step("build", tmp_path)
    assert result.returncode != 0
    assert result.stderr == (
        "PKGBUILD: set KRT_UPDATE_PUBKEY to the Base64 of the release minisign public key file\n"
    )
    assert not (tmp_path / "build").exists()


def test_the_pkgbuild_installs_the_program_files_and_the_pacman_marker(
    packages: Packages, tmp_path: Path
) -> None:
    # The package step installs whatever build it finds; the Debian package's build stands in
    # for the recipe's own, which would be a third Release build.
    (tmp_path / "build").symlink_to(packages.build_dir("deb"))
    result = makepkg_step("package", tmp_path)
    assert result.returncode == 0, result.stderr

    root = tmp_path / "pkg"
    installed = {"/" + str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir()}
    assert installed == {f.path for f in PACKAGED_FILES} | {PACMAN_MARKER}
    marker = root / PACMAN_MARKER.lstrip("/")
    assert marker.is_file() and not marker.is_symlink()
    assert stat.S_IMODE(marker.stat().st_mode) == 0o644
