"""kova.open: an archive read item by item, as libkova walks it."""

import ctypes
import datetime
import io
import os
import sys
import threading

from . import _capi
from ._errors import Error, error_for

_TYPES = {_capi.FILE: "file", _capi.DIRECTORY: "directory", _capi.DAMAGE: "damage"}
_STATUS = {
    _capi.OK: "ok",
    _capi.BAD_CRC: "crc",
    _capi.UNDECODABLE: "undecodable",
    _capi.CUT: "cut",
}
_CHUNK = 1 << 20
_DIRECT_LIMIT = 1 << 30

# CPython: a bytes object of a given size, not yet filled, to decode a member into.
if sys.implementation.name == "cpython":
    _new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
    _new_bytes.restype = ctypes.py_object
    _new_bytes.argtypes = (ctypes.c_char_p, ctypes.c_ssize_t)
else:
    _new_bytes = None


def _text(value):
    return None if value is None else value.decode("utf-8", "surrogateescape")


def _arg(value):
    """A password, pattern or name as the library takes it: bytes, as a shell passes them."""
    if value is None:
        return None
    return value if isinstance(value, bytes) else os.fsencode(value)


def dos_datetime(dos_date, dos_time):
    """A stored DOS date and time as a naive datetime, or None when they name no real time."""
    try:
        return datetime.datetime(
            1980 + (dos_date >> 9), (dos_date >> 5) & 15, dos_date & 31,
            dos_time >> 11, (dos_time >> 5) & 63, (dos_time & 31) * 2)
    except ValueError:
        return None


class Entry:
    """One item of an archive: a file (member), a directory, or a damaged range (salvage)."""

    __slots__ = ("_archive", "_serial", "type", "path", "raw_name", "description", "method",
                 "method_name", "size", "packed", "crc", "dos_date", "dos_time", "volume",
                 "offset", "status", "message")

    def __init__(self, archive, serial, c):
        self._archive = archive
        self._serial = serial
        self.type = _TYPES.get(c.type, str(c.type))
        self.volume = c.volume
        self.offset = c.offset
        self.status = None
        self.message = None
        if c.type == _capi.DAMAGE:
            self.message = _text(c.message)
            self.path = self.raw_name = self.description = self.method = None
            self.method_name = self.crc = self.dos_date = self.dos_time = None
            self.size = c.damage_size
            self.packed = None
            return
        self.path = _text(c.path)
        if self.path is not None:
            self.path = self.path.rstrip("/")
        self.raw_name = ctypes.string_at(c.raw_name, c.raw_name_len) if c.raw_name else b""
        self.description = _text(c.description)
        self.method = c.method if c.type == _capi.FILE else None
        self.method_name = _text(c.method_name) if c.type == _capi.FILE else None
        self.size = c.size if c.type == _capi.FILE else 0
        self.packed = c.packed if c.type == _capi.FILE else 0
        self.crc = c.crc
        self.dos_date = c.dos_date
        self.dos_time = c.dos_time

    @property
    def modified(self):
        """The stored DOS date and time (naive datetime), None for an impossible one."""
        if self.dos_date is None:
            return None
        return dos_datetime(self.dos_date, self.dos_time)

    def is_file(self):
        return self.type == "file"

    def is_dir(self):
        return self.type == "directory"

    def read(self):
        """The member's bytes (a file entry, while it is the archive's current one)."""
        return self._archive._read_all(self)

    def open(self):
        """The member as a binary file object, read as the library decodes it."""
        return MemberReader(self._archive, self)

    def __repr__(self):
        if self.type == "damage":
            return f"<kova.Entry damage {self.size} bytes at {self.offset} (volume {self.volume})>"
        return f"<kova.Entry {self.type} {self.path!r} size={self.size}>"


class MemberReader(io.RawIOBase):
    """A member's bytes as a stream (Entry.open); status is set on the entry at its end."""

    def __init__(self, archive, entry):
        super().__init__()
        archive._start_reading(entry)
        self._archive = archive
        self._entry = entry
        self._eof = False

    def readable(self):
        return True

    def readinto(self, b):
        if self.closed:
            raise ValueError("I/O operation on closed member")
        if self._eof or len(b) == 0:
            return 0
        view = memoryview(b).cast("B")
        n = self._archive._read_into(view, 0, len(view), self._entry)
        if n == 0:
            self._eof = True
            self._archive._finish_reading(self._entry)
        return n


class _Memory:
    """A volume held in memory, read without copies."""

    def __init__(self, data):
        self.data = data if isinstance(data, bytes) else bytes(data)
        self.address = ctypes.cast(ctypes.c_char_p(self.data), ctypes.c_void_p).value


