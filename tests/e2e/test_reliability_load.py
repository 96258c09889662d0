"""Load: copies of one a.exe started at once in one TMP each get a
directory of their own, all succeed and leave nothing behind; two devvok
runs at once in one project directory: the first to end deletes
"__system.php", and the other then ends with message 2."""
import time
from pathlib import Path

import pytest

from messages import text
from oracles import printed
from conftest import banner, read_record, winpath
from scene import Scene, finish_all

WAIT = 300  # seconds for everything that was started at once to end


@pytest.mark.parametrize("copies, taken", [(6, 0), (32, 0), (32, 10)],
                         ids=["6, empty TMP", "32, empty TMP", "32, vok0-vok9 taken"])
def test_copies_started_at_once_each_get_a_directory_of_their_own(tmp_path, copies, taken):
    s = Scene(tmp_path, snapshots=())
    # Each application stays a while, so that all of them run at once.
    exe = s.pack("sleep 1500\necho done\n")
    records = s.out / "records"
    records.mkdir()
    for n in range(taken):
        (s.tmp / f"vok{n}").mkdir()
        (s.tmp / f"vok{n}" / "other.txt").write_bytes(b"another run's")
    env = s.env(VOK_STANDIN_RECORD=winpath(records) + "\\")

    results = finish_all([s.start(exe, args=[str(n)], env=env) for n in range(copies)], WAIT)

    for n, r in enumerate(results):
        assert (r.status, r.out) == (0, banner("VOK") + b"done\n"), (n, r)
    seen = [read_record(p) for p in records.iterdir()]
    assert sorted(r.args[3] for r in seen) == sorted(str(n).encode() for n in range(copies))
    dirs = {r.config.rsplit(b"\\", 1)[0] for r in seen}
    assert len(dirs) == copies, "two runs shared an extraction directory"
    prefix = winpath(s.tmp).encode("ascii") + b"\\vok"
    assert all(d.startswith(prefix) and d[len(prefix):].isdigit() for d in dirs), dirs
    assert not {b"%s%d" % (prefix, n) for n in range(taken)} & dirs
    # Nothing left but the directories that were there before, as they were.
    assert s.left() == sorted(f"vok{n}" for n in range(taken))
    for n in range(taken):
        assert [p.name for p in (s.tmp / f"vok{n}").iterdir()] == ["other.txt"]


VARS_NOT_DELETED = text("DEV_VARS_NOT_DELETED", None, "pack", braces=True)


def wait_for(path: Path, runs: list):
    deadline = time.monotonic() + WAIT
    while not path.exists():
        assert all(r.process.poll() is None for r in runs), "a run ended before it was watched"
        assert time.monotonic() < deadline, f"{path} never appeared"
        time.sleep(0.05)


def test_two_devvok_runs_at_once(tmp_path):
    s = Scene(tmp_path, tmp=None, cwd="project", snapshots=())
    pack = s.app("write first.txt\nsleep 6000\n", folder="project/pack")
    (s.cwd / "dev").mkdir()
    devvok = s.program("devvok.exe")

    first = s.start(devvok, env={})
    wait_for(pack / "first.txt", [first])
    # The first application has read its script and runs; the second one
    # gets a longer one, so the first run ends first.
    (pack / "index.php").write_text("<?php\nwrite second.txt\nsleep 10000\n", encoding="ascii")
    second = s.start(devvok, env={})
    wait_for(pack / "second.txt", [first, second])
    assert (pack / "__system.php").exists()
    one, two = finish_all([first, second], WAIT)

    assert (one.status, one.out) == (0, banner("DEVVOK")), one
    assert (two.status, two.out) == (0, printed(VARS_NOT_DELETED, winpath(s.cwd),
                                                program="DEVVOK")), two
    assert not (pack / "__system.php").exists()
