"""Where a.exe unpacks: a full TMP leaves no name anywhere but the next
places, never the current directory; and what a start's sweep may spend:
entries that can never go, sorted ahead of a stale tree, never keep it.

Wine reports no FAT volume through a FUSE mount (fusefat) the way Windows
reports FAT32 or exFAT, so the places passed over for want of ACLs are
tested on the volume flags the unit test builds (temp_name_test.cc)."""
import os
import subprocess
import shutil
import uuid
from pathlib import Path

import pytest

from messages import text
from oracles import left_in, printed
from conftest import (left_by_a_failed_run, make_app, packed_exe, read_record, run, tree_records,
                      winpath)

DIR_NOT_CREATED = text("STUB_DIR_NOT_CREATED")


@pytest.fixture
def shm_root():
    """A folder in memory (tmpfs): 65,536 folders are made in a moment."""
    root = Path("/dev/shm") / f"vok-places-{uuid.uuid4().hex}"
    root.mkdir()
    yield root
    shutil.rmtree(root, ignore_errors=True)


def test_every_name_taken_gives_message_1_and_nothing_anywhere(shm_root):
    """TMP, %LOCALAPPDATA%\\Temp and the system's temporary directory are one
    folder, every vokN of which (and one more) a user's folder has: no name
    is left, so message 1, and nothing in the current directory."""
    tmp = shm_root / "local" / "Temp"
    tmp.mkdir(parents=True)
    for n in range(65536):
        os.mkdir(tmp / f"vok{n}")
    cwd = shm_root / "cwd"
    cwd.mkdir()
    exe = packed_exe(shm_root / "a.exe", tree_records(make_app(shm_root / "pack", "exit 3\n")))
    r = run(exe, cwd=cwd, timeout=60,
            env={"TMP": winpath(tmp), "TEMP": winpath(tmp), "LOCALAPPDATA": winpath(tmp.parent)})
    assert r.out == printed(DIR_NOT_CREATED, winpath(tmp) + "\\", "cp1252"), r
    assert r.status == 1
    assert left_in(cwd) == []
    assert len(os.listdir(tmp)) == 65536


def test_an_empty_tmp_is_no_place_the_next_is_taken(tmp_path):
    """An empty TMP would name the current directory: the system's temporary
    directory (from TEMP) is taken instead."""
    system = tmp_path / "system"
    system.mkdir()
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    exe = packed_exe(tmp_path / "a.exe", tree_records(make_app(tmp_path / "pack", "exit 3\n")))
    record = tmp_path / "record.txt"
    r = run(exe, cwd=cwd, env={"TMP": "", "TEMP": winpath(system),
                               "VOK_STANDIN_RECORD": winpath(record)})
    assert r.status == 3, r
    assert read_record(record).config == (winpath(system) + "\\vok0\\php").encode()
    assert left_in(cwd) == []
    assert left_in(system) == []


def test_forty_entries_that_cannot_go_keep_no_stale_tree(tmp_path):
    """Ahead of the stale vok50 in name order: trees with a read-only file (as
    a run ending with message 2 leaves them), users' locks that hold no
    record of ours, users' folders beside an empty lock. One start takes
    vok50, and a read-only lone lock of ours, and leaves the rest."""
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    for n in range(10, 50):
        if n % 3 == 0:
            vok = left_by_a_failed_run(tmp, f"vok{n}")
            os.chmod(vok / "__system.php", 0o444)
        elif n % 3 == 1:
            (tmp / f"vok{n}.lock").write_bytes(b"mine")
        else:
            (tmp / f"vok{n}").mkdir()
            (tmp / f"vok{n}" / "mine.txt").write_bytes(b"mine")
            (tmp / f"vok{n}.lock").write_bytes(b"")
    left_by_a_failed_run(tmp, "vok50")
    (tmp / "vok51.lock").write_bytes(b"")
    os.chmod(tmp / "vok51.lock", 0o444)
    before = sorted(p.name for p in tmp.iterdir() if p.name not in ("vok50", "vok50.lock", "vok51.lock"))
    exe = packed_exe(tmp_path / "a.exe", tree_records(make_app(tmp_path / "pack", "exit 3\n")))
    r = run(exe, cwd=tmp_path, env={"TMP": winpath(tmp)})
    assert r.status == 3, r
    assert left_in(tmp) == before


def _kernel_mounts_vfat() -> bool:
    return os.geteuid() == 0 and shutil.which("mkfs.vfat") is not None and \
        "vfat" in Path("/proc/filesystems").read_text()


@pytest.mark.skipif(not _kernel_mounts_vfat(),
                    reason="needs root, mkfs.vfat and a kernel that mounts vfat (FUSE's fusefat "
                           "shows Wine a volume with ACLs)")
def test_tmp_on_a_volume_without_acls_is_passed_over(tmp_path):
    """TMP (and with it the system's temporary directory) on FAT: the run
    goes to %LOCALAPPDATA%\\Temp, and nothing is made on the FAT volume."""
    image, fat = tmp_path / "fat.img", tmp_path / "fat"
    fat.mkdir()
    with open(image, "wb") as f:
        f.truncate(32 << 20)
    subprocess.run(["mkfs.vfat", str(image)], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["mount", "-o", "loop", str(image), str(fat)], check=True)
    try:
        local = tmp_path / "local"
        (local / "Temp").mkdir(parents=True)
        exe = packed_exe(tmp_path / "a.exe",
                         tree_records(make_app(tmp_path / "pack", "exit 3\n")))
        record = tmp_path / "record.txt"
        r = run(exe, cwd=tmp_path, env={"TMP": winpath(fat), "TEMP": winpath(fat),
                                        "LOCALAPPDATA": winpath(local),
                                        "VOK_STANDIN_RECORD": winpath(record)})
        assert r.status == 3, r
        assert read_record(record).config == (winpath(local) + "\\Temp\\vok0\\php").encode()
        assert left_in(fat) == []
    finally:
        subprocess.run(["umount", str(fat)], check=False)
