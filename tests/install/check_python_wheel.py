# SPDX-License-Identifier: Apache-2.0
"""Checks the wheel's metadata (version, licence and its file, author, the README as its
description), installs the wheel into a scratch prefix with the running interpreter's pip, checks
the installed package (check_python_install.py), then uninstalls it and checks that nothing it
installed is left.

Usage: check_python_wheel.py WHEEL WORK_DIR VERSION README
"""

import os
import shutil
import subprocess
import sys
import sysconfig
import zipfile
from email.parser import Parser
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


def check_metadata(wheel: Path, version: str, readme: Path) -> None:
    """What an index or `pip show` tells a user about the wheel, before anything is installed."""
    with zipfile.ZipFile(wheel) as archive:
        dist_info = f"stavelin-{version}.dist-info"
        names = set(archive.namelist())
        if f"{dist_info}/METADATA" not in names:
            raise SystemExit(f"{wheel.name} has no {dist_info}/METADATA (a wrong version?)")
        metadata = Parser().parsestr(archive.read(f"{dist_info}/METADATA").decode("utf-8"))
        licence_files = [name for name in names
                         if name.startswith(f"{dist_info}/") and name.endswith("/LICENSE")
                         or name == f"{dist_info}/LICENSE"]
        licence_text = archive.read(licence_files[0]).decode("utf-8") if licence_files else ""
    expected = {"Name": "stavelin", "Version": version, "License": "Apache-2.0",
                "Description-Content-Type": "text/markdown"}
    for field, value in expected.items():
        if metadata.get(field) != value:
            raise SystemExit(f"METADATA {field} is {metadata.get(field)!r}, expected {value!r}")
    for field in ("Summary", "Author"):
        if not metadata.get(field):
            raise SystemExit(f"METADATA has no {field}")
    if "Apache License" not in licence_text or "Version 2.0" not in licence_text:
        raise SystemExit(f"the wheel carries no Apache-2.0 licence file: {licence_files}")
    # The description is the body of METADATA (older setuptools: the Description field).
    description = metadata.get_payload() or metadata.get("Description", "")
    if description.strip() != readme.read_text(encoding="utf-8").strip():
        raise SystemExit("the wheel's description is not the README")
    print(f"{wheel.name}: version {version}, Apache-2.0 with its licence file, README as "
          "description")


def main() -> int:
    wheel, work_dir, version = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    check_metadata(wheel, version, Path(sys.argv[4]))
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
