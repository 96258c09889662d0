"""a.exe killed outright (TerminateProcess, as End task, `taskkill /f` or a
parent's time limit do) at any moment of a start: never leaves a php.exe
running, suspended or not (PHP is born inside the kill-on-close job that
a.exe joined), and leaves nothing that the next start does not remove. The
kills are made inside Windows by tests/tools/ctrl_event.cc's storm, at
seeded moments in the first 300 ms, each run with a TMP of its own; on a
machine so busy that PHP takes longer than 150 ms to start, in twice that
time. Every row checks both; each application has seeds of its own."""
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from oracles import left_in
from conftest import BIN, make_app, packed_exe, run, tree_records, wine_env, winpath

WINDOW_MS = 300
KILLS = 30


def storm(*args) -> list:
    """The lines ctrl_event prints. Into a file, not a pipe: a Wine process
    inherits the Unix end of a pipe too, and one that outlived the tool
    would hold the test until it ended."""
    out = Path(tempfile.mkstemp(prefix="vok-storm-")[1])
    try:
        with open(out, "wb") as f:
            r = subprocess.run(["wine", str(BIN / "ctrl_event.exe"), *map(str, args)],
                               env=wine_env(), stdin=subprocess.DEVNULL, stdout=f,
                               stderr=subprocess.STDOUT, timeout=300)
        lines = out.read_bytes().decode("utf-8", "replace").splitlines()
    finally:
        out.unlink()
    assert r.returncode == 0, (r.returncode, lines)
    return lines


def sleeper(root: Path) -> Path:
    """An a.exe whose application marks that it ran, then waits."""
    return packed_exe(root / "a.exe", tree_records(make_app(
        root / "pack", "write started.txt x\nsleep 60000\n")))


def starter(root: Path) -> Path:
    """The sleeper with enough to unpack that a kill can fall in every step
    of a start: the sweep, the lock, the directory, the unpacking, PHP."""
    pack = make_app(root / "pack", "write started.txt x\nsleep 60000\n")
    for d in range(4):
        (pack / f"lib{d}").mkdir()
        for n in range(50):
            (pack / f"lib{d}" / f"f{n:02d}.php").write_bytes(b"<?php // %d\n" % n * 40)
    return packed_exe(root / "a.exe", tree_records(pack))


def around_php(runs: Path, left: dict) -> bool:
    """Some runs were killed before php.exe was unpacked, some after PHP ran."""
    unpacked = {i for i in range(KILLS) if (runs / str(i) / "vok0" / "php" / "php.exe").exists()}
    ran = {i for i in range(KILLS) if (runs / str(i) / "vok0" / "started.txt").exists()}
    return len(unpacked) < KILLS and bool(ran)


def around_the_directory(runs: Path, left: dict) -> bool:
    """Some kills fell before anything was made, some after the directory was."""
    return [] in left.values() and ["vok0", "vok0.lock"] in left.values()


APPLICATIONS = {"small": (sleeper, around_php), "200 files": (starter, around_the_directory)}
# 120 kills for each application, in four parallel parts.
ROWS = [("small", seed) for seed in (11, 23, 37, 41)] + \
    [("200 files", seed) for seed in (5, 17, 29, 43)]


@pytest.fixture(scope="module")
def exes(tmp_path_factory) -> dict:
    return {name: make(tmp_path_factory.mktemp("storm")) for name, (make, _) in
            APPLICATIONS.items()}


@pytest.mark.parametrize("application, seed", ROWS, ids=[f"{a}-{s}" for a, s in ROWS])
def test_a_start_killed_at_any_moment_leaves_no_php_and_nothing_the_next_start_keeps(
        tmp_path, exes, application, seed):
    exe = exes[application]
    spread = APPLICATIONS[application][1]
    # The window follows how long a start takes now; a machine whose load
    # changes under the storm may put every kill in one phase: then the
    # storm is made again, timed again, up to five times. Every storm's
    # kills are checked.
    for attempt in range(5):
        (tmp_path / f"timed{attempt}").mkdir()
        start_ms = int(storm("time", winpath(exe), winpath(tmp_path / f"timed{attempt}"),
                             "vok0\\started.txt")[-1])
        runs = tmp_path / f"runs{attempt}"
        runs.mkdir()
        window_ms = max(WINDOW_MS, 2 * start_ms)
        lines = storm("storm", winpath(exe), winpath(runs), seed + attempt, KILLS, window_ms)
        assert len([line for line in lines if line.startswith("run ")]) == KILLS
        assert [line for line in lines if line.startswith("alive ")] == []
        left = {i: sorted(p.name for p in (runs / str(i)).iterdir()) for i in range(KILLS)}
        if spread(runs, left):
            break
    assert spread(runs, left), (window_ms, left)

    sweeper = packed_exe(tmp_path / "b.exe", tree_records(make_app(tmp_path / "pack", "exit 3\n")))

    def sweep(i: int) -> tuple:
        tmp = runs / str(i)
        result = run(sweeper, cwd=tmp_path, env={"TMP": winpath(tmp)})
        return i, result.status, left_in(tmp)

    # A sweep never waits: a file still held a moment after its process died
    # (php.exe's image on a busy machine) waits for a later start.
    pending = list(range(KILLS))
    for attempt in range(3):
        if attempt:
            time.sleep(1)
        with ThreadPoolExecutor(4) as pool:
            after = list(pool.map(sweep, pending))
        assert [(i, status) for i, status, names in after if status != 3] == []
        pending = [i for i, status, names in after if names]
    assert pending == [], {i: left[i] for i in pending}
