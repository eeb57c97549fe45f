# SPDX-License-Identifier: Apache-2.0
"""Installs the wheel into a scratch prefix with the running interpreter's pip, checks the
installed package (check_python_install.py), then uninstalls it and checks that nothing it
installed is left.

Usage: check_python_wheel.py WHEEL WORK_DIR VERSION
"""

import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

HERE = Path(__file__).resolve().parent


def pip(*arguments: str, environment: dict) -> None:
    command = [sys.executable, "-m", "pip", "--disable-pip-version-check", *arguments]
    completed = subprocess.run(command, env=environment, capture_output=True, text=True,
                               check=False)
    if "externally-managed-environment" in completed.stderr:
        # Debian's pip guards its own Python; the scratch prefix is ours to change.
        completed = subprocess.run(command + ["--break-system-packages"], env=environment,
                                   capture_output=True, text=True, check=False)
    if completed.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed:\n{completed.stdout}{completed.stderr}")


def main() -> int:
    wheel, work_dir, version = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    shutil.rmtree(work_dir, ignore_errors=True)
    prefix = work_dir / "prefix"
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("STAVELIN_LIBRARY", "PYTHONPATH")}
    pip("install", "--no-index", "--no-deps", "--prefix", str(prefix), str(wheel),
        environment=environment)
    # Where this interpreter's scheme puts pure modules under the scratch prefix.
    site = Path(sysconfig.get_path("purelib", vars={"base": str(prefix),
                                                    "platbase": str(prefix)}))
    if not (site / "stavelin").is_dir():
        found = list(prefix.rglob("stavelin/__init__.py"))
        if len(found) != 1:
            raise SystemExit(f"the installed package was not found under {prefix}: {found}")
        site = found[0].parent.parent
    installed = sorted(path for path in prefix.rglob("*") if path.is_file())
    if not any(path.name == "libstavelin.so.0" for path in installed):
        raise SystemExit("the wheel installed no shared library")
    completed = subprocess.run([sys.executable, "-E", "-s", str(HERE / "check_python_install.py"),
                                str(site), version], capture_output=True, text=True, check=False)
    print(completed.stdout + completed.stderr, end="")
    if completed.returncode != 0:
        return 1
    pip("uninstall", "--yes", "stavelin", environment=dict(environment, PYTHONPATH=str(site)))
    left = sorted(str(path) for path in prefix.rglob("*") if path.is_file())
    if left:
        raise SystemExit(f"pip uninstall left files behind: {left}")
    print(f"wheel installed, checked and uninstalled with {sys.executable}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
