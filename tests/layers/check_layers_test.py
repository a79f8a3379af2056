"""The layer check of the build: the project keeps its layers, and a source that crosses one is
reported with its place, while what the layers allow is not."""

from __future__ import annotations

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "cmake" / "check_layers.py"


def run_check(src: Path, *extra: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, str(CHECK), str(src), *extra], capture_output=True,
                          text=True, timeout=120, check=False)


class CheckLayersTest(unittest.TestCase):
    def test_the_project_keeps_its_layers(self) -> None:
        result = run_check(ROOT / "src")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_includes_that_cross_a_layer_fail_with_their_place(self) -> None:
        crossing = {
            "documents/uses_toolkit.cpp": "#include <gtk/gtk.h>\n",
            "updates/uses_engine.h": "#pragma once\n\n#include <webkit2/webkit2.h>\n",
            "sign_in/uses_shell.cpp": '#include "shell/app_shell.h"\n',
            "window_state/uses_app.cpp": '#include "app/built_in_config.h"\n',
            "base/uses_api.h": '#include "shell/api/shell_api.h"\n',
            "shell/api/uses_shell.h": '#include "shell/main_window.h"\n',
            "app/uses_toolkit.cpp": "#include <stdio.h>\n  #  include <gdk/gdk.h>\n",
            "server/uses_feature.cpp": '#include "documents/file_names.h"\n',
            "app/reaches_toolkit.cpp": '#include "base/ok.h"\n#include "shell/window.h"\n',
        }
        allowed = {
            "shell/window.cpp": '#include <gtk/gtk.h>\n#include "shell/api/shell_api.h"\n',
            # The toolkit two headers down: reached from src/app through the first.
            "shell/window.h": '#pragma once\n#include "shell/frame.h"\n',
            "shell/frame.h": '#pragma once\n#include <gtk/gtk.h>\n',
            "base/ok.h": '#pragma once\n#include <string>\n',
            "updates/check.cpp": '#include "server/server_store.h"\n#include "base/json.h"\n',
            "single_instance/bus.cpp": '#include <gio/gio.h>\n#include "shell/api/shell_api.h"\n',
            "app/run.cpp": '#include "shell/app_shell.h"\n#include "window_state/keeper.h"\n',
        }
        with tempfile.TemporaryDirectory() as directory:
            src = Path(directory)
            for name, text in {**crossing, **allowed}.items():
                (src / name).parent.mkdir(parents=True, exist_ok=True)
                (src / name).write_text(text, encoding="utf-8")
            stamp = src / "layers.stamp"
            result = run_check(src, str(stamp))

        self.assertEqual(result.returncode, 1)
        reported = result.stderr.splitlines()
        places = sorted(line.split(": ", 1)[0] for line in reported[:-1])
        self.assertEqual(places, sorted([
            "documents/uses_toolkit.cpp:1", "updates/uses_engine.h:3", "sign_in/uses_shell.cpp:1",
            "window_state/uses_app.cpp:1", "base/uses_api.h:1", "shell/api/uses_shell.h:1",
            "app/uses_toolkit.cpp:2", "server/uses_feature.cpp:1", "app/reaches_toolkit.cpp:2",
        ]))
        self.assertEqual(reported[-1], "9 include(s) cross a layer")
        self.assertIn("app reaches the toolkit header <gtk/gtk.h> through shell/window.h -> "
                      "shell/frame.h -> <gtk/gtk.h>", result.stderr)
        self.assertIn("<gtk/gtk.h>, which only src/shell may use", result.stderr)
        self.assertFalse(stamp.exists(), "a failed check must not mark the sources as checked")

    def test_a_kept_check_writes_its_stamp(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            src = Path(directory) / "src"
            (src / "shell").mkdir(parents=True)
            (src / "shell" / "view.cpp").write_text("#include <webkit2/webkit2.h>\n")
            stamp = Path(directory) / "layers.stamp"
            result = run_check(src, str(stamp))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(stamp.exists())


if __name__ == "__main__":
    unittest.main()
