# SPDX-License-Identifier: Apache-2.0
"""The binding's table of C prototypes, records and constants against the C header itself."""

import ctypes
import ctypes.util
import importlib.util
import os
import re
import subprocess
import sys
import tempfile
import unittest
from ctypes import POINTER
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

from .support import StavelinTestCase

PACKAGE_DIR = Path(__file__).resolve().parent.parent / "stavelin"
CHECKOUT = Path(__file__).resolve().parent.parent.parent


def _source_file(variable: str, relative: str) -> Optional[Path]:
    path = Path(os.environ.get(variable) or CHECKOUT / relative)
    return path if path.is_file() else None


HEADER = _source_file("STAVELIN_HEADER", "ffi/include/stavelin.h")
CMAKELISTS = _source_file("STAVELIN_CMAKELISTS", "CMakeLists.txt")


def _load_prototypes() -> Any:
    # Loaded on its own, without the package, so that the table is checked even where the
    # library cannot be loaded.
    module_spec = importlib.util.spec_from_file_location("stavelin_prototypes_under_test",
                                                  PACKAGE_DIR / "_prototypes.py")
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


prototypes = _load_prototypes()

HANDLE_TYPES = ("SVLadder", "SVPromotionCounter", "SVCoverageMeter", "SVEventLog")


def _header_text() -> str:
    text = HEADER.read_text()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def _ctype_of(c_type: str, is_result: bool = False) -> Any:
    """The ctypes type the binding must use for a C type written in the header."""
    c_type = re.sub(r"\s+", "", c_type).replace("const", "")
    scalars = {
        "void": None, "SVStatus": ctypes.c_int, "double": ctypes.c_double,
        "size_t": ctypes.c_size_t, "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32,
        "uint64_t": ctypes.c_uint64, "uint8_t": ctypes.c_uint8, "SVTier": prototypes.SVTier,
        "SVZoomReport": prototypes.SVZoomReport,
        "SVDistanceCallback": prototypes.DistanceCallback, "void*": ctypes.c_void_p,
        "char*": ctypes.c_char_p if is_result else POINTER(ctypes.c_char),
    }
    if c_type in scalars:
        return scalars[c_type]
    base = c_type.rstrip("*")
    stars = len(c_type) - len(base)
    if base in HANDLE_TYPES:
        return ctypes.c_void_p if stars == 1 else POINTER(ctypes.c_void_p)
    if stars == 1 and base in scalars:
        return POINTER(scalars[base])
    raise AssertionError(f"no ctypes mapping for the C type {c_type!r}")


def _parameter_types(parameters: str) -> List[str]:
    parameters = parameters.strip()
    if parameters in ("", "void"):
        return []
    return [re.match(r"^(.*?)\w+$", p.strip(), re.S).group(1) for p in parameters.split(",")]


def header_functions() -> Dict[str, Tuple[str, List[str]]]:
    """name -> (result type, parameter types) of every SV_API function in the header."""
    pattern = re.compile(r"SV_API\s+([^;()]*?)\b(sv_\w+)\s*\(([^)]*)\)\s*;", re.S)
    return {name: (result, _parameter_types(parameters))
            for result, name, parameters in pattern.findall(_header_text())}


def header_struct(name: str) -> List[Tuple[str, str]]:
    """(type, field) pairs of a typedef'd struct in the header."""
    match = re.search(r"typedef\s+struct\s+" + name + r"\s*\{(.*?)\}\s*" + name + r"\s*;",
                      _header_text(), re.S)
    assert match, f"struct {name} not found"
    return [tuple(re.match(r"^(.*?)(\w+)$", field.strip(), re.S).groups())
            for field in match.group(1).split(";") if field.strip()]


@unittest.skipIf(HEADER is None, "the C header is not available (set STAVELIN_HEADER)")
class TableAgainstHeaderTest(unittest.TestCase):
    def test_table_names_every_declared_function_once(self) -> None:
        names = [name for name, _, _ in prototypes.PROTOTYPES]
        self.assertEqual(len(names), len(set(names)), "a function appears twice in the table")
        self.assertEqual(sorted(names), sorted(header_functions()))

    def test_argument_and_result_types_match_the_header(self) -> None:
        declared = header_functions()
        for name, argtypes, restype in prototypes.PROTOTYPES:
            with self.subTest(function=name):
                result, parameters = declared[name]
                self.assertEqual(len(argtypes), len(parameters), "number of arguments")
                for position, (actual, c_type) in enumerate(zip(argtypes, parameters)):
                    self.assertIs(actual, _ctype_of(c_type), f"argument {position}: {c_type}")
                self.assertIs(restype, _ctype_of(result, is_result=True), f"result: {result}")

    def test_records_have_the_header_layout(self) -> None:
        for record in (prototypes.SVTier, prototypes.SVZoomReport):
            with self.subTest(record=record.__name__):
                expected = [(field, _ctype_of(c_type))
                            for c_type, field in header_struct(record.__name__)]
                self.assertEqual([(field, ctype) for field, ctype in record._fields_], expected)
        self.assertEqual(ctypes.sizeof(prototypes.SVTier), 32)

    def test_callback_type_matches_the_typedef(self) -> None:
        match = re.search(r"typedef\s+(\w+)\s*\(\s*\*\s*SVDistanceCallback\s*\)\s*\(([^)]*)\)",
                          _header_text(), re.S)
        self.assertIsNotNone(match)
        callback = prototypes.DistanceCallback
        self.assertIs(callback._restype_, _ctype_of(match.group(1)))
        self.assertEqual(list(callback._argtypes_),
                         [_ctype_of(c_type) for c_type in _parameter_types(match.group(2))])


