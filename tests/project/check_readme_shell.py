# SPDX-License-Identifier: Apache-2.0
"""Runs every ```sh block of the README, in order, as a new user would: in a scratch copy of the
checkout, with a scratch home directory (so `~/.local` and `~/venv` are the test's own) whose
`.local/bin` is on PATH. A block fails the test when it exits non-zero; a block followed directly
by a ```text block must print exactly that text on standard output. The code blocks that show a
file of examples/quickstart/ must show it as it is (without its licence line).

Exempt: the first block, the two commands that set up a fresh machine (they install Debian
packages, which needs root). CI runs the second itself (.ci/run), and the blocks here repeat the
first one's build and tool run. The tool's ```console walkthrough blocks are checked by the
tool_readme_walkthrough test.

usage: check_readme_shell.py SOURCE_DIR WORK_DIR
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

SETUP_PREFIX = "bash scripts/install-deps.sh && cmake --preset release"
SHOWN_FILES = ["examples/quickstart/quickstart.c", "examples/quickstart/quickstart.py"]
FENCE = re.compile(r"^```(\w*)\s*$")


def fenced_blocks(text: str) -> list:
    """(language, body) of every fenced block, in order; "" for an unlabelled one."""
    blocks, language, body = [], None, []
    for line in text.splitlines():
        match = FENCE.match(line)
        if language is None:
            if match:
                language, body = match.group(1), []
            continue
        if line == "```":
            blocks.append((language, "\n".join(body) + "\n"))
            language = None
        else:
            body.append(line)
    return blocks


def copy_checkout(source_dir: Path, destination: Path) -> None:
    """The tracked files and the new ones not yet ignored: what a clone would hold."""
    listed = subprocess.run(["git", "-C", str(source_dir), "ls-files", "-z", "--cached",
                             "--others", "--exclude-standard"], capture_output=True, check=False)
    if listed.returncode == 0:
        for name in filter(None, listed.stdout.decode().split("\0")):
            source = source_dir / name
            if source.is_file():
                (destination / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, destination / name)
    else:  # not a git checkout: everything but build trees
        shutil.copytree(source_dir, destination, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("build*", "__pycache__"))


def main() -> int:
    source_dir, work_dir = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    readme = (source_dir / "README.md").read_text(encoding="utf-8")
    blocks = fenced_blocks(readme)

    failures = []
    for name in SHOWN_FILES:
        shown = (source_dir / name).read_text(encoding="utf-8").split("\n", 1)[1]
        if not any(body == shown for _, body in blocks):
            failures.append(f"README does not show {name} as it is")

    shell_blocks = [(index, body) for index, (language, body) in enumerate(blocks)
                    if language == "sh"]
    if not shell_blocks or not shell_blocks[0][1].startswith(SETUP_PREFIX):
        failures.append("the README no longer starts with the set-up commands")
    else:
        shell_blocks = shell_blocks[1:]

    shutil.rmtree(work_dir, ignore_errors=True)
    checkout, home = work_dir / "stavelin", work_dir / "home"
    checkout.mkdir(parents=True)
    home.mkdir()
    copy_checkout(source_dir, checkout)
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PKG_CONFIG_PATH", "LD_LIBRARY_PATH", "PYTHONPATH",
                                  "STAVELIN_LIBRARY", "VIRTUAL_ENV", "PIP_USER")}
    environment.update(HOME=str(home), PATH=f"{home}/.local/bin{os.pathsep}{os.environ['PATH']}",
                       PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
    # Builds share the machine: no more jobs than the project's own builds use.
    environment.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "6")

    for index, body in shell_blocks:
        following = blocks[index + 1] if index + 1 < len(blocks) else None
        expected = following[1] if following and following[0] == "text" else None
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", body], cwd=checkout,
                             env=environment, stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, check=False)
        shown = body.strip().replace("\n", "\n  ")
        if run.returncode != 0:
            failures.append(f"README block failed ({run.returncode}):\n  {shown}\n"
                            f"--- stdout\n{run.stdout[-3000:]}--- stderr\n{run.stderr[-3000:]}")
            break  # later blocks build on this one
        if expected is not None and run.stdout != expected:
            failures.append(f"README block:\n  {shown}\n--- README shows\n{expected}"
                            f"--- it prints\n{run.stdout}")
        else:
            print(f"ok: {body.strip().splitlines()[0]}")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"{len(shell_blocks)} README shell blocks ran (the set-up commands exempt)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
