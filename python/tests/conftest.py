"""The Python tests run against a build tree: KOVA_BUILD (default: build/ at the top of the
repository) gives libkova.so.1 (unless KOVA_LIBRARY names another), the kova program
the reports are checked against, and kova-sfx for self-extracting files."""

import json
import os
import shutil
import subprocess
import sys

import pytest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("KOVA_BUILD", os.path.join(TOP, "build")))
EXAMPLES = os.path.join(TOP, "examples")

os.environ.setdefault("KOVA_LIBRARY", os.path.join(BUILD, "libkova.so.1"))
sys.path.insert(0, os.path.join(TOP, "python"))
sys.path.insert(0, os.path.dirname(__file__))


def example(name):
    return os.path.join(EXAMPLES, name)


def kova_json(path, *flags):
    """`kova -tjk` of an archive (flags such as -r, -gPASSWORD added), parsed."""
    args = [os.path.join(BUILD, "kova"), path, "-tjk", *flags]
    out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL, check=False).stdout
    return json.loads(out)


# The command line's statuses: the library tells "undecodable" and "cut" apart.
CLI_STATUS = {"ok": "ok", "crc": "crc", "undecodable": "damaged", "cut": "damaged"}
CLI_FIELDS = ("type", "path", "method", "method_name", "size", "packed", "crc", "modified",
              "dos_date", "dos_time", "description", "volume", "offset", "message")


def as_cli(report):
    """A scan report cut down to what `kova -tj` says, for comparing the two."""
    entries = []
    for e in report["entries"]:
        e = {k: v for k, v in e.items() if k in CLI_FIELDS or k == "status"}
        if e["type"] != "damage":
            e.pop("offset", None)
        if "status" in e:
            e["status"] = CLI_STATUS[e["status"]]
        entries.append(e)
    return {"entries": entries, "description": report["description"],
            "volumes": report["volumes"], "complete": report["complete"],
            "failed": report["error"] is not None}


def cli_view(doc):
    return {"entries": doc["entries"], "description": doc["description"],
            "volumes": doc["volumes"], "complete": doc["complete"],
            "failed": doc["error"] is not None}


def assert_same_report(report, doc, what=""):
    """A scan report says what the program's JSON document says. An archive whose file
    could not be opened has no volume count to compare."""
    mine, program = as_cli(report), cli_view(doc)
    if report["error_code"] == -1 and not report["entries"]:
        mine["volumes"] = program["volumes"] = None
    assert mine == program, what


@pytest.fixture(scope="session")
def kova_program():
    path = os.path.join(BUILD, "kova")
    if not os.path.exists(path):
        pytest.skip(f"no {path}: build first")
    return path


@pytest.fixture(scope="session")
def sfx_stub():
    path = os.path.join(BUILD, "kova-sfx")
    if not os.path.exists(path):
        pytest.skip(f"no {path}: build the kova-sfx target")
    return path


@pytest.fixture
def set_dir(tmp_path):
    """The bundled three-volume set in a folder of its own."""
    for name in ("backup.zut", "backup2.zut", "backup3.zut"):
        shutil.copy(example(name), tmp_path / name)
    return tmp_path
