"""What an update server offers in the self-update tests: a small program that stands in for
a new version of KRT desktop and records how it was started, and the minisign signature of an
offered file made with the development key."""

from __future__ import annotations

import base64
import subprocess
from pathlib import Path

TEST_KEY = Path(__file__).resolve().parents[2] / "tests" / "data" / "minisign" / "test.key"

# A program that stands in for an installed version of the program: it writes the version it was built as and every
# argument it was started with, each followed by a NUL byte, to the file named by
# KRT_E2E_STARTED, through a rename so that readers never see half of it. The engine switches
# for drawing without compositing, which the program may set for its own web view, are recorded
# too whenever they arrive, so that every restart checked here also checks that none leaked.
RECORDER_SOURCE = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(int argc, char** argv) {
  const char* path = getenv("KRT_E2E_STARTED");
  if (path == NULL) return 2;
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.tmp", path);
  FILE* out = fopen(temporary, "wb");
  if (out == NULL) return 3;
  fwrite(RECORDER_VERSION, 1, strlen(RECORDER_VERSION) + 1, out);
  for (int i = 0; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, out);
  const char* switches[] = {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"};
  for (int i = 0; i < 2; ++i) {
    const char* value = getenv(switches[i]);
    if (value != NULL) fprintf(out, "%s=%s%c", switches[i], value, 0);
  }
  if (fclose(out) != 0) return 4;
  return rename(temporary, path) == 0 ? 0 : 5;
}
"""


def build_recorder(directory: Path, version: str) -> Path:
    """The recording program built as `version`, a real ELF executable in `directory`."""
    source = directory / "recorder.c"
    source.write_text(RECORDER_SOURCE)
    output = directory / f"recorder-{version}"
    subprocess.run(
        ["cc", "-O2", f'-DRECORDER_VERSION="{version}"', "-o", str(output), str(source)],
        check=True,
    )
    return output


def sign(file: Path, trusted_comment: str) -> str:
    """The Base64 signature text of `file`, made by minisign with the development key."""
    signature = file.with_name(file.name + ".minisig")
    subprocess.run(
        ["minisign", "-S", "-q", "-s", str(TEST_KEY), "-m", str(file), "-x", str(signature),
         "-t", trusted_comment],
        check=True,
    )
    return base64.b64encode(signature.read_bytes()).decode()
