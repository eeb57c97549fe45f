# SPDX-License-Identifier: Apache-2.0
"""Wheel of the stavelin package with its shared library inside.

Run by ``cmake --build <build dir> --target python_wheel``, which copies this folder into the
build tree together with the library, then runs ``python3 -m pip wheel --no-build-isolation``
there: no package index is needed. Built by hand, the library must first be copied into
``stavelin/`` (``libstavelin.so.0``).
"""

import re
from pathlib import Path

from setuptools import setup
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
VERSION = re.search(r'^__version__ = "([^"]+)"', (HERE / "stavelin" / "_version.py").read_text(),
                    re.M).group(1)
LIBRARIES = sorted(path.name for path in (HERE / "stavelin").glob("libstavelin.so*")
                   if not path.is_symlink())
if not LIBRARIES:
    raise SystemExit("copy the shared library (libstavelin.so.0) into stavelin/ first, or build "
                     "the wheel with `cmake --build <build dir> --target python_wheel`")


class BinaryDistribution(Distribution):
    """The wheel holds a compiled library, so it is tagged for this platform, not pure."""

    def has_ext_modules(self) -> bool:
        return True


try:
    from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        """Tags the wheel py3-none-<platform>: it works with any Python 3 (ctypes), but only on
        the platform the library was built for."""

        def get_tag(self):  # type: ignore[no-untyped-def]
            _, _, platform = super().get_tag()
            return "py3", "none", platform

    commands = {"bdist_wheel": PlatformWheel}
except ImportError:  # wheel is only needed to build wheels
    commands = {}

setup(
    name="stavelin",
    version=VERSION,
    description="Numerical routines that measure change in ticks over a ladder of scales",
    python_requires=">=3.8",
    packages=["stavelin"],
    package_data={"stavelin": ["py.typed", *LIBRARIES]},
    include_package_data=False,
    zip_safe=False,
    distclass=BinaryDistribution,
    cmdclass=commands,
    extras_require={"numpy": ["numpy"]},
)
