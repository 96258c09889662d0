"""What a start's sweep may take from TMP: only a directory that an ended
run of ours left, named by its lock, walked by handle so that a folder
swapped for a link leads nowhere; never a user's look-alike, never a live
directory that a program without locks made beside a lock left over. And
what runs leave for it: a failed start's directory (a killed start's, at
whatever moment the kill came, is test_kill_storm.py's).

Wine reports every file as the user's and keeps no DACL, so the rule on
owners and DACLs is tested on built descriptors (tests/unit/trust_test.cc);
Wine cannot make junctions either, so the links here are Unix symbolic
links, which Wine lists as reparse points when they lead to a directory."""
import ctypes
import ctypes.util
import os
import select
import shutil
import threading
from pathlib import Path

import pytest

from messages import text
from oracles import printed
from scene import Scene
from conftest import (BIN, file_record, left_by_a_failed_run, make_app, packed_exe, tree_records,
                      tree_snapshot, winpath)

NOT_UNPACKED = text("STUB_NOT_UNPACKED")
CONFIG_NOT_READ = text("CONFIG_NOT_READ")
NOT_STARTED = text("INTERPRETER_NOT_STARTED")


class Place(Scene):
    """A scene with an application that ends at once (b.exe, status 3) and a
    folder elsewhere, outside TMP, that nothing may touch."""

    def __init__(self, root: Path):
        super().__init__(root, snapshots=())
        self.elsewhere = root / "outside"
        (self.elsewhere / "inner").mkdir(parents=True)
        for n in range(5):
            (self.elsewhere / f"keep{n}.txt").write_bytes(b"must stay %d" % n)
        (self.elsewhere / "inner" / "deep.txt").write_bytes(b"must stay too")
        self.exe = self.pack("exit 3\n", name="b.exe")

    def ran_in(self) -> str:
        """Where the last start ran, from the stand-in's record."""
        config = self.read_record().config.decode("cp1252")
        return config[:-len("\\php")]


@pytest.fixture
def place(tmp_path) -> Place:
    return Place(tmp_path)


# ---------------------------------------------------------------- a link swapped in

class Inotify:
    """The first deletion in a Linux directory, seen as it happens."""
    IN_DELETE = 0x200

    def __init__(self, directory: Path):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        assert self.fd >= 0, ctypes.get_errno()
        assert self.libc.inotify_add_watch(self.fd, bytes(directory), self.IN_DELETE) >= 0

    def wait(self, seconds: float) -> bool:
        return bool(select.select([self.fd], [], [], seconds)[0])

    def close(self):
        os.close(self.fd)


def test_a_folder_swapped_for_a_link_at_the_sweeps_first_deletion_leads_nowhere(place):
    """An ended run's directory holds a.txt and the folder m, which the walk
    meets right after a.txt (Wine lists in name order). At the deletion of
    a.txt, m is renamed away and a link to a folder outside TMP put in its
    place, whose files have the names of m's. A walk by path goes through
    the link and deletes them; the walk by handle either opens the link's
    target under the name m and finds another directory than the listing
    named, or is inside m already, bound to it. The next start's sweep finds
    the link there from the start, and leaves it too (Wine follows it even
    when told not to, so the opened directory is no link; on Windows the
    junction would be removed as the link it is)."""
    vok = left_by_a_failed_run(place.tmp, "vok5")
    (vok / "a.txt").write_bytes(b"ours")
    for folder in (vok / "m", place.elsewhere):
        (folder / "sub").mkdir(parents=True, exist_ok=True)
        for n in range(5):
            (folder / f"x{n}.txt").write_bytes(b"x %d" % n)
        (folder / "sub" / "y.txt").write_bytes(b"y")
    before = tree_snapshot(place.elsewhere)
    watch = Inotify(vok)
    swapped = []

    def swap_at_first_deletion():
        if watch.wait(60):
            os.rename(vok / "m", place.root / "moved")
            os.symlink(place.elsewhere, vok / "m")
            swapped.append(True)

    swapper = threading.Thread(target=swap_at_first_deletion)
    swapper.start()
    try:
        assert place.run(place.exe).status == 3
    finally:
        swapper.join()
        watch.close()
    assert swapped, "the sweep deleted nothing"
    assert tree_snapshot(place.elsewhere) == before
    # What cannot go keeps the ended run's directory, and its lock.
    assert place.left() == ["vok5", "vok5.lock"]
    assert [p.name for p in vok.iterdir()] == ["m"]

    assert place.run(place.exe).status == 3
    assert tree_snapshot(place.elsewhere) == before
    assert place.left() == ["vok5", "vok5.lock"]


