# SPDX-License-Identifier: Apache-2.0
"""The loaded library, the status check that turns a failure into an exception, and the base of
the classes that own a library handle.
"""

from __future__ import annotations

import ctypes
import threading
import weakref
from ctypes import byref, c_size_t, c_void_p
from typing import Any, Callable, Optional, Sequence, Tuple, TypeVar

from ._library import load
from ._prototypes import PROTOTYPES
from ._version import __version__
from .errors import InternalError, InvalidArgumentError, error_for_status

__all__ = ["lib", "library_path", "library_version", "check", "check_handle", "status_text",
           "by_address", "address_binding", "restore_handle", "Handle"]

lib, _loaded_from, _library = load()
_TABLE = {name: (argtypes, restype) for name, argtypes, restype in PROTOTYPES}


def library_version() -> str:
    """Returns the version of the loaded shared library, for example ``"0.3.0"``.

    The package refuses at import a library whose version differs from its own
    (``stavelin.__version__``), so the two are equal whenever the package has imported.
    """
    text: bytes = lib.sv_version()
    return text.decode("ascii")


if library_version() != __version__:
    raise ImportError(
        f"the stavelin package {__version__} loaded the stavelin library {library_version()} "
        f"from {_loaded_from}; they must be the same version: build or install the library "
        f"of this package, or point STAVELIN_LIBRARY at it")

_H = TypeVar("_H", bound="Handle")


def by_address(name: str, argtypes: Sequence[Any], restype: Any) -> Callable[..., Any]:
    """A second binding of the table's function ``name`` whose array arguments are typed
    ``c_void_p``, so that a hot path can pass a buffer's address (``array.buffer_info()[0]``)
    without building a ctypes array per call. ``argtypes`` must describe the same C function:
    only pointer types may become ``c_void_p``."""
    function = _library[name]
    function.argtypes = list(argtypes)
    function.restype = restype
    return function


def address_binding(name: str) -> Callable[..., Any]:
    """:func:`~stavelin.by_address` for the table's function ``name`` with every pointer argument typed
    ``c_void_p``: array calls pass the addresses of their blocks and outputs directly."""
    argtypes, restype = _TABLE[name]
    return by_address(name, [c_void_p if isinstance(t, type) and issubclass(t, ctypes._Pointer)
                             else t for t in argtypes], restype)


def restore_handle(name: str, data: bytes, *extra: Any) -> int:
    """A handle rebuilt from snapshot bytes by the library's restore call ``name`` (``extra``
    goes between the bytes and the out-pointer)."""
    data = bytes(data)
    handle = c_void_p()
    pointer = ctypes.cast(ctypes.c_char_p(data), ctypes.POINTER(ctypes.c_uint8))
    check(getattr(lib, name)(pointer, len(data), *extra, byref(handle)))
    return check_handle(handle.value)


def library_path() -> str:
    """The path (or loader name) of the shared library this package has loaded.

    Returns
    -------
    str
        A file path, or the name the system's loader found.

    Examples
    --------
    >>> import stavelin
    >>> "stavelin" in stavelin.library_path()
    True
    """
    return _loaded_from


def status_text(status: int) -> str:
    """The library's fixed text of a status code.

    Parameters
    ----------
    status : int
        A status code; one outside the 32-bit range is "unknown status".

    Returns
    -------
    str
        "ok", "null pointer", "invalid argument", "buffer too small", "panic" or "unknown
        status".

    Examples
    --------
    >>> import stavelin
    >>> stavelin.status_text(0), stavelin.status_text(2)
    ('ok', 'invalid argument')
    """
    if not -(2**31) <= status < 2**31:
        return "unknown status"
    text: bytes = lib.sv_error_message(status)
    return text.decode("ascii")


def _last_error_text() -> str:
    # Only meaningful on the thread that made the failed call, right after it.
    required = c_size_t(0)
    lib.sv_last_error_message(None, 0, byref(required))
    buffer = ctypes.create_string_buffer(required.value)
    if lib.sv_last_error_message(buffer, len(buffer), byref(required)) != 0:
        return ""
    return buffer.value.decode("utf-8", "replace")


def check(status: int) -> None:
    """Raises the exception of a failed call, with the last-error text of this very thread.

    Call it immediately after the library call whose status it is given, on the same thread, so
    that no other call can replace the text in between.
    """
    if status != 0:
        raise error_for_status(status, _last_error_text())


