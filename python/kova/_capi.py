"""ctypes declarations of include/kova.h, and where the library is found.

The library is loaded on first use: KOVA_LIBRARY (a path) when set, else the path that
an installation recorded in _libpath.py, else libkova.so.1 through the system's loader.
ctypes releases the GIL around every call of a CDLL, so decoding runs on its own core.
"""

import ctypes
import os
import threading

OK = 0
END = 1
E_IO = -1
E_NOT_ARCHIVE = -2
E_FORMAT = -3
E_VOLUME = -4
E_DAMAGED = -5
E_WRITE = -6
E_USAGE = -7
E_NOMEM = -8
E_CANCELLED = -9
E_UNSUPPORTED = -10

BAD_CRC = 2
UNDECODABLE = 3
CUT = 4

FILE = 1
DIRECTORY = 2
DAMAGE = 3

OVERWRITE = 1

c_size_t = ctypes.c_size_t
c_ll = ctypes.c_longlong


class Options(ctypes.Structure):
    _fields_ = [
        ("struct_size", c_size_t),
        ("password", ctypes.c_char_p),
        ("salvage", ctypes.c_int),
        ("pattern", ctypes.c_char_p),
        ("name", ctypes.c_char_p),
    ]


SIZE_FN = ctypes.CFUNCTYPE(c_ll, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p)
READ_AT_FN = ctypes.CFUNCTYPE(c_ll, ctypes.c_void_p, ctypes.c_int, c_ll, ctypes.c_void_p, c_size_t)
SINK_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, c_size_t)


class IO(ctypes.Structure):
    _fields_ = [
        ("struct_size", c_size_t),
        ("user", ctypes.c_void_p),
        ("size", SIZE_FN),
        ("read_at", READ_AT_FN),
    ]


class Entry(ctypes.Structure):
    _fields_ = [
        ("struct_size", c_size_t),
        ("type", ctypes.c_int),
        ("path", ctypes.c_char_p),
        ("raw_name", ctypes.POINTER(ctypes.c_ubyte)),
        ("raw_name_len", c_size_t),
        ("description", ctypes.c_char_p),
        ("method", ctypes.c_int),
        ("size", ctypes.c_ulonglong),
        ("packed", ctypes.c_ulonglong),
        ("crc", ctypes.c_uint),
        ("dos_date", ctypes.c_uint),
        ("dos_time", ctypes.c_uint),
        ("volume", ctypes.c_int),
        ("offset", c_ll),
        ("damage_size", c_ll),
        ("method_name", ctypes.c_char_p),
        ("message", ctypes.c_char_p),
    ]


_handle = ctypes.c_void_p
_lib = None
_lock = threading.Lock()


def library_path():
    """The file (or soname) the library is loaded from."""
    path = os.environ.get("KOVA_LIBRARY")
    if path:
        return path
    try:
        from . import _libpath  # written by an installation
    except ImportError:
        return "libkova.so.1"
    return _libpath.LIBRARY


def _declare(lib):
    def fn(name, restype, *argtypes):
        f = getattr(lib, name)
        f.restype = restype
        f.argtypes = argtypes

    h = _handle
    fn("kova_version", ctypes.c_char_p)
    fn("kova_open_path", ctypes.c_int, ctypes.POINTER(h), ctypes.c_char_p, ctypes.POINTER(Options))
    fn("kova_open_memory", ctypes.c_int, ctypes.POINTER(h), ctypes.c_void_p, c_size_t,
       ctypes.POINTER(Options))
    fn("kova_open_io", ctypes.c_int, ctypes.POINTER(h), ctypes.POINTER(IO), ctypes.POINTER(Options))
    fn("kova_next", ctypes.c_int, h, ctypes.POINTER(Entry))
    fn("kova_read", c_ll, h, ctypes.c_void_p, c_size_t)
    fn("kova_read_to", ctypes.c_int, h, SINK_FN, ctypes.c_void_p)
    fn("kova_status", ctypes.c_int, h)
    fn("kova_extract", ctypes.c_int, h, ctypes.c_char_p, ctypes.c_int)
    fn("kova_description", ctypes.c_char_p, h)
    fn("kova_complete", ctypes.c_int, h)
    fn("kova_error", ctypes.c_char_p, h)
    fn("kova_volumes", ctypes.c_int, h)
    fn("kova_cancel", None, h)
    fn("kova_close", None, h)
    return lib


def lib():
    """The loaded library (loaded on the first call)."""
    global _lib
    if _lib is None:
        with _lock:
            if _lib is None:
                path = library_path()
                try:
                    loaded = ctypes.CDLL(path)
                except OSError as e:
                    raise ImportError(
                        f"kova: cannot load the library {path!r} ({e}); install libkova "
                        "(cmake --install) or set KOVA_LIBRARY to its path") from e
                _lib = _declare(loaded)
    return _lib
