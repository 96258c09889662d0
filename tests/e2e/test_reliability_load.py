"""Load: 32 copies of one a.exe started at once in one TMP each get a
directory of their own, all succeed and leave nothing behind; two devvok
runs at once in one project directory: the first to end deletes
"__system.php", and the other then ends with message 2."""
import time
from pathlib import Path

import pytest

from messages import text
from oracles import printed
from conftest import BIN, banner, make_app, packed_exe, read_record, start, tree_records, winpath

COPIES = 32
WAIT = 300  # seconds for everything that was started at once to end


def finish(processes: list) -> list:
    """(status, out, err) of every process, waiting for all of them."""
    deadline = time.monotonic() + WAIT
    results = []
    for p in processes:
        out, err = p.communicate(timeout=max(1, deadline - time.monotonic()))
        results.append((p.returncode, out, err))
    return results


@pytest.mark.parametrize("taken", [0, 10], ids=["empty TMP", "vok0-vok9 taken"])
def test_copies_started_at_once_each_get_a_directory_of_their_own(tmp_path, taken):
    # Each application stays a while, so that all of them run at once.
    exe = packed_exe(tmp_path / "a.exe", tree_records(make_app(
        tmp_path / "pack", "sleep 1500\necho done\n")))
    tmp, records = tmp_path / "tmp", tmp_path / "records"
    tmp.mkdir()
    records.mkdir()
    for n in range(taken):
        (tmp / f"vok{n}").mkdir()
        (tmp / f"vok{n}" / "other.txt").write_bytes(b"another run's")
    env = {"TMP": winpath(tmp), "VOK_STANDIN_RECORD": winpath(records) + "\\"}

    processes = [start(exe, args=[str(n)], cwd=tmp_path, env=env) for n in range(COPIES)]
    results = finish(processes)

    for n, (status, out, err) in enumerate(results):
        assert (status, out) == (0, banner("VOK") + b"done\n"), (n, status, out, err)
    seen = [read_record(p) for p in records.iterdir()]
    assert sorted(r.args[3] for r in seen) == sorted(str(n).encode() for n in range(COPIES))
    dirs = {r.config.rsplit(b"\\", 1)[0] for r in seen}
    assert len(dirs) == COPIES, "two runs shared an extraction directory"
    prefix = winpath(tmp).encode("ascii") + b"\\vok"
    assert all(d.startswith(prefix) and d[len(prefix):].isdigit() for d in dirs), dirs
    assert not {b"%s%d" % (prefix, n) for n in range(taken)} & dirs
    # Nothing left but the directories that were there before, as they were.
    assert sorted(p.name for p in tmp.iterdir()) == sorted(f"vok{n}" for n in range(taken))
    for n in range(taken):
        assert [p.name for p in (tmp / f"vok{n}").iterdir()] == ["other.txt"]


VARS_NOT_DELETED = text("DEV_VARS_NOT_DELETED", None, "pack", braces=True)


def wait_for(path: Path, processes: list):
    deadline = time.monotonic() + WAIT
    while not path.exists():
        assert all(p.poll() is None for p in processes), "a run ended before it was watched"
        assert time.monotonic() < deadline, f"{path} never appeared"
        time.sleep(0.05)


def test_two_devvok_runs_at_once(tmp_path):
    project = tmp_path / "project"
    pack = make_app(project / "pack", "write first.txt\nsleep 6000\n")
    (project / "dev").mkdir()
    devvok = BIN / "devvok.exe"

    first = start(devvok, cwd=project)
    wait_for(pack / "first.txt", [first])
    # The first application has read its script and runs; the second one
    # gets a longer one, so the first run ends first.
    (pack / "index.php").write_text("<?php\nwrite second.txt\nsleep 10000\n", encoding="ascii")
    second = start(devvok, cwd=project)
    wait_for(pack / "second.txt", [first, second])
    assert (pack / "__system.php").exists()
    (status1, out1, err1), (status2, out2, err2) = finish([first, second])

    assert (status1, out1) == (0, banner("DEVVOK")), (out1, err1)
    assert (status2, out2) == (0, printed(VARS_NOT_DELETED, winpath(project), program="DEVVOK")), \
        (out2, err2)
    assert not (pack / "__system.php").exists()
