"""kova.Error and its subclasses: they carry the C API's code and survive pickling."""

from . import _capi


class Error(Exception):
    """A failure of libkova: .code is the C API's KOVA_E_* code, .path the archive."""

    def __init__(self, message, code=None, path=None):
        super().__init__(message)
        self.message = message
        self.code = code
        self.path = path

    def __str__(self):
        return f"{self.path}: {self.message}" if self.path is not None else str(self.message)

    # Exceptions travel between processes (Dask workers): keep code and path across pickling.
    def __reduce__(self):
        return (type(self), (self.message, self.code, self.path))


class NotArchiveError(Error):
    """The file is not a ZUT archive (nor a self-extracting file holding one)."""


class VolumeError(Error):
    """A volume of a multi-volume set is missing or is not the right one."""


class DamageError(Error):
    """Damage stopped the walk or a member: open with salvage=True to pass over it."""


class CancelledError(Error):
    """The work was cancelled (Archive.cancel, or a time limit)."""


class UnsupportedError(Error):
    """A storage method or call this build of the library cannot handle."""


_classes = {
    _capi.E_NOT_ARCHIVE: NotArchiveError,
    _capi.E_VOLUME: VolumeError,
    _capi.E_FORMAT: DamageError,
    _capi.E_DAMAGED: DamageError,
    _capi.E_CANCELLED: CancelledError,
    _capi.E_UNSUPPORTED: UnsupportedError,
}

# Used when the library gives no text (a failed open loses it).
_default_messages = {
    _capi.E_IO: "the archive could not be read",
    _capi.E_NOT_ARCHIVE: "not a ZUT archive",
    _capi.E_FORMAT: "the archive is damaged",
    _capi.E_VOLUME: "a volume of the set is missing or is not the right one",
    _capi.E_DAMAGED: "the member's data are damaged",
    _capi.E_WRITE: "a file could not be created or written",
    _capi.E_USAGE: "a bad argument, or a call out of order",
    _capi.E_NOMEM: "out of memory",
    _capi.E_CANCELLED: "cancelled",
    _capi.E_UNSUPPORTED: "not supported by this library",
}


def error_for(code, message=None, path=None):
    """The exception for a KOVA_E_* code."""
    if not message:
        message = _default_messages.get(code, f"libkova error {code}")
    return _classes.get(code, Error)(message, code, path)
