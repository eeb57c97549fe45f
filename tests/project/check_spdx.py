# SPDX-License-Identifier: Apache-2.0
"""Checks that every tracked file that is source (code, headers, scripts, build files, the linker
map, the man page, configuration) carries `SPDX-License-Identifier: Apache-2.0` in its first
three lines, the place where licence scanners look.

Every tracked file must fall under one of the two tables below, so a file of a new kind fails
until someone decides whether it is source or data.

usage: check_spdx.py SOURCE_DIR
Exits 77 (skipped) when SOURCE_DIR is not a git checkout: there is no list of tracked files.
"""
import fnmatch
import subprocess
import sys
from pathlib import Path

TAG = "SPDX-License-Identifier: Apache-2.0"

# Files that must carry the tag, by name pattern (matched against the path inside the checkout).
SOURCE_PATTERNS = [
    "*.c", "*.h", "*.cpp", "*.hpp", "*.py", "*.sh", "*.cmake", "*CMakeLists.txt", "*.in",
    "*.map", "*.[1-8]", "*.toml", "*.cfg", "*.cff", "*.yml", "*.yaml", "*.conf", "*.css",
    "*.rst", "*.dox", "Doxyfile*", ".clang-format", ".gitignore", ".ci/*",
    "scripts/*", "packaging/*",
    "*.R", "*.Rd", "bindings/r/NAMESPACE", "bindings/r/configure", "bindings/r/cleanup",
    "*.rs", "*.go", "bindings/go/go.mod", "*.supp",
]

# Files that are data or prose and cannot or need not carry it: the licence itself, Markdown
# documents, JSON (which has no comments), sample and expected data, recorded snapshots, ABI
# descriptions, fuzz inputs, the empty py.typed marker, and the Debian copyright and changelog
# sources, whose formats have no comment lines, the R package's DESCRIPTION (whose licence
# field says it) and .Rbuildignore (every line of which is a pattern), and the Rust workspace's
# Cargo.lock, which cargo writes and rewrites itself.
DATA_PATTERNS = [
    "LICENSE", "*.md", "*.json", "*.csv", "*.tsv", "*.jsonl", "*.svg", "*.png", "*.txt",
    "*.snap", "*.abi", "*.bin", "fuzz/corpus/*", "*/py.typed",
    "tools/tests/expected/*", "tools/tests/bad/*", "tools/tests/cases/*",
    "packaging/copyright", "packaging/changelog.Debian.in",
    "bindings/r/DESCRIPTION", "bindings/r/.Rbuildignore",
    "bindings/rust/Cargo.lock",
]


def matches(path: str, patterns: list) -> bool:
    return any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns)


def has_tag(path: Path) -> bool:
    with path.open("rb") as source:
        head = [source.readline() for _ in range(3)]
    return any(TAG.encode() in line for line in head)


def main() -> int:
    source_dir = Path(sys.argv[1])
    listed = subprocess.run(["git", "-C", str(source_dir), "ls-files", "-z"],
                            capture_output=True, check=False)
    if listed.returncode != 0:
        print(f"{source_dir} is not a git checkout: nothing to check")
        return 77
    untagged, unclassified, checked = [], [], 0
    for name in sorted(filter(None, listed.stdout.decode().split("\0"))):
        path = source_dir / name
        if not path.is_file():  # deleted in the working tree, not yet committed
            continue
        # The data table wins: CMakeLists.txt is source, but expected_output.txt is data.
        if matches(name, SOURCE_PATTERNS) and not (matches(name, DATA_PATTERNS)
                                                   and not name.endswith("CMakeLists.txt")):
            checked += 1
            if not has_tag(path):
                untagged.append(name)
        elif not matches(name, DATA_PATTERNS):
            unclassified.append(name)
    for name in untagged:
        print(f"{name}: no '{TAG}' in its first three lines")
    for name in unclassified:
        print(f"{name}: neither source nor data; add its kind to a table of {Path(__file__).name}")
    if untagged or unclassified:
        return 1
    print(f"{checked} source files carry '{TAG}'")
    return 0


if __name__ == "__main__":
    sys.exit(main())