def test_an_ended_runs_directory_swapped_for_a_link_leads_nowhere(place):
    left_by_a_failed_run(place.tmp, "vok5")
    os.rename(place.tmp / "vok5", place.root / "moved")
    os.symlink(place.elsewhere, place.tmp / "vok5")
    before = tree_snapshot(place.elsewhere)
    assert place.run(place.exe).status == 3
    assert tree_snapshot(place.elsewhere) == before
    assert place.left() == ["vok5", "vok5.lock"]
    assert sorted(tree_snapshot(place.root / "moved")) == ["__system.php"]


# ---------------------------------------------------------------- what is not ours

def test_a_users_folders_of_our_names_with_locks_beside_them_survive(place):
    tmp = place.tmp
    for n, lock in ((0, b""), (1, b"my notes"), (2, b"00000000 0000000000000000")):
        (tmp / f"vok{n}" / "sub").mkdir(parents=True)
        (tmp / f"vok{n}" / "mine.txt").write_bytes(b"mine %d" % n)
        (tmp / f"vok{n}" / "sub" / "deep.txt").write_bytes(b"deep %d" % n)
        (tmp / f"vok{n}.lock").write_bytes(lock)
    # A lock alone that is not one of ours still takes its number.
    (tmp / "vok3.lock").write_bytes(b"my notes")
    before = tree_snapshot(tmp)
    assert place.run(place.exe).status == 3
    assert place.ran_in() == winpath(tmp) + "\\vok4"
    assert tree_snapshot(tmp) == before


@pytest.mark.parametrize("lock", ["holding the old directory's ID", "holding no ID"])
def test_a_stale_lock_beside_a_lockless_live_run_leaves_its_files_alone(place, lock):
    """A run killed after its removal, before its lock went (or before it
    made its directory), left vok0.lock; a program that makes directories
    without locks (an a.exe of an earlier release) then took vok0 and runs
    there. The old directory goes only after the new one exists, so that the
    new one cannot get its inode number (Wine's file IDs are inode numbers,
    which Linux reuses; NTFS counts a sequence number into its IDs)."""
    tmp = place.tmp
    left_by_a_failed_run(tmp, "vok0")
    os.rename(tmp / "vok0", place.root / "old")
    if lock == "holding no ID":
        (tmp / "vok0.lock").write_bytes(b"00000000 0000000000000000")
    live = tmp / "vok0"
    make_app(live, "sleep 60000\n")
    (live / "__system.php").write_bytes(b"<?php ?>")
    (live / "data.txt").write_bytes(b"the live run's data")
    shutil.rmtree(place.root / "old")
    before = tree_snapshot(tmp)
    assert place.run(place.exe).status == 3
    assert place.ran_in() == winpath(tmp) + "\\vok1"
    assert tree_snapshot(tmp) == before


# ---------------------------------------------------------------- what runs leave

def _failing(place: Place, how: str) -> tuple:
    """An a.exe that fails as how says, and the message it gives."""
    pack = make_app(place.root / f"pack-{how}", "exit 3\n",
                    ini=None if how == "no php.ini" else b"a=1\n")
    records = tree_records(pack)
    if how == "damaged payload":
        return records + file_record(b"\\..\\evil.txt", b"x"), NOT_UNPACKED
    if how == "php.exe cannot be loaded":
        shutil.copyfile(BIN / "missing_import.exe", pack / "php" / "php.exe")
        return tree_records(pack), NOT_STARTED
    return records, CONFIG_NOT_READ


@pytest.mark.parametrize("how", ["damaged payload", "no php.ini", "php.exe cannot be loaded"])
def test_a_failed_starts_directory_is_gone_after_the_next_start(place, how):
    payload, text = _failing(place, how)
    failing = packed_exe(place.root / "a.exe", payload)
    r = place.run(failing)
    # The message still names the directory, which stays with its lock.
    assert r.out == printed(text, winpath(place.tmp) + "\\vok0", "cp1252"), r
    assert place.left() == ["vok0", "vok0.lock"]
    assert place.run(place.exe).status == 3
    assert place.left() == []
