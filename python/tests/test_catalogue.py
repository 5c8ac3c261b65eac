"""python3 -m kova catalogue on a LocalCluster of two workers, over a tree of archives of
every kind, checked archive by archive against the kova program; then a resumed run and
the duplicates."""

import io
import json
import os
import random
import shutil
import subprocess
import sys

import pytest
from conftest import TOP, assert_same_report, example, kova_json

import zutwriter as zw

TIMEOUT = 4  # seconds; the bomb takes minutes, every other archive well under one
PASSWORD = "Sesame"


def _text(seed, n):
    rnd = random.Random(seed)
    words = [b"disk", b"game", b"level", b"score", b"BBS", b"upload", b"door", b"ansi"]
    return b" ".join(rnd.choice(words) for _ in range(n // 5))[:n]


def make_tree(root, sfx_stub):
    """About 60 files, 49 of them archives; returns {relative path: (password number,
    expected outcome)} for the archives: "ok", "damaged", "failed" or "timeout"."""
    demo = open(example("demo.zut"), "rb").read()
    expect = {}

    def put(rel, data, kind="ok", password=None):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with io.open(path, "wb") as f:
            f.write(data)
        if kind is not None:
            expect[rel] = (password, kind)

    # Plain archives, some under other names: found by their content.
    for i in range(12):
        put(f"bbs/files{i % 3}/DEMO{i}.ZUT" if i % 4 else f"bbs/misc/demo{i}.dat", demo)
    for i in range(20):
        w = zw.Writer().description(20, f"Upload {i}")
        for k in range(1 + i % 4):
            w.stored(f"FILE{k}.TXT", _text(i * 10 + k, 200 + 300 * k))
        w.stored("COMMON.TXT", b"The same text in every upload.\r\n" * 20)
        put(f"uploads/U{i:03d}.ZUT", w.end().bytes())
    # Volume sets: the bundled one and three made here; each is one archive.
    for name in ("backup.zut", "backup2.zut", "backup3.zut"):
        put(f"sets/bundled/{name}", open(example(name), "rb").read(), None)
    expect["sets/bundled/backup.zut"] = (None, "ok")
    for s in range(3):
        single = zw.Writer().stored("PART.BIN", _text(100 + s, 6000)).stored(
            "TAIL.TXT", b"tail").end().bytes()
        vols = zw.split_volumes(single, [1000 + s * 700, 4000])
        for k, (n, v) in enumerate(zip(zw.volume_names(f"SET{s}", ".ZUT", len(vols)), vols)):
            put(f"sets/s{s}/{n}", v, "ok" if k == 0 else None)
    # Garbled: the password file's second line fits.
    put("secret/GARBLED.ZUT", zw.Writer().password(PASSWORD).stored(
        "PLAN.TXT", _text(7, 900)).end().bytes(), password=2)
    put("secret/KOVA.ZUT", open(example("garbled.zut"), "rb").read(), password=3)
    # Self-extracting: DOS and KOVA's own stub.
    put("sfx/DOSSELF.EXE", open(example("dosself.exe"), "rb").read())
    put("sfx/MINE.EXE", zw.dos_program(600) + zw.Writer().stored("A.TXT", b"a").end().bytes())
    if sfx_stub:
        put("sfx/setup", open(sfx_stub, "rb").read() + demo)
    # Damaged and cut.
    runs = demo.find(b"RUNS.BIN") - 2
    bad = bytearray(demo)
    bad[demo.find(b"STORED.TXT") + 27 + 50] ^= 0x55
    put("damaged/CRC.ZUT", bytes(bad), "damaged")
    bad = bytearray(demo)
    bad[runs] = 0
    put("damaged/HEADER.ZUT", bytes(bad), "failed")
    put("damaged/CUT.ZUT", demo[:len(demo) // 2], "failed")
    put("damaged/CUT2.ZUT", demo[:runs + 10], "failed")
    put("sets/broken/LOST.ZUT", zw.split_volumes(zw.Writer().stored(
        "A.BIN", bytes(3000)).end().bytes(), [1000])[0], "failed")  # its volume 2 is lost
    # Not archives: named like one (a line saying so) or not (no line).
    put("junk/EMPTY.ZUT", b"", "failed")
    put("junk/TEXT.ZUT", b"just some text\n", "failed")
    put("junk/readme.txt", b"hello\n", None)
    put("junk/PROGRAM.EXE", zw.dos_program(300), None)
    put("junk/random.bin", bytes(random.Random(5).randrange(256) for _ in range(2000)), None)
    put("junk/marker.bin", b"\x1a\x99" + bytes(100), None)
    # One that exceeds the time limit.
    put("bombs/BOMB.ZUT", zw.lzw_bomb(), "timeout")
    return expect


def run_kova(*args):
    env = dict(os.environ, PYTHONPATH=os.path.join(TOP, "python"))
    return subprocess.run([sys.executable, "-m", "kova", *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env,
                          text=True, timeout=600)


def load(path):
    with io.open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


@pytest.fixture(scope="module")
def catalogued(tmp_path_factory, kova_program):
    root = tmp_path_factory.mktemp("tree")
    stub = os.path.join(os.path.dirname(kova_program), "kova-sfx")
    expect = make_tree(str(root), stub if os.path.exists(stub) else None)
    passwords = root.parent / "passwords.txt"
    passwords.write_text(f"wrong\n{PASSWORD}\nkova\n")
    out = root.parent / "catalogue.jsonl"
    args = ["catalogue", str(root), "--out", str(out), "--workers", "2",
            "--password-file", str(passwords), "--timeout", str(TIMEOUT)]
    first = run_kova(*args)
    assert first.returncode == 0, first.stderr
    return root, out, expect, args, first


def test_every_archive_once_as_the_program_reads_it(catalogued):
    root, out, expect, _, run = catalogued
    lines = {os.path.relpath(line["path"], root): line for line in load(out)}
    assert sorted(lines) == sorted(expect)
    for rel, (password, kind) in expect.items():
        line = lines[rel]
        path = os.path.join(root, rel)
        assert line["size"] == os.path.getsize(path)
        assert line["mtime"] == os.stat(path).st_mtime
        if kind == "timeout":
            assert line["timed_out"] and "time limit" in line["error"]
            continue
        assert line["password"] == password, rel
        flags = ["-g" + ["wrong", PASSWORD, "kova"][password - 1]] if password else []
        assert_same_report(line, kova_json(path, *flags), rel)
        files = [e for e in line["entries"] if e["type"] == "file"]
        if kind == "ok":
            assert line["complete"] and all(e["status"] == "ok" for e in files), rel
            assert all(len(e["sha256"]) == 64 for e in files)
        elif kind == "damaged":
            assert line["error"] is None and any(e["status"] != "ok" for e in files)
        else:
            assert line["error"], rel
    # The password never leaves the password file.
    assert PASSWORD not in out.read_text() + run.stdout + run.stderr
    assert f"{len(expect)} archives" in run.stdout
    assert "1 damaged archives" in run.stdout


def test_resumed_run_scans_only_what_changed(catalogued):
    root, out, expect, args, _ = catalogued
    again = run_kova(*args)
    assert again.returncode == 0, again.stderr
    assert f"0 archives scanned, {len(expect)} already catalogued" in again.stdout
    # A run stopped half-way: its last line cut short; and an archive changed since.
    data = out.read_bytes()
    out.write_bytes(data[:len(data) - 40])
    lost = os.path.relpath(json.loads(data.splitlines()[-1])["path"], root)
    changed = root / "uploads" / "U001.ZUT"
    changed.write_bytes(zw.Writer().stored("NEW.TXT", b"new").end().bytes())
    resumed = run_kova(*args)
    assert resumed.returncode == 0, resumed.stderr
    scanned = 2 if lost != "uploads/U001.ZUT" else 1
    assert f"{scanned} archives scanned" in resumed.stdout
    lines = load(out)
    assert len(lines) == len({line["path"] for line in lines}) == len(expect)
    new = [line for line in lines if line["path"] == str(changed)][0]
    assert [e["path"] for e in new["entries"]] == ["NEW.TXT"]


def test_duplicates(catalogued):
    _, out, _, _, _ = catalogued
    listed = run_kova("duplicates", str(out), "--json")
    assert listed.returncode == 0, listed.stderr
    groups = [json.loads(line) for line in listed.stdout.splitlines()]
    sizes = [g["size"] for g in groups]
    assert sizes == sorted(sizes, reverse=True)
    by_path = {}
    for g in groups:
        assert len({c["archive"] for c in g["copies"]}) > 1
        for c in g["copies"]:
            by_path.setdefault(c["path"], set()).add(c["archive"])
    # demo.zut's members, copied under many names, and the uploads' common text.
    assert len(by_path["WINDOW.TXT"]) >= 12
    assert len(by_path["COMMON.TXT"]) >= 19  # 20 uploads, one replaced by the resumed run
    text = run_kova("duplicates", str(out))
    assert text.stdout.startswith(f"{sizes[0]} bytes, ")


@pytest.mark.skipif(shutil.which("jq") is None, reason="jq is not installed")
def test_documented_jq_queries(catalogued):
    _, out, _, _, _ = catalogued
    damaged = subprocess.run(
        ["jq", "-r", 'select(.error == null and any(.entries[]; .type == "damage" or '
         '(.status // "ok") != "ok")) | .path', str(out)],
        stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    assert [os.path.basename(p) for p in damaged] == ["CRC.ZUT"]


def test_on_a_running_scheduler_with_salvage(tmp_path, kova_program):
    """--scheduler: the run goes to a cluster that is already there (here one in this
    process, with threads); --salvage reads damaged archives to their end."""
    from dask.distributed import LocalCluster

    demo = open(example("demo.zut"), "rb").read()
    runs = demo.find(b"RUNS.BIN") - 2
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "GOOD.ZUT").write_bytes(demo)
    (tree / "HEADER.ZUT").write_bytes(demo[:runs] + b"\0" + demo[runs + 1:])
    (tree / "CUT.ZUT").write_bytes(demo[:len(demo) // 2])
    out = tmp_path / "cat.jsonl"
    with LocalCluster(n_workers=1, threads_per_worker=2, processes=False, protocol="tcp://",
                      dashboard_address=None) as cluster:
        run = run_kova("catalogue", str(tree), "--out", str(out), "--salvage",
                       "--scheduler", cluster.scheduler_address, "--quiet")
    assert run.returncode == 0, run.stderr
    lines = load(out)
    assert sorted(os.path.basename(line["path"]) for line in lines) == \
        ["CUT.ZUT", "GOOD.ZUT", "HEADER.ZUT"]
    for line in lines:
        assert_same_report(line, kova_json(line["path"], "-r"), line["path"])
    header = [line for line in lines if line["path"].endswith("HEADER.ZUT")][0]
    assert any(e["type"] == "damage" for e in header["entries"])


def test_duplicates_into_a_pipe_closed_early(tmp_path):
    """`duplicates | head`, as the docs show it: the rest of the list is dropped quietly."""
    lines = [{"path": f"/a/{n}.ZUT", "entries": [
        {"type": "file", "path": f"F{k}.TXT", "size": 100 + k, "sha256": f"{k:064x}",
         "status": "ok"} for k in range(3000)]} for n in range(2)]
    out = tmp_path / "cat.jsonl"
    out.write_text("".join(json.dumps(line) + "\n" for line in lines))
    env = dict(os.environ, PYTHONPATH=os.path.join(TOP, "python"))
    proc = subprocess.Popen([sys.executable, "-m", "kova", "duplicates", str(out)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    assert proc.stdout.readline().startswith(b"3099 bytes, 2 copies")
    proc.stdout.close()
    assert proc.stderr.read() == b""
    assert proc.wait(timeout=60) != 0
