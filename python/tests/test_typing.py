# SPDX-License-Identifier: Apache-2.0
"""The package's annotations: mypy --strict accepts the package and typical user code."""

import importlib.util
import subprocess
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
PACKAGE_ROOT = HERE.parent


@unittest.skipIf(importlib.util.find_spec("mypy") is None, "mypy is not importable")
class StrictTypingTest(unittest.TestCase):
    def run_mypy(self, *arguments: str) -> None:
        completed = subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
             "--cache-dir=/dev/null", *arguments],
            cwd=PACKAGE_ROOT, env={"MYPYPATH": str(PACKAGE_ROOT), "PATH": "/usr/bin:/bin"},
            capture_output=True, text=True, timeout=600, check=False)
        self.assertEqual(completed.returncode, 0, completed.stdout + completed.stderr)

    def test_the_package_and_user_code_pass_strict_checking(self) -> None:
        self.assertTrue((PACKAGE_ROOT / "stavelin" / "py.typed").is_file())
        self.run_mypy(str(PACKAGE_ROOT / "stavelin"), str(HERE / "typed_user_code.py"))


if __name__ == "__main__":
    unittest.main()
