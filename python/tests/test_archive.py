"""kova.open and kova.scan against libkova, checked against the kova program's reports."""

import datetime
import hashlib
import io
import os
import pickle
import subprocess
import sys
import threading

import pytest
from conftest import TOP, assert_same_report, example, kova_json

import kova
import zutwriter as zw

SOURCES = ["path", "bytes", "file"]


def read(path):
    with io.open(path, "rb") as f:
        return f.read()


def opened(path, how, **kw):
    """The archive at path opened from a path, from bytes or from a file object."""
    if how == "path":
        return kova.open(path, **kw)
    if how == "bytes":
        return kova.open(read(path), name=os.path.basename(path), **kw)
    f = io.open(path, "rb")
    arc = kova.open(f, **kw)
    arc._test_file = f  # closed with the test's garbage
    return arc


def walk(arc):
    """Every entry with its data: (entry, bytes or None)."""
    return [(e, e.read() if e.type == "file" else None) for e in arc]


@pytest.mark.parametrize("how", SOURCES)
def test_every_method_from_each_source(how, kova_program):
    with opened(example("demo.zut"), how) as arc:
        assert arc.description == "KOVA demonstration archive"  # known before the walk
        got = walk(arc)
        assert arc.complete
    cli = kova_json(example("demo.zut"))["entries"]
    assert [e.path for e, _ in got] == [c["path"] for c in cli]
    for (e, data), c in zip(got, cli):
        assert e.type == c["type"] and e.description == c["description"]
        if e.type == "file":
            assert (e.method, e.method_name, e.size, e.packed, f"{e.crc:04X}") == \
                (c["method"], c["method_name"], c["size"], c["packed"], c["crc"])
            assert e.status == "ok" and len(data) == e.size and zw.crc16(data) == e.crc
            assert e.modified == datetime.datetime(1994, 6, 12, 14, 30, 10)


@pytest.mark.parametrize("how", ["path", "bytes", "file", "callable"])
def test_volume_sets(how, set_dir):
    first = str(set_dir / "backup.zut")
    if how == "bytes":
        arc = kova.open(read(first), volumes=[read(set_dir / "backup2.zut"),
                                              read(set_dir / "backup3.zut")])
    elif how == "callable":
        asked = []
        arc = kova.open(read(first), name="backup.zut",
                        volumes=lambda name: asked.append(name) or str(set_dir / name.lower()))
    else:
        arc = opened(first, how)
    with arc:
        got = walk(arc)
        assert arc.complete and arc.volumes == 3
    assert [e.volume for e, _ in got] == [1, 1, 2]
    assert all(e.status == "ok" and zw.crc16(d) == e.crc for e, d in got)
    if how == "callable":
        assert [n.upper() for n in asked] == ["BACKUP2.ZUT", "BACKUP3.ZUT"]


def test_missing_volume_is_a_volume_error(set_dir):
    os.remove(set_dir / "backup3.zut")
    for source in (str(set_dir / "backup.zut"), read(set_dir / "backup.zut")):
        with pytest.raises(kova.VolumeError) as info:
            with kova.open(source) as arc:
                walk(arc)
        assert info.value.code == -4


@pytest.mark.parametrize("password,statuses", [
    (None, {"crc", "undecodable"}),
    ("kova", {"ok"}),
    ("KOVA", {"ok"}),
    (b"kova", {"ok"}),
    ("wrong", {"crc", "undecodable"}),
])
def test_garbled(password, statuses):
    with kova.open(example("garbled.zut"), password=password) as arc:
        got = walk(arc)
    assert {e.status for e, _ in got} <= statuses
    if statuses == {"ok"}:
        assert all(zw.crc16(d) == e.crc for e, d in got)


def test_self_extracting(tmp_path, sfx_stub):
    demo = read(example("demo.zut"))
    stub = tmp_path / "setup"
    stub.write_bytes(read(sfx_stub) + demo)
    dos = tmp_path / "MINE.EXE"
    dos.write_bytes(zw.dos_program(1000) + zw.Writer().stored("IN.TXT", b"inside").end().bytes())
    for path, first in [(example("dosself.exe"), "INSTALL.TXT"), (str(stub), "README.TXT"),
                        (str(dos), "IN.TXT")]:
        for how in SOURCES:
            with opened(path, how) as arc:
                got = walk(arc)
                assert arc.complete, (path, how)
            assert got[0][0].path == first
            assert all(e.status == "ok" for e, _ in got if e.type == "file")


