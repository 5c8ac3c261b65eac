"""python3 -m kova catalogue | duplicates | scan: see `python3 -m kova --help`."""

import argparse
import json
import os
import sys

from . import catalogue as cat


def _read_passwords(path):
    with open(path, "rb") as f:
        return [line.rstrip(b"\r\n") for line in f if line.rstrip(b"\r\n")]


def _catalogue(args):
    if args.workers is not None and args.scheduler:
        print("kova catalogue: --workers and --scheduler exclude each other", file=sys.stderr)
        return 2
    passwords = _read_passwords(args.password_file) if args.password_file else []
    summary, scanned, skipped = cat.catalogue(
        args.roots, args.out, workers=args.workers, scheduler=args.scheduler,
        passwords=passwords, salvage=args.salvage, timeout=args.timeout,
        hashes=not args.no_hashes, progress=not args.quiet)
    print(f"{args.out}: {summary['archives']} archives, {summary['members']} members, "
          f"{summary['bytes']} bytes; {summary['damaged']} damaged archives, "
          f"{summary['failed']} failed archives ({summary['timed_out']} over the time limit); "
          f"{summary['garbled']} opened with a password")
    print(f"this run: {scanned} archives scanned, {skipped} already catalogued")
    return 0


def _duplicates(args):
    lines = cat.read_catalogue(args.catalogue).values()
    groups = cat.duplicates(lines, min_size=args.min_size)
    out = sys.stdout
    for g in groups:
        if args.json:
            out.write(json.dumps(g, ensure_ascii=False) + "\n")
            continue
        archives = len({c["archive"] for c in g["copies"]})
        out.write(f"{g['size']} bytes, {len(g['copies'])} copies in {archives} archives, "
                  f"sha256 {g['sha256']}\n")
        for c in g["copies"]:
            out.write(f"  {c['archive']}: {c['path']}\n")
    return 0


def _scan(args):
    password = os.fsencode(args.password) if args.password is not None else None
    from ._scan import scan
    report = scan(args.archive, password=password, salvage=args.salvage,
                  hashes=not args.no_hashes, timeout=args.timeout)
    print(json.dumps(report, ensure_ascii=False, indent=1))
    return 0 if report["error"] is None else 1


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m kova",
                                description="ZUT archives from Python: catalogue a collection "
                                            "on Dask, find duplicate members.")
    sub = p.add_subparsers(dest="command", required=True)

    c = sub.add_parser("catalogue", help="scan every archive under the roots into a JSON-lines "
                                         "file (resumable)")
    c.add_argument("roots", nargs="+", metavar="ROOT")
    c.add_argument("--out", required=True, help="the catalogue file (JSON lines); appended to")
    c.add_argument("--workers", type=int, help="worker processes of the local cluster "
                                               "(default: one per core)")
    c.add_argument("--scheduler", help="address of a dask.distributed scheduler to run on; "
                                       "its workers must see the same paths")
    c.add_argument("--password-file", help="candidate passwords, one a line, tried in order "
                                           "for garbled archives")
    c.add_argument("--salvage", action="store_true", help="pass over damage and go on")
    c.add_argument("--timeout", type=float, default=cat.DEFAULT_TIMEOUT,
                   help="seconds one archive may take (default %(default)g)")
    c.add_argument("--no-hashes", action="store_true", help="no SHA-256 of the members")
    c.add_argument("--quiet", action="store_true", help="no progress bar")
    c.set_defaults(run=_catalogue)

    d = sub.add_parser("duplicates", help="members with the same SHA-256 in more than one "
                                          "archive, largest first")
    d.add_argument("catalogue")
    d.add_argument("--min-size", type=int, default=1, help="leave out smaller members "
                                                          "(default %(default)d byte)")
    d.add_argument("--json", action="store_true", help="one JSON line per group")
    d.set_defaults(run=_duplicates)

    s = sub.add_parser("scan", help="one archive's report (kova.scan) as JSON")
    s.add_argument("archive")
    s.add_argument("--password")
    s.add_argument("--salvage", action="store_true")
    s.add_argument("--timeout", type=float)
    s.add_argument("--no-hashes", action="store_true")
    s.set_defaults(run=_scan)

    args = p.parse_args(argv)
    try:
        return args.run(args)
    except KeyboardInterrupt:
        print("\nkova: stopped; what was written is kept, run again to go on", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (`| head`): no message, and none at exit when Python
        # flushes standard output again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 141
    except (OSError, ImportError) as e:
        print(f"kova: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
