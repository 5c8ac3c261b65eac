"""A catalogue of a whole collection: kova.scan over every archive under some folders, as
Dask tasks, one JSON line per archive; and the duplicate members across the catalogue.

Used by `python3 -m kova catalogue` and `python3 -m kova duplicates`; the functions here
are the same steps for a program of one's own.
"""

import concurrent.futures
import json
import os
import sys
import threading
import time

from . import _capi
from ._archive import Archive, is_archive
from ._errors import Error
from ._scan import scan

DEFAULT_TIMEOUT = 600.0
_HEAD = 16
_VOLUME_HEADER = b"\x1a\x20"


# -- finding the archives

def classify(path):
    """"archive", "volume" (a later volume of a set: catalogued with its first one) or
    None, by the file's first bytes; a name ending in .zut counts as an archive whatever
    it holds (its line then says what is wrong with it)."""
    try:
        with open(path, "rb") as f:
            head = f.read(_HEAD)
    except OSError:
        return None
    if head.startswith(_VOLUME_HEADER):
        number = head[2:15].split(b"\0", 1)[0]
        if number != b"1":
            return "volume"
    if path.lower().endswith(".zut"):
        return "archive"
    # Plain archives start with an item marker, DOS self-extracting files with "MZ", KOVA's
    # with an ELF header: let the library decide for those.
    if head[:1] == b"\x1a" or head[:2] == b"MZ" or head[:4] == b"\x7fELF":
        return "archive" if is_archive(path) else None
    return None


def find_archives(roots):
    """The archives under the roots (files or folders), as absolute paths in sorted order."""
    for root in roots:
        root = os.path.abspath(root)
        if os.path.isfile(root):
            if classify(root) == "archive":
                yield root
            continue
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path) and \
                        classify(path) == "archive":
                    yield path


# -- one archive, on a worker

def _bad_members(report):
    return [i for i, e in enumerate(report["entries"])
            if e["type"] == "file" and e.get("status") in ("crc", "undecodable") and e["size"]]


def _fits(path, password, index, salvage, timeout):
    """Whether the entry at index checks its CRC with this password."""
    try:
        with Archive(path, password=password, salvage=salvage) as arc:
            timer = threading.Timer(timeout, arc.cancel)
            timer.daemon = True
            timer.start()
            try:
                for i, entry in enumerate(arc):
                    if i == index:
                        for _ in arc.read_chunks(entry):
                            pass
                        return entry.status == "ok"
            finally:
                timer.cancel()
    except Error:
        return False
    return False


def scan_archive(path, passwords=(), salvage=False, timeout=DEFAULT_TIMEOUT, hashes=True):
    """kova.scan of one archive within the time limit, trying the candidate passwords in
    order when members fail their CRC check. The report's "password" is the number (from
    1) of the password that fitted, or None; the password itself is never written."""
    start = time.monotonic()
    report = scan(path, salvage=salvage, timeout=timeout, hashes=hashes)
    report["password"] = None
    bad = _bad_members(report) if passwords and not report["timed_out"] else []
    if bad:
        for number, password in enumerate(passwords, 1):
            left = timeout - (time.monotonic() - start)
            if left <= 0:
                break
            if _fits(path, password, bad[0], salvage, left):
                left = timeout - (time.monotonic() - start)
                report = scan(path, password=password, salvage=salvage,
                              timeout=max(left, 0.001), hashes=hashes)
                report["password"] = number
                break
        if time.monotonic() - start >= timeout and not report["timed_out"] and \
                report["password"] is None:
            report["error"] = f"time limit of {timeout:g} seconds exceeded (trying passwords)"
            report["error_code"] = _capi.E_CANCELLED
            report["timed_out"] = True
    return report


def scan_batch(items, passwords=(), salvage=False, timeout=DEFAULT_TIMEOUT, hashes=True):
    """The catalogue lines of a batch of (path, size, mtime): a Dask task."""
    lines = []
    for path, size, mtime in items:
        line = {"path": path, "size": size, "mtime": mtime}
        try:
            line.update(scan_archive(path, passwords, salvage, timeout, hashes))
        except Exception as e:  # noqa: BLE001 - one archive's failure is its line's error
            line.update({"version": 1, "archive": path, "entries": [], "description": None,
                         "volumes": 0, "complete": False, "error": f"{type(e).__name__}: {e}",
                         "error_code": None, "timed_out": False, "password": None})
        lines.append(line)
    return lines