def _damaged(kind):
    """demo.zut with one kind of damage."""
    demo = bytearray(read(example("demo.zut")))
    runs = demo.find(b"RUNS.BIN") - 2
    stored = demo.find(b"STORED.TXT") - 2
    if kind == "data":
        demo[stored + 29 + 100] ^= 0xFF
    elif kind == "header":
        demo[runs] = 0x00
    elif kind == "cut":
        demo = demo[:demo.find(b"LZW9.TXT") + 27 + 500]
    elif kind == "size":  # read past, not passed over: a damage entry of size 0
        demo[runs + 15] ^= 0x01
    return bytes(demo)


@pytest.mark.parametrize("kind", ["data", "header", "cut", "size"])
@pytest.mark.parametrize("salvage", [False, True])
def test_damage_as_the_program_reports_it(kind, salvage, tmp_path, kova_program):
    path = tmp_path / f"{kind}.zut"
    path.write_bytes(_damaged(kind))
    report = kova.scan(str(path), salvage=salvage)
    cli = kova_json(str(path), *(["-r"] if salvage else []))
    assert_same_report(report, cli)
    stopped = kind != "data" and not salvage
    if kind != "cut":
        assert (report["error"] is not None) == stopped
    if kind == "header" and salvage:
        assert any(e["type"] == "damage" for e in report["entries"])
    if stopped:  # the same failure raised by a walk
        with pytest.raises(kova.DamageError) as info:
            with kova.open(str(path)) as arc:
                walk(arc)
        assert info.value.code == -3
        assert pickle.loads(pickle.dumps(info.value)).code == -3


def test_entry_details():
    bad_date = 0  # month 0: no real date
    bad_time = (25 << 11)  # hour 25
    data = (zw.Writer()
            .description(20, "Details")
            .description(21, "About the next file")
            .stored(b"\x80BC.TXT", b"caf\x82")
            .stored("NODATE.TXT", b"x", date=bad_date)
            .stored("NOTIME.TXT", b"y", time=bad_time)
            .dir_begin("SUB")
            .stored("IN.DAT", b"")
            .dir_end()
            .end().bytes())
    with kova.open(data) as arc:
        entries = walk(arc)
        assert arc.description == "Details"
    e = [x for x, _ in entries]
    assert (e[0].path, e[0].raw_name, e[0].description) == ("ÇBC.TXT", b"\x80BC.TXT",
                                                            "About the next file")
    assert entries[0][1] == b"caf\x82"
    assert e[1].modified is None and e[2].modified is None
    assert (e[3].type, e[3].path, e[3].is_dir()) == ("directory", "SUB", True)
    assert (e[4].path, entries[4][1], e[4].status) == ("SUB/IN.DAT", b"", "ok")
    with kova.open(data, pattern="N*.TXT") as arc:
        assert [x.path for x in arc if x.type == "file"] == ["NODATE.TXT", "NOTIME.TXT"]


def test_reading_rules():
    demo = read(example("demo.zut"))
    with kova.open(demo) as arc:
        first = arc.next()
        whole = first.read()
        with pytest.raises(kova.Error):
            first.read()  # once only
        second = arc.next()
        with pytest.raises(kova.Error):
            first.read()  # no longer the current entry
        with second.open() as f:
            pieces = iter(lambda: f.read(7), b"")
            assert b"".join(pieces) == read_member(demo, second.path)
        assert second.status == "ok"
        for e in arc:
            if e.type == "directory":
                with pytest.raises(kova.Error):
                    e.read()
    assert whole == read_member(demo, first.path)
    with pytest.raises(ValueError):
        arc.next()


def read_member(data, path):
    with kova.open(data) as arc:
        for e in arc:
            if e.path == path:
                return e.read()