class _Volumes:
    """The volume sources of an archive opened through callbacks (kova_open_io)."""

    def __init__(self, first, name, volumes):
        self.sources = {1: first}
        self.name = name
        self.more = volumes
        self.opened = []  # files opened here, closed with the archive
        self.error = None

    def _source(self, volume, name):
        if volume in self.sources:
            return self.sources[volume]
        src = None
        if callable(self.more):
            src = self.more(_text(name) if isinstance(name, bytes) else name)
        elif self.more is not None:
            seq = list(self.more)
            if 0 <= volume - 2 < len(seq):
                src = seq[volume - 2]
        else:
            src = _beside(self.sources[1], name)
        if isinstance(src, (str, os.PathLike)):
            src = io.open(src, "rb")
            self.opened.append(src)
        elif src is not None and not hasattr(src, "read"):
            src = _Memory(src)
        self.sources[volume] = src
        return src

    def size(self, _user, volume, name):
        try:
            src = self._source(volume, name)
            if src is None:
                return -1
            if isinstance(src, _Memory):
                return len(src.data)
            return src.seek(0, io.SEEK_END)
        except Exception as e:  # noqa: BLE001 - raised again after the C call
            self.error = self.error or e
            return -1

    def read_at(self, _user, volume, offset, buf, n):
        try:
            src = self.sources.get(volume)
            if src is None:
                return -1
            if isinstance(src, _Memory):
                count = max(0, min(n, len(src.data) - offset))
                ctypes.memmove(buf, src.address + offset, count)
                return count
            src.seek(offset)
            target = (ctypes.c_char * n).from_address(buf)
            if hasattr(src, "readinto"):
                got = src.readinto(target)
                got = 0 if got is None else got
            else:
                data = src.read(n)
                # A text-mode file gives str: copied, it would read as a different archive.
                if not isinstance(data, (bytes, bytearray)):
                    raise TypeError(f"the file object's read gave {type(data).__name__}, "
                                    "not bytes: open it in binary mode")
                got = len(data)
                if got <= n:
                    ctypes.memmove(buf, data, got)
            # More than asked would be written (or trusted) past the library's buffer.
            if not 0 <= got <= n:
                raise OSError(f"the file object's read gave {got} bytes where at most {n} "
                              "were asked")
            return got
        except Exception as e:  # noqa: BLE001 - raised again after the C call
            self.error = self.error or e
            return -1

    def close(self):
        for f in self.opened:
            f.close()
        self.opened = []


def _beside(first, name):
    """The later volume `name` beside a first volume opened from a file (found in any case)."""
    path = getattr(first, "name", None)
    if not isinstance(path, (str, bytes)) or name is None:
        return None
    folder = os.path.dirname(os.fsdecode(path)) or "."
    want = os.fsdecode(name).lower()
    try:
        for candidate in os.listdir(folder):
            if candidate.lower() == want:
                return os.path.join(folder, candidate)
    except OSError:
        return None
    return None