# -- the catalogue file

def read_catalogue(path, repair=False):
    """The lines of a catalogue, the last one for each archive path wins. With repair, a
    line cut short by a run that was stopped is removed from the file."""
    lines = {}
    try:
        f = open(path, "rb+" if repair else "rb")
    except FileNotFoundError:
        return lines
    with f:
        data = f.read()
        end = data.rfind(b"\n") + 1
        if repair and end != len(data):
            f.truncate(end)
        for raw in data[:end].splitlines():
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            if isinstance(line, dict) and "path" in line:
                lines[line["path"]] = line
    return lines


def _dump(line):
    try:
        return json.dumps(line, ensure_ascii=False).encode("utf-8")
    except UnicodeEncodeError:  # a name that is not UTF-8: escaped, still valid JSON
        return json.dumps(line).encode("ascii")


def _batches(items, workers):
    """Small archives go in batches, so that a task is worth its scheduling; enough
    batches that every worker stays busy to the end."""
    if not items:
        return []
    per = max(1, min(64, len(items) // (max(workers, 1) * 8)))
    out, batch, batch_bytes = [], [], 0
    for item in items:
        batch.append(item)
        batch_bytes += item[1]
        if len(batch) >= per or batch_bytes >= (32 << 20):
            out.append(batch)
            batch, batch_bytes = [], 0
    if batch:
        out.append(batch)
    return out


class Progress:
    """A one-line progress bar on a terminal; nothing elsewhere."""

    def __init__(self, total, stream=None):
        self.total = total
        self.done = 0
        self.stream = stream if stream is not None else sys.stderr
        self.active = total > 0 and hasattr(self.stream, "isatty") and self.stream.isatty()
        self.start = time.monotonic()
        self.shown = 0.0

    def update(self, count):
        self.done += count
        now = time.monotonic()
        if self.active and (now - self.shown >= 0.1 or self.done >= self.total):
            self.shown = now
            width = 30
            filled = int(width * self.done / self.total)
            elapsed = now - self.start
            rate = self.done / elapsed if elapsed > 0 else 0
            eta = (self.total - self.done) / rate if rate > 0 else 0
            self.stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] "
                              f"{self.done}/{self.total} archives, {rate:.0f}/s, "
                              f"{eta:.0f} s left ")
            self.stream.flush()

    def close(self):
        if self.active:
            self.stream.write("\n")
            self.stream.flush()


def summarize(lines):
    """Counts over catalogue lines: archives, members, bytes, damaged, failed, timed_out."""
    s = {"archives": 0, "members": 0, "bytes": 0, "damaged": 0, "failed": 0, "timed_out": 0,
         "garbled": 0}
    for line in lines:
        s["archives"] += 1
        files = [e for e in line.get("entries", []) if e.get("type") == "file"]
        s["members"] += len(files)
        s["bytes"] += sum(e.get("size", 0) for e in files)
        if line.get("password"):
            s["garbled"] += 1
        if line.get("error"):
            s["failed"] += 1
            s["timed_out"] += 1 if line.get("timed_out") else 0
        elif any(e.get("type") == "damage" or e.get("status", "ok") != "ok"
                 for e in line.get("entries", [])):
            s["damaged"] += 1
    return s


def _client(workers, scheduler):
    import logging

    import dask
    from dask.distributed import Client, LocalCluster
    if scheduler:
        return Client(scheduler), None
    # Forked workers start with kova and Dask already imported: a second or more sooner
    # per worker than spawned ones, which matters on short runs.
    method = "fork" if sys.platform.startswith("linux") else "spawn"
    with dask.config.set({"distributed.worker.multiprocessing-method": method}):
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.CRITICAL)
    return Client(cluster), cluster


def _close(client, cluster):
    client.close()
    if cluster is not None:
        cluster.close()


