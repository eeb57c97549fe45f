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


def staged_or_source(name: str) -> Path:
    """A file the wheel build staged beside this script, else the checkout's own copy."""
    staged = HERE / name
    return staged if staged.exists() else HERE.parent / name


def project_version() -> str:
    """The project's version, as the wheel build staged it from CMake; built by hand, the
    package's own (which a test holds equal to the project's)."""
    staged = HERE / "PROJECT_VERSION"
    if staged.exists():
        return staged.read_text().strip()
    return re.search(r'^__version__ = "([^"]+)"',
                     (HERE / "stavelin" / "_version.py").read_text(), re.M).group(1)


VERSION = project_version()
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
    long_description=staged_or_source("README.md").read_text(encoding="utf-8"),
    long_description_content_type="text/markdown",
    author="The stavelin developers",
    license="Apache-2.0",
    license_files=["LICENSE"],
    classifiers=[
        "License :: OSI Approved :: Apache Software License",
        "Programming Language :: Python :: 3",
        "Programming Language :: C++",
        "Operating System :: POSIX :: Linux",
        "Topic :: Scientific/Engineering",
    ],
    python_requires=">=3.8",
    packages=["stavelin"],
    package_data={"stavelin": ["py.typed", *LIBRARIES]},
    include_package_data=False,
    zip_safe=False,
    distclass=BinaryDistribution,
    cmdclass=commands,
    extras_require={"numpy": ["numpy"]},
)
