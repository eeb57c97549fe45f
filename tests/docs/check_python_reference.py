#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that the site's Python reference documents every public name of the package.

    check_python_reference.py SITE_HTML_DIR

Run with the package importable (PYTHONPATH) and the library it loads (STAVELIN_LIBRARY). Every
name of stavelin.__all__ must be in the site's inventory (objects.inv) as stavelin.<name>, and
the inventory must document no other top-level stavelin.<name>.
"""
import os
import sys
import zlib

import stavelin


def inventory_entries(path):
    """(name, domain:role) of every entry of a Sphinx inventory, version 2: four text lines,
    then zlib-compressed lines "name domain:role priority uri display name"."""
    with open(path, "rb") as stream:
        data = stream.read()
    header_end = 0
    for _ in range(4):
        header_end = data.index(b"\n", header_end) + 1
    if not data.startswith(b"# Sphinx inventory version 2"):
        raise ValueError(f"{path} is not a version 2 Sphinx inventory")
    for line in zlib.decompress(data[header_end:]).decode("utf-8").splitlines():
        name, kind = line.split(" ", 2)[:2]
        yield name, kind


def main(site_dir):
    documented = set()
    for name, kind in inventory_entries(os.path.join(site_dir, "objects.inv")):
        parts = name.split(".")
        if kind.startswith("py:") and kind != "py:module" and parts[0] == "stavelin" and len(parts) == 2:
            documented.add(parts[1])
    public = set(stavelin.__all__)
    failures = [f"stavelin.{name}: public but not in the reference" for name in sorted(public - documented)]
    failures += [f"stavelin.{name}: in the reference but not public" for name in sorted(documented - public)]
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print(f"{len(public)} public names of the package, each in the reference")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