def test_extract(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    with kova.open(example("demo.zut")) as arc:
        arc.extractall(out)
    assert (out / "DOCS" / "OLD" / "NOTES.TXT").read_bytes() == \
        read_member(example("demo.zut"), "DOCS/OLD/NOTES.TXT")
    assert (out / "WINDOW.TXT").read_bytes() == read_member(example("demo.zut"), "WINDOW.TXT")
    with kova.open(example("demo.zut")) as arc:
        e = arc.next()
        with pytest.raises(kova.Error) as info:
            arc.extract(e, out)  # kept without overwrite
        assert info.value.code == -6
        e = arc.next()
        assert arc.extract(e, str(out), overwrite=True) == os.path.join(str(out), "STORED.TXT")
        assert e.status == "ok"


class BrokenFile(io.BytesIO):
    def readinto(self, b):
        if self.tell() > 100_000:
            raise OSError("the disk is gone")
        return super().readinto(b)


class CountingFile(io.BytesIO):
    def __init__(self, data):
        super().__init__(data)
        self.reads = []

    def readinto(self, b):
        n = super().readinto(b)
        self.reads.append(n)
        return n


def test_file_objects_are_read_in_blocks():
    big = zw.Writer().stored("A.BIN", bytes(range(256)) * 2000).stored(
        "B.BIN", b"b" * 500_000).end().bytes()
    f = CountingFile(big)
    with kova.open(f) as arc:
        assert [len(e.read()) for e in arc] == [512_000, 500_000]
    assert max(f.reads) <= len(big) // 4  # never the whole archive at once


def test_errors():
    for source in (b"this is no archive", io.BytesIO(b"MZ nothing here")):
        with pytest.raises(kova.NotArchiveError) as info:
            kova.open(source)
        assert info.value.code == -2
    with pytest.raises(FileNotFoundError):
        kova.open("/nonexistent/GAME.ZUT")
    with pytest.raises(kova.Error) as info:
        big = zw.Writer().stored("BIG.BIN", bytes(300_000)).end().bytes()
        with kova.open(BrokenFile(big)) as arc:
            walk(arc)
    assert isinstance(info.value.__cause__, OSError)
    for cls in (kova.Error, kova.NotArchiveError, kova.VolumeError, kova.DamageError,
                kova.CancelledError):
        e = pickle.loads(pickle.dumps(cls("message", -4, "GAME.ZUT")))
        assert (type(e), e.code, e.message, e.path, str(e)) == \
            (cls, -4, "message", "GAME.ZUT", "GAME.ZUT: message")


def test_scan_report(kova_program):
    report = kova.scan(example("demo.zut"))
    assert pickle.loads(pickle.dumps(report)) == report
    assert_same_report(report, kova_json(example("demo.zut")))
    with kova.open(example("demo.zut")) as arc:
        digests = [hashlib.sha256(e.read()).hexdigest() for e in arc if e.type == "file"]
    assert [e["sha256"] for e in report["entries"] if e["type"] == "file"] == digests
    quick = kova.scan(example("demo.zut"), test=False, hashes=False)
    assert all("status" not in e and "sha256" not in e for e in quick["entries"])
    for bad in (b"no archive", "/nonexistent/X.ZUT"):
        r = kova.scan(bad)
        assert r["error"] and r["entries"] == [] and not r["complete"]
    assert kova.scan(b"no archive")["error_code"] == -2
    garbled = kova.scan(example("garbled.zut"), password="kova")
    assert_same_report(garbled, kova_json(example("garbled.zut"), "-gkova"))


def test_time_limit_and_cancel(tmp_path):
    bomb = tmp_path / "BOMB.ZUT"
    bomb.write_bytes(zw.lzw_bomb())
    report = kova.scan(str(bomb), timeout=0.5)
    assert report["timed_out"] and report["error_code"] == -9
    with kova.open(str(bomb)) as arc:
        e = arc.next()
        threading.Timer(0.3, arc.cancel).start()
        with pytest.raises(kova.CancelledError):
            for _ in arc.read_chunks(e):
                pass
    arc.cancel()  # after close: nothing happens


def test_threads_give_the_same_reports(set_dir):
    paths = [example("demo.zut"), example("dosself.exe"), str(set_dir / "backup.zut")]
    alone = [kova.scan(p) for p in paths]
    results = [None] * 12

    def work(i):
        results[i] = kova.scan(paths[i % 3])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(12)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == alone * 4


def test_scan_dates_as_the_program_writes_them(tmp_path, kova_program):
    path = tmp_path / "DATES.ZUT"
    path.write_bytes(zw.Writer()
                     .stored("GOOD.TXT", b"a")
                     .stored("MONTH0.TXT", b"b", date=0)
                     .stored("HOUR25.TXT", b"c", time=25 << 11)
                     .stored("FEB30.TXT", b"d", date=(20 << 9) | (2 << 5) | 30)
                     .end().bytes())
    report = kova.scan(str(path))
    assert_same_report(report, kova_json(str(path)))
    assert [e["modified"] for e in report["entries"]] == ["1994-06-12T14:30:10", None, None,
                                                          None]


class GreedyFile(io.BytesIO):
    """A file object without readinto whose read gives more than asked."""
    readinto = property()  # hasattr() is false

    def read(self, n=-1):
        return super().read(n) + bytes(4096)


@pytest.mark.parametrize("make", [
    lambda path: io.open(path, "r", encoding="latin-1"),  # read gives str
    lambda path: GreedyFile(read(path)),
], ids=["text-mode", "greedy-read"])
def test_file_objects_that_give_no_usable_bytes_fail(make):
    with make(example("demo.zut")) as f:
        with pytest.raises(kova.Error) as info:
            with kova.open(f) as arc:
                walk(arc)
    assert isinstance(info.value.__cause__, (TypeError, OSError))


# Run in a child: before the lock, these freed the handle under a running call and
# crashed the interpreter.
MISUSE = {
    "close-during-read": """
e = arc.next()
def reader():
    try:
        for _ in arc.read_chunks(e):
            pass
    except ValueError:
        print("closed under the reader")
t = threading.Thread(target=reader)
t.start()
time.sleep(0.3)
arc.close()
t.join()
""",
    "two-threads-one-archive": """
def walk():
    try:
        for e in arc:
            if e.type == "file":
                e.read()
    except kova.Error:
        pass
for _ in range(300):
    arc = kova.open(DEMO)
    ts = [threading.Thread(target=walk) for _ in range(2)]
    [t.start() for t in ts]
    [t.join() for t in ts]
    arc.close()
""",
}


@pytest.mark.parametrize("case", sorted(MISUSE))
def test_threads_misusing_one_archive_do_not_crash(case, tmp_path):
    bomb = tmp_path / "BOMB.ZUT"
    bomb.write_bytes(zw.lzw_bomb())
    script = ("import threading, time, kova\n"
              f"BOMB, DEMO = {str(bomb)!r}, open({example('demo.zut')!r}, 'rb').read()\n"
              "arc = kova.open(BOMB)\n" + MISUSE[case])
    env = dict(os.environ, PYTHONPATH=os.path.join(TOP, "python"))
    run = subprocess.run([sys.executable, "-c", script], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    if case == "close-during-read":
        assert run.stdout == "closed under the reader\n"



def test_scan_paths_of_odd_names_as_the_program_writes_them(tmp_path, kova_program):
    names = [b"..\\EVIL.TXT", b"A/B.TXT", b"C\x01D.TXT", b"\x80\xb0\xff.TXT", b"..", b"C:X.TXT",
             b"X\\", b'"Q".TXT']
    w = zw.Writer()
    for n in names:
        w.stored(n, b"x")
    w.dir_begin(b"SUB\xff")
    for n in names:
        w.stored(n, b"y")
    w.dir_end()
    path = tmp_path / "NAMES.ZUT"
    path.write_bytes(w.end().bytes())
    report = kova.scan(str(path))
    assert [e["path"] for e in report["entries"]] == \
        [e["path"] for e in kova_json(str(path))["entries"]]
    with kova.open(str(path)) as arc:  # the path as it would be created keeps its '_'
        assert next(iter(arc)).path == ".._EVIL.TXT"
