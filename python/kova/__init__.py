"""KOVA for Python: read ZUT archives through libkova.

    import kova
    with kova.open("GAME.ZUT") as arc:
        for entry in arc:
            if entry.type == "file":
                data = entry.read()

kova.scan(path) reports a whole archive as a dict shaped as `kova -tj`'s JSON document;
`python3 -m kova catalogue` runs it over a collection on Dask.
"""

from ._archive import Archive, Entry, MemberReader, dos_datetime, is_archive, open
from ._capi import library_path
from ._errors import (CancelledError, DamageError, Error, NotArchiveError, UnsupportedError,
                      VolumeError)
from ._scan import scan

__version__ = "1.0.0"

__all__ = [
    "Archive", "Entry", "MemberReader", "open", "is_archive", "scan", "dos_datetime",
    "Error", "NotArchiveError", "VolumeError", "DamageError", "CancelledError",
    "UnsupportedError", "library_version", "library_path",
]


def library_version():
    """The version of the libkova actually loaded ("1.0.0")."""
    from . import _capi
    return _capi.lib().kova_version().decode()
