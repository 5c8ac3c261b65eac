"""Writes ZUT archives for the Python tests: stored members, descriptions, folders,
garbling, volume sets, DOS self-extracting files, and an LZW member that expands without
end (for time limits). Compressed members come from the bundled examples."""

import struct

DEFAULT_DATE = (14 << 9) | (6 << 5) | 12  # 1994-06-12
DEFAULT_TIME = (14 << 11) | (30 << 5) | 5  # 14:30:10


def _table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC = _table()


def crc16(data, crc=0):
    for b in data:
        crc = (crc >> 8) ^ _CRC[(crc ^ b) & 0xFF]
    return crc


def header(type_, name=b"", stored=0, date=DEFAULT_DATE, time=DEFAULT_TIME, crc=0, original=0):
    if isinstance(name, str):
        name = name.encode("cp437")
    return (bytes([0x1A, type_]) + name[:13].ljust(13, b"\0") +
            struct.pack("<IHHHI", stored, date, time, crc, original))


def garble(data, password):
    if not password:
        return bytes(data)
    key = password.upper() if isinstance(password, bytes) else password.upper().encode()
    return bytes(b ^ key[i % len(key)] for i, b in enumerate(data))


class Writer:
    def __init__(self):
        self.out = bytearray()
        self._dirs = []
        self._password = None

    def password(self, password):
        self._password = password
        return self

    def member(self, name, type_, stored, crc, original=0, date=DEFAULT_DATE,
               time=DEFAULT_TIME):
        self.out += header(type_, name, len(stored), date, time, crc, original)
        self.out += garble(stored, self._password)
        return self

    def stored(self, name, data, date=DEFAULT_DATE, time=DEFAULT_TIME):
        return self.member(name, 2, data, crc16(data), len(data), date, time)

    def description(self, type_, text, name=b""):
        record = text.encode("cp437") + b"\0"
        data = struct.pack("<HB", len(record) + 3, 0) + record
        self.out += header(type_, name, len(data)) + data
        return self

    def dir_begin(self, name):
        self._dirs.append(len(self.out))
        self.out += header(30, name)
        return self

    def dir_end(self):
        self.out += b"\x1a\x1f"
        begin = self._dirs.pop()
        self.out[begin + 15:begin + 19] = struct.pack("<I", len(self.out) - begin - 29)
        return self

    def end(self):
        self.out += b"\x1a\x00"
        return self

    def raw(self, data):
        self.out += data
        return self

    def bytes(self):
        return bytes(self.out)


def split_volumes(archive, cuts, prefix=b""):
    """A single-volume archive cut into a set at the given offsets; a member cut in two
    keeps its real stored size and goes on behind the next volume's header."""
    bounds = [0] + list(cuts) + [len(archive)]
    pieces = [archive[a:b] for a, b in zip(bounds, bounds[1:])]
    first_size = len(prefix) + 29 + len(pieces[0])
    volumes = [prefix + header(32, b"1", 0, original=first_size) + pieces[0]]
    for number, piece in enumerate(pieces[1:], 2):
        volumes.append(header(32, str(number).encode(), 0, original=29 + len(piece)) + piece)
    return volumes


def volume_names(base, ext, count):
    return [base + ext] + [f"{base}{k}{ext}" for k in range(2, count + 1)]


def dos_program(length=1000):
    """A DOS "MZ" program whose image is exactly length bytes."""
    b = bytearray(length)
    b[0:2] = b"MZ"
    b[2:6] = struct.pack("<HH", length % 512, (length + 511) // 512)
    b[8:10] = struct.pack("<H", 2)
    return bytes(b)


def _lzw_pack(codes_and_widths):
    """Codes packed least significant bit first, each width in groups of eight codes: a
    width change in the middle of a group passes over the rest of the group."""
    out = bytearray()
    acc = nbits = 0
    width = None
    count = 0
    for code, w in codes_and_widths:
        if w != width:
            if width is not None and count % 8:
                pad = (8 - count % 8) * width
                nbits += pad
                while nbits >= 8:
                    out.append(acc & 0xFF)
                    acc >>= 8
                    nbits -= 8
            width, count = w, 0
        acc |= code << nbits
        nbits += w
        count += 1
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def lzw_run(byte, repeats):
    """A method-9 code stream for one byte repeated: the table fills with ever longer runs,
    then its longest entry (7936 bytes) is given about `repeats` more times (rounded to
    whole groups of eight codes). Returns (stream, decoded length)."""
    codes = []
    next_free, width = 257, 9

    def emit(code):
        nonlocal width
        if next_free >= (1 << width) and width < 13:
            width += 1
        codes.append((code, width))

    emit(byte)
    length = 1
    while next_free < 8192:
        emit(next_free)
        length += next_free - 255
        next_free += 1
    # Close the group of 13-bit codes so the rest packs as whole 13-byte groups.
    wide = sum(1 for _, w in codes if w == 13)
    while wide % 8:
        emit(8191)
        length += 8191 - 255
        wide += 1
    groups = repeats // 8
    block = _lzw_pack([(8191, 13)] * 8)
    return _lzw_pack(codes) + block * groups, length + groups * 8 * (8191 - 255)


def lzw_bomb(name="BOMB.BIN", repeats=8_000_000):
    """An archive with one method-9 member of 13 MB that decodes to 63 GB (its
    header says 0 bytes, so that no reader allocates for it)."""
    stream, length = lzw_run(0x41, repeats)
    return Writer().member(name, 9, stream, 0, 0).end().bytes()
