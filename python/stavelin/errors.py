# SPDX-License-Identifier: Apache-2.0
"""The exceptions raised for failures the library reports.

Every exception carries the library's own last-error text (``str(error)`` and ``error.message``)
and the status code of the failed call (``error.status``).
"""

from typing import Any, Tuple, Type

__all__ = [
    "StavelinError",
    "NullPointerError",
    "InvalidArgumentError",
    "BufferTooSmallError",
    "InternalError",
    "error_for_status",
]


class StavelinError(Exception):
    """Base class of every failure reported by the library.

    Parameters
    ----------
    message : str
        The library's last-error text for the failed call (also ``str(error)``).
    status : int
        Its status code: 1 null pointer, 2 invalid argument, 3 buffer too small, 255 internal
        fault.

    Examples
    --------
    >>> import stavelin
    >>> try:
    ...     stavelin.tick_distance((1.0, 2.0, 0.0, 1.0), -1.0)
    ... except stavelin.StavelinError as error:
    ...     print(error.status, error.message)
    2 invalid argument: distance must be finite and >= 0
    """

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.message = message
        self.status = status

    def __reduce__(self) -> Tuple[Type["StavelinError"], Tuple[Any, ...]]:
        return (type(self), (self.message, self.status))


class NullPointerError(StavelinError):
    """The library saw a null pointer. The binding never passes one, so this means a bug."""


class InvalidArgumentError(StavelinError, ValueError):
    """An argument broke one of the library's rules; the message names the argument and rule.

    It is also a ValueError, so code that catches ValueError catches it.

    Examples
    --------
    >>> import stavelin
    >>> issubclass(stavelin.InvalidArgumentError, ValueError)
    True
    """


class BufferTooSmallError(StavelinError):
    """An output array was too short. The binding sizes every array itself, so this means a bug."""


class InternalError(StavelinError):
    """The library contained an internal fault ("panic"); its objects stay usable or freeable."""


_CLASSES = {
    1: NullPointerError,
    2: InvalidArgumentError,
    3: BufferTooSmallError,
    255: InternalError,
}


def error_for_status(status: int, message: str) -> StavelinError:
    """The exception for a failed call's status and last-error text (returned, not raised).

    Parameters
    ----------
    status : int
        The status code.
    message : str
        The last-error text.

    Returns
    -------
    StavelinError
        An instance of the subclass for ``status`` (the base class for an unknown one).

    Examples
    --------
    >>> from stavelin.errors import error_for_status
    >>> type(error_for_status(3, "output buffer too small: need 2, got 1")).__name__
    'BufferTooSmallError'
    """
    return _CLASSES.get(status, StavelinError)(message, status)
