"""kova.scan: an archive's report as a plain dict, shaped as the command line's JSON document."""

import hashlib
import os
import threading

from . import _capi
from ._archive import Archive
from ._errors import Error


def _json_name(raw):
    """A stored name as the command line's JSON document writes it: code page 437, with '\\'
    as a folder separator and 0xFF as a blank (entry.path shows '_' for what cannot be in a
    name, as it would be created)."""
    return raw.decode("cp437").replace("\\", "/").replace("\xa0", " ")


class _JsonPaths:
    """Paths as in the JSON document, from the stored names and each entry's depth."""

    def __init__(self):
        self.folders = []

    def path(self, entry):
        if entry.type == "damage":
            return None
        del self.folders[entry.path.count("/"):]
        path = "/".join(self.folders + [_json_name(entry.raw_name)])
        if entry.type == "directory":
            self.folders.append(_json_name(entry.raw_name))
        return path[:-1] if path.endswith("/") else path


def _entry_fields(entry, path):
    if entry.type == "damage":
        fields = {"type": "damage", "offset": entry.offset, "size": entry.size,
                  "volume": entry.volume}
        if entry.message is not None:
            fields["message"] = entry.message
        return fields
    if entry.type == "directory":
        return {"type": "directory", "path": path, "description": entry.description}
    d, t = entry.dos_date, entry.dos_time
    modified = entry.modified
    return {
        "type": "file",
        "path": path,
        "method": entry.method,
        "method_name": entry.method_name,
        "size": entry.size,
        "packed": entry.packed,
        "crc": f"{entry.crc:04X}",
        # As the command line writes it: null for a date and time that name no real moment.
        "modified": modified.isoformat() if modified is not None else None,
        "description": entry.description,
        "volume": entry.volume,
        "dos_date": d,
        "dos_time": t,
        "offset": entry.offset,
    }


def _name(source, name):
    if isinstance(source, (str, os.PathLike)):
        return os.fspath(source)
    if name is None and isinstance(getattr(source, "name", None), str):
        return source.name
    return name


def scan(source, password=None, salvage=False, test=True, hashes=True, pattern=None,
         timeout=None, name=None, volumes=None):
    """Reads a whole archive and reports it as a plain, picklable dict.

    The keys are those of `kova -j` (version 1): version, archive, entries, description,
    volumes, complete, error; each file entry also has dos_date, dos_time and offset, with
    `test` its status ("ok", "crc", "undecodable", "cut") and with `hashes` the SHA-256 of
    its bytes. error_code is the C API's code of the failure (None without one); with a
    time limit (`timeout`, seconds) a longer run is cancelled and says so in error, with
    timed_out true. source, name and volumes are as for kova.open. Never raises for a bad
    archive: the failure is in error.
    """
    report = {
        "version": 1,
        "archive": _name(source, name),
        "entries": [],
        "description": None,
        "volumes": 0,
        "complete": False,
        "error": None,
        "error_code": None,
        "timed_out": False,
    }
    entries = report["entries"]
    fired = threading.Event()
    timer = None
    arc = None
    try:
        arc = Archive(source, password=password, salvage=salvage, pattern=pattern, name=name,
                      volumes=volumes)
        if timeout is not None:
            def expire():
                fired.set()
                arc.cancel()
            timer = threading.Timer(timeout, expire)
            timer.daemon = True
            timer.start()
        read = test or hashes
        paths = _JsonPaths()
        for entry in arc:
            fields = _entry_fields(entry, paths.path(entry))
            entries.append(fields)
            if entry.type != "file" or not read:
                continue
            digest = hashlib.sha256() if hashes else None
            try:
                for chunk in arc.read_chunks(entry):
                    if digest is not None:
                        digest.update(chunk)
            except Error as e:
                # As in the program's report: a member whose reading ended the run (a
                # missing volume, a failed read) is reported as cut; one the caller
                # cancelled has no entry. The error tells what happened.
                if e.code == _capi.E_CANCELLED:
                    entries.pop()
                elif test:
                    fields["status"] = "cut"
                raise
            if test:
                fields["status"] = entry.status
            if digest is not None:
                fields["sha256"] = digest.hexdigest()
        report["complete"] = arc.complete
        if not arc.complete:
            text = arc._error_text()
            report["error"] = text and text.encode("utf-8", "surrogateescape").decode(
                "utf-8", "replace")
    except Error as e:
        report["error"] = e.message
        report["error_code"] = e.code
        # The file was opened and read, only not as an archive: one volume, as kova -tj says.
        if e.code == _capi.E_NOT_ARCHIVE:
            report["volumes"] = 1
    except OSError as e:
        report["error"] = e.strerror or str(e)
        report["error_code"] = _capi.E_IO
    finally:
        if timer is not None:
            timer.cancel()
        if arc is not None:
            arc.close()
            report["description"] = arc.description
            report["volumes"] = arc.volumes
    if fired.is_set() and report["error_code"] == _capi.E_CANCELLED:
        report["error"] = f"time limit of {timeout:g} seconds exceeded"
        report["timed_out"] = True
    return report