def check_handle(handle: Optional[int]) -> int:
    """Returns a handle from a constructor that signals failure with null, or raises its error."""
    if handle:
        return handle
    text = _last_error_text()
    if text == "panic":
        raise InternalError(text, 255)
    raise InvalidArgumentError(text, 2)


def _release(free: Callable[[Any], None], handle: int, *_keep_alive: Any) -> None:
    # Anything the library may still call into (a ctypes callback) is kept alive by the
    # finaliser's arguments until the handle itself is gone.
    free(c_void_p(handle))


class Handle:
    """Owns one library handle: released by close(), by leaving a with block, or when collected.

    Subclasses call ``_adopt`` once the handle exists. Objects that the library changes reach
    the handle through ``_ptr`` under ``_lock``, which serialises their calls (the library
    takes no lock). Read-only handles used by many threads at once (a ladder) borrow it with
    ``_enter``/``_leave`` instead: a ``close()`` meanwhile only marks the object closed, and
    the last call to leave releases the handle, so no call ever runs on a freed handle.
    ``close()`` is idempotent and safe from any number of threads at once.

    Copies never share a handle: ``copy.copy``, ``copy.deepcopy`` and ``pickle`` go through
    ``_reduce``, which a subclass implements with the library's clone and snapshot calls.
    """

    _free_function: str = ""

    def _adopt(self, handle: Optional[int], *keep_alive: Any) -> None:
        handle = check_handle(handle)  # never null after a successful call; checked anyway
        self._lock = threading.RLock()
        self._state_lock = threading.Lock()
        self._users = 0
        self._release_pending = False
        self._handle: Optional[int] = handle
        # Built once: every call passes this very object, so no conversion runs per call.
        self._argument: Optional[c_void_p] = c_void_p(handle)
        self._finalizer = weakref.finalize(
            self, _release, getattr(lib, self._free_function), handle, *keep_alive)

    def _ptr(self) -> c_void_p:
        argument: Optional[c_void_p] = self.__dict__.get("_argument")
        if argument is None:
            raise ValueError(f"operation on a closed {type(self).__name__}")
        return argument

    def _enter(self) -> c_void_p:
        """Borrows the handle for one call; pair it with ``_leave`` in a ``finally``."""
        with self._state_lock:
            argument = self._ptr()
            self._users += 1
        return argument

    def _leave(self) -> None:
        with self._state_lock:
            self._users -= 1
            release = self._users == 0 and self._release_pending
            if release:
                self._release_pending = False
        if release:
            self._finalizer()

    def _reduce(self) -> Tuple[Any, ...]:
        """Hook: what pickle and copy use to rebuild the object (see ``object.__reduce__``)."""
        raise TypeError(f"{type(self).__name__} objects cannot be copied or pickled")

    def _clone_handle(self, name: str) -> int:
        """A new handle equal to this one, from the library's clone call ``name``. Call it
        holding ``_lock``."""
        handle = c_void_p()
        check(getattr(lib, name)(self._ptr(), byref(handle)))
        return check_handle(handle.value)

    def _snapshot(self, name: str) -> bytes:
        """The object's state as bytes, from the library's snapshot call ``name``. Call it
        holding ``_lock``."""
        snapshot = getattr(lib, name)
        required = c_size_t()
        status = snapshot(self._ptr(), None, 0, byref(required))
        if status not in (0, 3):
            check(status)
        data = ctypes.create_string_buffer(required.value or 1)
        check(snapshot(self._ptr(), ctypes.cast(data, ctypes.POINTER(ctypes.c_uint8)),
                       required.value, byref(required)))
        return data.raw[:required.value]

    def __reduce_ex__(self, protocol: Any) -> Tuple[Any, ...]:
        # Overrides the default, which would copy the attributes and so share the handle.
        self._ptr()
        return self._reduce()

    @property
    def closed(self) -> bool:
        """True once the handle has been released (or is released as its last call ends)."""
        return getattr(self, "_handle", None) is None

    def close(self) -> None:
        """Releases the library handle now, or as soon as the calls running on it end. Closing
        twice, or from several threads at once, is harmless."""
        if getattr(self, "_handle", None) is None:
            return
        with self._lock:  # waits for the serialised calls of a changing handle
            with self._state_lock:
                if self._handle is None:  # another thread closed it meanwhile
                    return
                self._before_close()
                self._handle = None
                self._argument = None
                if self._users:
                    self._release_pending = True  # the last borrowed call releases it
                    return
            self._finalizer()

    def _before_close(self) -> None:
        """Hook: raise here to refuse closing at this moment."""

    def __enter__(self: _H) -> _H:
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()