def catalogue(roots, out, workers=None, scheduler=None, passwords=(), salvage=False,
              timeout=DEFAULT_TIMEOUT, hashes=True, progress=True):
    """Catalogues the archives under roots into the JSON-lines file out, as Dask tasks on a
    LocalCluster of `workers` processes or on the scheduler at `scheduler`. Archives
    already in out with the same size and modification time are skipped. Returns
    (summary of the whole catalogue, number scanned in this run, number skipped)."""
    workers = workers or os.cpu_count() or 1
    known = read_catalogue(out, repair=True)
    todo, skipped = [], 0
    starting = None
    pool = concurrent.futures.ThreadPoolExecutor(1)
    try:
        for path in find_archives(roots):
            try:
                st = os.stat(path)
            except OSError:
                continue
            old = known.get(path)
            if old is not None and old.get("size") == st.st_size and \
                    old.get("mtime") == st.st_mtime:
                skipped += 1
                continue
            todo.append((path, st.st_size, st.st_mtime))
            if starting is None:  # the cluster starts while the search goes on
                starting = pool.submit(_client, workers, scheduler)
    except BaseException:
        if starting is not None:
            _close(*starting.result())
        raise
    finally:
        pool.shutdown(wait=True)
    scanned = 0
    if todo:
        from dask.distributed import as_completed

        client, cluster = starting.result()
        bar = Progress(len(todo)) if progress else None
        try:
            if scheduler:
                workers = max(1, len(client.scheduler_info().get("workers", {})))
            batches = _batches(todo, workers)
            import dask

            # Dask would read this module's source for its dashboard: a tenth of a second.
            with dask.config.set({"distributed.diagnostics.computations.ignore-modules":
                                  [".*"]}):
                futures = client.map(scan_batch, batches, passwords=list(passwords),
                                     salvage=salvage, timeout=timeout, hashes=hashes,
                                     pure=False)
            batch_of = dict(zip((f.key for f in futures), batches))
            options = dict(passwords=list(passwords), salvage=salvage, timeout=timeout,
                           hashes=hashes, pure=False)
            running = as_completed(futures)
            with open(out, "ab") as f:
                for future in running:
                    batch = batch_of.pop(future.key)
                    try:
                        lines = future.result()
                    except Exception as e:  # noqa: BLE001 - a worker lost
                        future.release()
                        if len(batch) > 1:  # again one by one: only the culprit fails
                            for item in batch:
                                single = client.submit(scan_batch, [item], **options)
                                batch_of[single.key] = [item]
                                running.add(single)
                            continue
                        why = ("the worker process died reading it"
                               if type(e).__name__ == "KilledWorker"
                               else f"{type(e).__name__}: {e}")
                        lines = [dict(path=p, size=s, mtime=m, version=1, archive=p,
                                      entries=[], description=None, volumes=0,
                                      complete=False, error=why,
                                      error_code=None, timed_out=False, password=None)
                                 for p, s, m in batch]
                    for line in lines:
                        f.write(_dump(line) + b"\n")
                        known[line["path"]] = line
                    f.flush()
                    os.fsync(f.fileno())
                    scanned += len(lines)
                    if bar:
                        bar.update(len(lines))
                    future.release()
        finally:
            if bar:
                bar.close()
            _close(client, cluster)
        _compact(out, known)
    return summarize(known.values()), scanned, skipped


def _compact(out, known):
    """Rewrites the file without the lines a newer line for the same archive replaced."""
    count = 0
    with open(out, "rb") as f:
        for _ in f:
            count += 1
    if count == len(known):
        return
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        for line in known.values():
            f.write(_dump(line) + b"\n")
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, out)


# -- duplicates

def duplicates(lines, min_size=1):
    """Members with the same SHA-256 in more than one archive: a list of groups
    {"sha256", "size", "copies": [{"archive", "path"}, ...]}, largest first. Members that
    failed their check are left out."""
    groups = {}
    for line in lines:
        for e in line.get("entries", []):
            if e.get("type") != "file" or not e.get("sha256") or e.get("size", 0) < min_size:
                continue
            if e.get("status", "ok") != "ok":
                continue
            g = groups.setdefault(e["sha256"], {"sha256": e["sha256"], "size": e["size"],
                                                "copies": []})
            g["copies"].append({"archive": line["path"], "path": e["path"]})
    found = [g for g in groups.values() if len({c["archive"] for c in g["copies"]}) > 1]
    found.sort(key=lambda g: (-g["size"], -len(g["copies"]), g["sha256"]))
    return found
