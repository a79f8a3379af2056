"""Checks the update key a build is configured with (KRT_UPDATE_PUBKEY) and tells whether it is
the test key of tests/data/minisign.

    python3 cmake/update_key.py KEY TEST_KEY_FILE [--packaging] [--allow-test-key]

KEY is the Base64 of a minisign public key file: an untrusted comment line and a line that is
the Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key. TEST_KEY_FILE holds the test
key in the same form. Prints "test" when KEY holds the test key's key id and key, "other" when
it holds another key. The comment and the line ends are not compared: the program reads any
comment and LF or CRLF line ends, so the same key written otherwise is still the test key.

Refuses (status 1, the reason on standard error) what the program could not read as a public
key file, and, with --packaging, the test key unless --allow-test-key is given as well. Base64
is taken strictly, as the program takes it: the standard alphabet with padding, and one spelling
per byte string.
"""

from __future__ import annotations

import base64
import binascii
import sys

NOT_A_KEY_FILE = "KRT_UPDATE_PUBKEY must be the Base64 of a minisign public key file"
KEY_LINE_BYTES = 42


class Refused(Exception):
    pass


def strict_base64(text: str) -> bytes | None:
    try:
        data = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return None
    return data if base64.b64encode(data).decode("ascii") == text else None


def lines_of(text: bytes) -> list[bytes]:
    """The program's lines: each ends in LF, optionally after a CR; a last LF starts none."""
    lines = []
    while text:
        line, found, text = text.partition(b"\n")
        lines.append(line[:-1] if line.endswith(b"\r") else line)
        if not found:
            break
    return lines


def key_of_line(line: bytes) -> bytes | None:
    """The key id and key of a key line, or None when it is not the Base64 of 42 bytes."""
    try:
        decoded = strict_base64(line.decode("ascii"))
    except UnicodeDecodeError:
        return None
    if decoded is None or len(decoded) != KEY_LINE_BYTES:
        return None
    return decoded


def read_key(text: str) -> tuple[bytes, bool]:
    """The 42 bytes of the key line that `text` holds, and whether `text` is a whole public key
    file (rather than the Base64 of the key line alone). Raises Refused for anything else."""
    decoded = strict_base64(text) if text.isascii() else None
    if decoded is None:
        raise Refused("KRT_UPDATE_PUBKEY must be Base64 text")
    if len(decoded) == KEY_LINE_BYTES and decoded[:1] == b"E":
        return decoded, False
    lines = lines_of(decoded)
    if len(lines) != 2:
        count = f"{len(lines)} line" + ("" if len(lines) == 1 else "s")
        raise Refused(f"{NOT_A_KEY_FILE}: it has {count}, not 2")
    key_line = key_of_line(lines[1])
    if key_line is None:
        raise Refused(f"{NOT_A_KEY_FILE}: its second line is not the Base64 of 42 bytes")
    return key_line, True


def is_ed25519(key_line: bytes) -> bool:
    return key_line[:1] == b"E" and key_line[1:2] in (b"d", b"D")


def key_id_text(key_line: bytes) -> str:
    """The key id as minisign prints it: its 8 bytes as hexadecimal, the last byte first."""
    return key_line[2:10][::-1].hex().upper()


def check(key: str, test_key: str, packaging: bool, allow_test_key: bool) -> str:
    key_line, whole_file = read_key(key)
    test_key_line, _ = read_key(test_key)
    # The algorithm's two spellings name the same kind of key; the key id and key decide.
    is_test_key = key_line[2:] == test_key_line[2:]
    if is_test_key and packaging and not allow_test_key:
        raise Refused(
            f"KRT_UPDATE_PUBKEY is the TEST update key of tests/data/minisign (key id "
            f"{key_id_text(key_line)}), whose secret half is part of the source tree: a package "
            "for users must not trust it. Give the release key; for a package for testing only, "
            "run scripts/package --test-key (or configure with -DKRT_ALLOW_TEST_KEY=ON).")
    if not whole_file:
        raise Refused(f"{NOT_A_KEY_FILE}, not of its key line alone")
    if not is_ed25519(key_line):
        raise Refused(f"{NOT_A_KEY_FILE}: its key is not an Ed25519 key")
    return "test" if is_test_key else "other"


def main(arguments: list[str]) -> int:
    # The key comes first as it is, even where it looks like an option.
    if len(arguments) < 2 or not set(arguments[2:]) <= {"--packaging", "--allow-test-key"}:
        print("usage: update_key.py KEY TEST_KEY_FILE [--packaging] [--allow-test-key]",
              file=sys.stderr)
        return 2
    key, test_key_file, *options = arguments
    with open(test_key_file, encoding="ascii") as file:
        test_key = file.read().strip()
    try:
        print(check(key, test_key, "--packaging" in options, "--allow-test-key" in options))
    except Refused as refused:
        print(refused, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
