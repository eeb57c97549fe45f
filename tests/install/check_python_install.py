# SPDX-License-Identifier: Apache-2.0
"""Checks a Python package installed by the python install component.

Usage: check_python_install.py SITE_DIR VERSION. SITE_DIR is put first on sys.path; the package
found there must load the shared library installed beside it and report VERSION.
"""

import importlib.metadata
import sys
from pathlib import Path


def main() -> int:
    site_dir, version = Path(sys.argv[1]).resolve(), sys.argv[2]
    sys.path.insert(0, str(site_dir))
    import stavelin

    package_dir = Path(stavelin.__file__).resolve().parent
    checks = [
        ("package imported from the staged site", package_dir == site_dir / "stavelin"),
        ("library loaded from beside the package",
         Path(stavelin.library_path()).resolve().parent == package_dir),
        ("package version", stavelin.__version__ == version),
        ("distribution version", importlib.metadata.version("stavelin") == version),
        ("typing marker installed", (package_dir / "py.typed").is_file()),
        ("tick distance computed", stavelin.tick_distance((0.5, 2.0, 1.0, 0.25), 4.5) == 6.0),
    ]
    record = importlib.metadata.distribution("stavelin").files or []
    missing = [str(entry) for entry in record if not (site_dir / str(entry)).exists()]
    checks.append(("every file of RECORD installed", bool(record) and not missing))
    modules = {path.name for path in package_dir.glob("*.py")}
    recorded = {Path(str(entry)).name for entry in record}
    checks.append(("every module listed in RECORD", modules <= recorded))

    failed = [name for name, passed in checks if not passed]
    for name in failed:
        print(f"FAILED: {name}", file=sys.stderr)
    if missing:
        print(f"missing: {missing}", file=sys.stderr)
    if failed:
        return 1
    print("python install: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
