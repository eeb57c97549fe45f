# SPDX-License-Identifier: Apache-2.0
"""The version of this package: the only place it is written on the Python side. The build
checks it against the project's version, and the import checks it against the library it loads.
"""

__version__ = "0.3.0"