@unittest.skipIf(HEADER is None, "the C header is not available (set STAVELIN_HEADER)")
class ConstantsAgainstHeaderTest(unittest.TestCase):
    def test_identifier_enums_match_the_header_constants(self) -> None:
        import stavelin

        constants = dict(re.findall(r"#define\s+(SV_(?:METRIC|NORMALIZATION)_\w+)\s+(\d+)u",
                                    HEADER.read_text()))
        expected = {f"SV_METRIC_{m.name}": m.value for m in stavelin.Metric}
        expected.update({f"SV_NORMALIZATION_{n.name}": n.value for n in stavelin.Normalization})
        self.assertEqual({name: int(value) for name, value in constants.items()}, expected)


class LoadingTest(StavelinTestCase):
    def test_a_library_lacking_functions_is_refused_with_their_names(self) -> None:
        from stavelin import _library

        libm = ctypes.CDLL(ctypes.util.find_library("m"))
        with self.assertRaises(ImportError) as caught:
            _library._bind(libm, "libm")
        message = str(caught.exception)
        self.assertIn(f"libm lacks {len(prototypes.PROTOTYPES)} stavelin function(s)", message)
        for name, _, _ in prototypes.PROTOTYPES:
            self.assertIn(name, message)

    def test_every_function_is_bound_with_its_prototype(self) -> None:
        from stavelin._native import lib

        for name, argtypes, restype in prototypes.PROTOTYPES:
            with self.subTest(function=name):
                function = getattr(lib, name)
                self.assertEqual(len(function.argtypes), len(argtypes))
                self.assertEqual(function.restype is None, restype is None)

    def test_build_tree_search_order(self) -> None:
        from stavelin import _library

        with tempfile.TemporaryDirectory() as directory:
            checkout = Path(directory)
            (checkout / "CMakeLists.txt").write_text("")
            package_dir = checkout / "python" / "stavelin"
            package_dir.mkdir(parents=True)
            for build in ("zzz", "asan", "clang", "dev", "tsan", "aaa"):
                (checkout / "build" / build).mkdir(parents=True)
            found = [path.parent.name for path in _library._build_tree_candidates(package_dir)]
            # preferred presets first, then the others by name; sanitizer builds never
            self.assertEqual(list(dict.fromkeys(found)), ["dev", "release", "gcc", "clang",
                                                          "bench", "aaa", "zzz"])
            self.assertEqual(list(_library._build_tree_candidates(checkout / "elsewhere")), [])

    def test_an_unloadable_environment_path_is_an_import_error_naming_it(self) -> None:
        environment = dict(os.environ, STAVELIN_LIBRARY="/nonexistent/libstavelin.so.0",
                           PYTHONPATH=str(PACKAGE_DIR.parent))
        completed = subprocess.run([sys.executable, "-c", "import stavelin"], env=environment,
                                   capture_output=True, text=True, check=False)
        self.assertNotEqual(completed.returncode, 0)
        self.assertIn("ImportError: STAVELIN_LIBRARY='/nonexistent/libstavelin.so.0' cannot be "
                      "loaded", completed.stderr)

    @unittest.skipIf(CMAKELISTS is None, "the build's CMakeLists.txt is not available")
    def test_package_library_and_header_versions_are_one_version(self) -> None:
        import stavelin

        header = (CMAKELISTS.parent / "ffi" / "include" / "stavelin.h").read_text()
        parts = [re.search(rf"^#define STAVELIN_VERSION_{part} ([0-9]+)", header, re.M).group(1)
                 for part in ("MAJOR", "MINOR", "PATCH")]
        self.assertEqual(stavelin.__version__, ".".join(parts))
        self.assertEqual(stavelin.library_version(), stavelin.__version__)

    def test_a_library_of_another_version_is_an_import_error_naming_both(self) -> None:
        import stavelin

        # The package's version module replaced before the import, as if the package were of
        # another release than the library it finds.
        program = ("import sys, types\n"
                   "fake = types.ModuleType('stavelin._version'); fake.__version__ = '9.9.9'\n"
                   "sys.modules['stavelin._version'] = fake\n"
                   "import stavelin\n")
        environment = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR.parent))
        completed = subprocess.run([sys.executable, "-c", program], env=environment,
                                   capture_output=True, text=True, check=False)
        self.assertNotEqual(completed.returncode, 0)
        self.assertIn(f"ImportError: the stavelin package 9.9.9 loaded the stavelin library "
                      f"{stavelin.library_version()}", completed.stderr)


if __name__ == "__main__":
    unittest.main()
