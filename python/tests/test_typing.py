# SPDX-License-Identifier: Apache-2.0
"""The package's annotations: mypy --strict accepts the package and typical user code."""

import importlib.util
import re
import subprocess
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
PACKAGE_ROOT = HERE.parent


@unittest.skipIf(importlib.util.find_spec("mypy") is None, "mypy is not importable")
class StrictTypingTest(unittest.TestCase):
    def run_mypy(self, *arguments: str, expect_success: bool = True) -> str:
        completed = subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
             "--cache-dir=/dev/null", *arguments],
            cwd=PACKAGE_ROOT, env={"MYPYPATH": str(PACKAGE_ROOT), "PATH": "/usr/bin:/bin"},
            capture_output=True, text=True, timeout=600, check=False)
        if expect_success:
            self.assertEqual(completed.returncode, 0, completed.stdout + completed.stderr)
        return completed.stdout

    def test_the_package_and_user_code_pass_strict_checking(self) -> None:
        self.assertTrue((PACKAGE_ROOT / "stavelin" / "py.typed").is_file())
        self.run_mypy(str(PACKAGE_ROOT / "stavelin"), str(HERE / "typed_user_code.py"))

    def test_misused_types_fail_where_they_should(self) -> None:
        script = HERE / "typed_misuse.py"
        expected = {}
        for number, line in enumerate(script.read_text().splitlines(), start=1):
            marker = re.search(r"# (error|reveal): (.*)$", line)
            if marker:
                expected[number] = (marker.group(1), marker.group(2).strip())
        report = self.run_mypy(str(script), expect_success=False)
        found = {}
        for line in report.splitlines():
            parsed = re.match(r".*typed_misuse\.py:(\d+): (error|note): (.*)$", line)
            if parsed:
                found.setdefault(int(parsed.group(1)), []).append(
                    (parsed.group(2), parsed.group(3)))
        self.assertEqual(set(found), set(expected), report)
        for number, (kind, text) in expected.items():
            messages = found[number]
            if kind == "reveal":
                self.assertIn(("note", f'Revealed type is "{text}"'), messages, report)
            else:
                self.assertTrue(any(k == "error" and text in m for k, m in messages), report)


if __name__ == "__main__":
    unittest.main()