class Archive:
    """An open archive. Iterate over it for its entries, in archive order.

    source: a path, bytes (or any buffer), or a binary file object with seek and read.
    password: the garbling password; salvage: pass over damage and go on; pattern: a DOS
    template selecting members ("*.TXT"); name: the archive's file name when source is not
    a path (later volumes are named after it); volumes: for bytes or a file object, the
    later volumes of a set (a sequence of sources, or a function from the expected file
    name to a source); without it a file object's later volumes are looked for beside it.
    """

    def __init__(self, source, password=None, salvage=False, pattern=None, name=None,
                 volumes=None):
        self._h = ctypes.c_void_p()
        self._lock = threading.Lock()
        # Held around every call on the handle but kova_cancel: close() from another
        # thread waits for the running call instead of freeing what it uses.
        self._use = threading.RLock()
        self._closed = True  # until the library gives a handle
        self._final_description = None
        self._final_volumes = 0
        self._serial = 0
        self._current = None  # the entry that may still be read
        self._reading = None  # the entry being read
        self._ended = False
        self._complete = False
        self._keep = None  # what the library reads from: must outlive the handle
        self._io = None
        self._buf = None
        if isinstance(source, (str, os.PathLike)):
            self.name = os.fspath(source)
        else:
            self.name = name if name is not None else getattr(source, "name", None)
            if not isinstance(self.name, (str, bytes)):
                self.name = None
        lib = _capi.lib()
        opt = _capi.Options(ctypes.sizeof(_capi.Options), _arg(password), 1 if salvage else 0,
                            _arg(pattern), None)
        if isinstance(source, (str, os.PathLike)) and volumes is None:
            path = os.fsencode(source)
            if not os.path.exists(path):
                raise FileNotFoundError(2, "No such file or directory", os.fspath(source))
            code = lib.kova_open_path(ctypes.byref(self._h), path, ctypes.byref(opt))
        else:
            if isinstance(source, (str, os.PathLike)):
                source = io.open(source, "rb")
                opened = [source]
            else:
                opened = []
            base = os.path.basename(os.fsdecode(self.name)) if self.name is not None else None
            opt.name = _arg(base)
            if volumes is None and isinstance(source, (bytes, bytearray, memoryview)):
                data = source if isinstance(source, bytes) else bytes(source)
                self._keep = data
                code = lib.kova_open_memory(ctypes.byref(self._h), data, len(data),
                                            ctypes.byref(opt))
            else:
                if not hasattr(source, "read"):
                    source = _Memory(source)
                vols = _Volumes(source, base, volumes)
                vols.opened += opened
                self._io = vols
                # The callbacks and the structure stay referenced as long as the handle.
                self._io_c = _capi.IO(ctypes.sizeof(_capi.IO), None, _capi.SIZE_FN(vols.size),
                                      _capi.READ_AT_FN(vols.read_at))
                code = lib.kova_open_io(ctypes.byref(self._h), ctypes.byref(self._io_c),
                                        ctypes.byref(opt))
        self._opt = opt
        self._closed = not self._h
        if code < 0:
            message = None
            if self._h:
                message = _text(lib.kova_error(self._h))
                lib.kova_close(self._h)
                self._h = ctypes.c_void_p()
            self._closed = True
            cause = self._io.error if self._io is not None else None
            self._release()
            raise error_for(code, message, self.name) from cause

    # -- the walk

    def __iter__(self):
        while True:
            entry = self.next()
            if entry is None:
                return
            yield entry

    def next(self):
        """The next entry, or None after the last one."""
        with self._use:
            return self._next()

    def _next(self):
        self._check_open()
        if self._ended:
            return None
        c = _capi.Entry()
        c.struct_size = ctypes.sizeof(_capi.Entry)
        self._current = self._reading = None
        code = _capi.lib().kova_next(self._h, ctypes.byref(c))
        if code == _capi.END:
            self._ended = True
            self._complete = bool(_capi.lib().kova_complete(self._h))
            return None
        if code < 0:
            self._fail(code)
        self._serial += 1
        entry = Entry(self, self._serial, c)
        self._current = entry
        return entry

    def entries(self):
        """All the (remaining) entries, as a list."""
        return list(self)

    @property
    def description(self):
        """The archive's description, or None (known once the walk has passed it)."""
        with self._use:
            if self._closed:
                return self._final_description
            return _text(_capi.lib().kova_description(self._h))

    @property
    def complete(self):
        """True once the walk has ended at the archive's end marker."""
        return self._complete

    @property
    def volumes(self):
        """Volume files opened so far."""
        with self._use:
            if self._closed:
                return self._final_volumes
            return _capi.lib().kova_volumes(self._h)

    # -- members

    def _check_open(self):
        if self._closed:
            raise ValueError("the archive is closed")

    def _start_reading(self, entry, data=True):
        self._check_open()
        if data and entry.type != "file" or entry.type == "damage":
            raise Error(f"{entry.type} entries have no data", _capi.E_USAGE, self.name)
        if entry is not self._current:
            raise Error("only the current entry can be read, and only once", _capi.E_USAGE,
                        self.name)
        self._current = None
        self._reading = entry

    def _finish_reading(self, entry):
        with self._use:
            self._check_open()
            entry.status = _STATUS.get(_capi.lib().kova_status(self._h))
        self._reading = None

    def _read_into(self, target, offset, n, entry=None):
        """Decodes up to n bytes into a writable buffer at offset; 0 at the member's end."""
        with self._use:
            self._check_open()
            if entry is not None and entry is not self._reading:
                raise Error("the archive has moved on from this entry", _capi.E_USAGE,
                            self.name)
            chunk = (ctypes.c_char * n).from_buffer(target, offset)
            got = _capi.lib().kova_read(self._h, chunk, n)
            del chunk
            if got < 0:
                self._fail(int(got))
            return got

    def _read_all(self, entry):
        self._start_reading(entry)
        size = entry.size
        if _new_bytes is not None and 0 < size <= _DIRECT_LIMIT:
            # The header's size is almost always right: decode straight into the bytes
            # object returned, no zeroing and no copy.
            out = _new_bytes(None, size)
            address = ctypes.cast(ctypes.c_char_p(out), ctypes.c_void_p).value
            pos = 0
            read = _capi.lib().kova_read
            while pos < size:
                with self._use:
                    self._check_open()
                    got = read(self._h, address + pos, size - pos)
                    if got < 0:
                        self._fail(int(got))
                if got == 0:
                    break
                pos += got
            if pos < size:
                self._finish_reading(entry)
                return out[:pos]
            rest = self._read_rest(_CHUNK)
            self._finish_reading(entry)
            return out + rest if rest else out
        data = self._read_rest(size + 1 if 0 < size < (1 << 30) else _CHUNK)
        self._finish_reading(entry)
        return data

    def _read_rest(self, hint):
        """The member's remaining bytes, read into a growing buffer."""
        data = bytearray(hint)
        pos = 0
        while True:
            if pos == len(data):
                data.extend(bytes(len(data)))
            got = self._read_into(data, pos, len(data) - pos)
            if got == 0:
                break
            pos += got
        del data[pos:]
        return bytes(data)

    def read_chunks(self, entry):
        """The member's bytes as chunks of up to 1 MiB (memoryviews into one reused
        buffer, valid until the next chunk): what hashing wants without holding a whole
        member."""
        self._start_reading(entry)
        if self._buf is None:
            self._buf = bytearray(_CHUNK)
            # Exported for good: the buffer never moves, its address is taken once.
            self._buf_c = (ctypes.c_char * _CHUNK).from_buffer(self._buf)
        view = memoryview(self._buf)
        address = ctypes.addressof(self._buf_c)
        read = _capi.lib().kova_read
        end = False
        while not end:
            # The library hands over a block at a time: gather blocks into a chunk.
            pos = 0
            while pos < _CHUNK:
                with self._use:
                    self._check_open()
                    if entry is not self._reading:
                        raise Error("the archive has moved on from this entry",
                                    _capi.E_USAGE, self.name)
                    got = read(self._h, address + pos, _CHUNK - pos)
                    if got < 0:
                        self._fail(int(got))
                if got == 0:
                    end = True
                    break
                pos += got
            if pos:
                yield view[:pos]
        self._finish_reading(entry)

    def extract(self, entry, path=".", overwrite=False):
        """Writes the current entry into folder `path` (which must exist), with its folders
        and its date; returns the path written. A file kept there already is an Error
        unless overwrite. Without salvage a damaged member raises DamageError after its
        file was written; entry.status says what happened."""
        folder = os.fsencode(path)
        with self._use:
            self._start_reading(entry, data=False)
            code = _capi.lib().kova_extract(self._h, folder,
                                            _capi.OVERWRITE if overwrite else 0)
            if entry.type == "file":
                status = _capi.lib().kova_status(self._h)
                entry.status = _STATUS.get(status)
            self._reading = None
            if code < 0:
                self._fail(code)
        return os.path.join(os.fspath(path), entry.path)

    def extractall(self, path=".", overwrite=False):
        """Extracts every remaining entry (damaged ranges are passed over)."""
        for entry in self:
            if entry.type != "damage":
                self.extract(entry, path, overwrite)

    # -- errors, cancelling, closing

    def _error_text(self):
        """The library's text of the last failure, or None."""
        with self._use:
            return None if self._closed else _text(_capi.lib().kova_error(self._h)) or None

    def _fail(self, code):
        message = self._error_text()
        err = error_for(code, message, self.name)
        if self._io is not None and self._io.error is not None:
            cause, self._io.error = self._io.error, None
            raise err from cause
        raise err

    def cancel(self):
        """Stops the call running on this archive in another thread (it raises
        CancelledError), or the next one. Safe from any thread, even after close."""
        with self._lock:
            if not self._closed and self._h:
                _capi.lib().kova_cancel(self._h)

    def close(self):
        with self._use, self._lock:
            if self._closed:
                return
            lib = _capi.lib()
            self._final_description = _text(lib.kova_description(self._h))
            self._final_volumes = lib.kova_volumes(self._h)
            lib.kova_close(self._h)
            self._h = ctypes.c_void_p()
            self._closed = True
        self._release()

    def _release(self):
        if self._io is not None:
            self._io.close()
        self._keep = None

    @property
    def closed(self):
        return self._closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            if getattr(self, "_lock", None) is not None:
                self.close()
        except Exception:  # noqa: BLE001 - nothing to report to at collection time
            pass

    def __repr__(self):
        state = "closed" if self._closed else "open"
        return f"<kova.Archive {self.name!r} {state}>"


def open(source, password=None, salvage=False, pattern=None, name=None, volumes=None):  # noqa: A001
    """Opens an archive: a path, bytes, or a binary file object. See Archive."""
    return Archive(source, password=password, salvage=salvage, pattern=pattern, name=name,
                   volumes=volumes)


def is_archive(source):
    """True when source (a path, bytes or file object) opens as a ZUT archive (a
    self-extracting file included) whose first item can be read."""
    try:
        with Archive(source) as arc:
            arc.next()
        return True
    except (Error, OSError):
        return False
