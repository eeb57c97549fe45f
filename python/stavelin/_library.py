# SPDX-License-Identifier: Apache-2.0
"""Finding the shared library, loading it and binding every exported function from the table.

The library is looked for, in this order:

1. the file named by the environment variable ``STAVELIN_LIBRARY`` (an error if it cannot be
   loaded: a path given on purpose is never silently replaced by another library);
2. beside this package (where ``cmake --install <build> --component python`` puts it);
3. in the build tree of a source checkout (``build/<preset>/`` next to the ``python/`` folder);
4. wherever the system's dynamic loader finds ``libstavelin.so.0`` (an installed prefix).
"""

import ctypes
import os
import sys
from pathlib import Path
from types import SimpleNamespace
from typing import Iterator, List, Tuple

from ._prototypes import PROTOTYPES

__all__ = ["ENVIRONMENT_VARIABLE", "load"]

#: Environment variable naming the shared library file to load.
ENVIRONMENT_VARIABLE = "STAVELIN_LIBRARY"

if sys.platform == "darwin":
    _FILE_NAMES = ("libstavelin.0.dylib", "libstavelin.dylib")
elif sys.platform == "win32":
    _FILE_NAMES = ("stavelin.dll",)
else:
    _FILE_NAMES = ("libstavelin.so.0", "libstavelin.so")

# Build folders tried first, by preset name; sanitizer builds cannot be loaded into an ordinary
# interpreter and are never tried.
_PREFERRED_BUILDS = ("dev", "release", "gcc", "clang", "bench")
_UNLOADABLE_BUILDS = ("asan", "tsan")


def _build_tree_candidates(package_dir: Path) -> Iterator[Path]:
    checkout = package_dir.parent.parent
    build_root = checkout / "build"
    if package_dir.parent.name != "python" or not (checkout / "CMakeLists.txt").is_file():
        return
    if not build_root.is_dir():
        return
    others = sorted(entry.name for entry in build_root.iterdir() if entry.is_dir())
    for name in list(_PREFERRED_BUILDS) + [n for n in others if n not in _PREFERRED_BUILDS]:
        if name in _UNLOADABLE_BUILDS:
            continue
        for file_name in _FILE_NAMES:
            yield build_root / name / file_name


def _candidates() -> Iterator[Path]:
    package_dir = Path(__file__).resolve().parent
    for file_name in _FILE_NAMES:
        yield package_dir / file_name
    yield from _build_tree_candidates(package_dir)


def _open() -> Tuple[ctypes.CDLL, str]:
    chosen = os.environ.get(ENVIRONMENT_VARIABLE)
    if chosen:
        try:
            return ctypes.CDLL(chosen), chosen
        except OSError as error:
            raise ImportError(
                f"{ENVIRONMENT_VARIABLE}={chosen!r} cannot be loaded: {error}") from error
    tried: List[str] = []
    for candidate in _candidates():
        if candidate.is_file():
            try:
                return ctypes.CDLL(str(candidate)), str(candidate)
            except OSError as error:
                tried.append(f"{candidate} ({error})")
    try:
        return ctypes.CDLL(_FILE_NAMES[0]), _FILE_NAMES[0]
    except OSError as error:
        tried.append(f"{_FILE_NAMES[0]} through the system loader ({error})")
    raise ImportError(
        "the stavelin shared library was not found; set "
        f"{ENVIRONMENT_VARIABLE} to its path, or install the Python package with "
        "`cmake --install <build> --component python`. Tried: " + "; ".join(tried))


def _bind(library: ctypes.CDLL, path: str) -> SimpleNamespace:
    functions = {}
    missing = []
    for name, argtypes, restype in PROTOTYPES:
        try:
            function = getattr(library, name)
        except AttributeError:
            missing.append(name)
            continue
        function.argtypes = list(argtypes)
        function.restype = restype
        functions[name] = function
    if missing:
        raise ImportError(f"{path} lacks {len(missing)} stavelin function(s): "
                          + ", ".join(missing))
    return SimpleNamespace(**functions)


def load() -> Tuple[SimpleNamespace, str, ctypes.CDLL]:
    """Finds and loads the shared library and binds every function of the table.

    Returns the bound functions (one attribute per exported name), the path or name the library
    was loaded from, and the loaded library itself. Raises ImportError when no library can be
    loaded or when the loaded one lacks any function of the table.
    """
    library, path = _open()
    return _bind(library, path), path, library
