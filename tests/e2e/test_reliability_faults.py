"""Faults from outside: a disk that runs full while a.exe unpacks or while
pkvok packs (a small tmpfs), files of the extraction directory that cannot
be removed (held open, read-only); links inside the extraction directory
are test_links.py's."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from messages import text
from oracles import left_in, printed
from scene import pkvok
from conftest import (BIN, banner, dir_record, file_record, make_app, message, packed_exe, run,
                      tree_records, tree_snapshot, winpath)

PAGE = 4096
NOT_UNPACKED = text("STUB_NOT_UNPACKED")
VARS_NOT_WRITTEN = text("STUB_VARS_NOT_WRITTEN")
DIR_NOT_REMOVED = text("STUB_DIR_NOT_REMOVED")
DIR_NOT_CREATED = text("STUB_DIR_NOT_CREATED")
CONFIG_NOT_READ = text("CONFIG_NOT_READ")
PACK_NOT_CREATED = text("PACK_NOT_CREATED")
PACK_NOT_WRITTEN = text("PACK_NOT_WRITTEN")


def pages(n: int) -> int:
    return -(-n // PAGE)


# ---------------------------------------------------------------- a small disk

class Disk:
    """A tmpfs of a given size, mounted for one test."""

    def __init__(self, where: Path):
        self.where = where
        self.mounted = False

    def mount(self, size: int) -> Path:
        self.where.mkdir(exist_ok=True)
        p = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs",
                            str(self.where)], capture_output=True, text=True)
        if p.returncode != 0:
            pytest.skip(f"cannot mount a small tmpfs here: {p.stderr.strip()}")
        self.mounted = True
        return self.where

    def free(self) -> int:
        s = os.statvfs(self.where)
        return s.f_bavail * s.f_frsize

    def unmount(self):
        if self.mounted:
            if subprocess.run(["umount", str(self.where)], capture_output=True).returncode:
                # A Windows process that still holds a file there: detach.
                subprocess.run(["umount", "-l", str(self.where)], check=True)
            self.mounted = False


@pytest.fixture
def disk(tmp_path):
    d = Disk(tmp_path / "disk")
    yield d
    d.unmount()


SCRIPT = "echo ran\n"
STANDIN = (BIN / "php_standin.exe").stat().st_size
INI = b"extension_dir=<<TEMP>>/php/ext\n"
# php.ini of exactly one page that the rewrite makes longer.
FULL_PAGE_INI = (b"x=<<TEMP>>\n" * (PAGE // 11 + 1))[:PAGE - 1] + b"\n"


def app_records(ini: bytes = INI, big: int = 0, big_first: bool = False,
                last: bytes = b"") -> bytes:
    """The stand-in application; with a file of big bytes after it, or before
    it; with a last small file."""
    big_record = file_record(b"\\big.bin", bytes(range(256)) * (big // 256)) if big else b""
    records = (dir_record(b"pack\\php") +
               file_record(b"\\php\\php.exe", (BIN / "php_standin.exe").read_bytes()) +
               file_record(b"\\php\\php.ini", ini) +
               file_record(b"\\index.php", ("<?php\n" + SCRIPT).encode("ascii")))
    if last:
        records += file_record(b"\\last.txt", last)
    return big_record + records if big_first else records + big_record


# The pages the stub needs up to each point: the lock beside the directory,
# __system.php, the application's three files, php.def.
APP_PAGES = 1 + 1 + pages(STANDIN) + pages(len(INI)) + pages(len("<?php\n" + SCRIPT))

# Room for the application and 8 pages more: a file of 300 KB cannot fit.
ROOMY = (APP_PAGES + 8) * PAGE
BIG = 300 * 1024

FULL_DISK_CASES = {
    # name: (tmpfs size, payload, filler bytes put there first, outcome, message)
    "a file beyond the free space": (ROOMY, app_records(big=BIG), 0, 3, NOT_UNPACKED),
    "a file beyond the free space, first": (ROOMY, app_records(big=BIG, big_first=True), 0, 3,
                                            NOT_UNPACKED),
    "the interpreter beyond the free space": (pages(STANDIN) // 2 * PAGE, app_records(), 0, 3,
                                              NOT_UNPACKED),
    # Without room for its lock, no directory is made, and nothing stays.
    "no room for the lock": (PAGE, app_records(), PAGE, 1, DIR_NOT_CREATED),
    "no room for __system.php": (2 * PAGE, app_records(), PAGE, 4, VARS_NOT_WRITTEN),
    # The last file's bytes go out when it is closed, and find no room; with
    # an empty php.ini nothing after it needs any.
    "the last bytes of a file beyond the free space":
        ((APP_PAGES - 1) * PAGE, app_records(ini=b"", last=b"last bytes"), 0, 3, NOT_UNPACKED),
    "no room for php.def": (APP_PAGES * PAGE, app_records(), 0, 5, CONFIG_NOT_READ),
    "no room for the longer php.ini": ((APP_PAGES + 1) * PAGE, app_records(FULL_PAGE_INI), 0,
                                       7, CONFIG_NOT_READ),
}


@pytest.mark.parametrize("case", FULL_DISK_CASES)
def test_full_disk_while_unpacking(tmp_path, disk, case):
    size, payload, filler, outcome, text = FULL_DISK_CASES[case]
    tmp = disk.mount(size)
    if filler:
        (tmp / "filler").write_bytes(b"f" * filler)
    record = tmp_path / "record.txt"
    exe = packed_exe(tmp_path / "a.exe", payload)

    result = run(exe, cwd=tmp_path, env={"TMP": winpath(tmp),
                                         "VOK_STANDIN_RECORD": winpath(record)})

    extraction = winpath(tmp) + "\\vok0"
    assert result.out == printed(text, extraction), (result.out, result.err)
    assert result.status == outcome
    assert not record.exists(), "the application was started"
    # The lock stays with the directory, for a later run's sweep.
    left = ["vok0", "vok0.lock"] if outcome != 1 else []
    assert left_in(tmp) == sorted(left + ["filler"] * bool(filler))


def test_full_disk_case_sizes_fit_the_stand_in():
    # The exact cases count pages: php.ini of one page, the rest as measured.
    assert len(FULL_PAGE_INI) == PAGE and pages(BIG) > ROOMY // PAGE - APP_PAGES


def pack_on_disk(disk: Disk, size: int, big_of_free) -> tuple:
    """pkvok in a working directory on a tmpfs of size bytes, with a file
    in pack whose size big_of_free gives from the room left."""
    work = disk.mount(size)
    shutil.copyfile(BIN / "vok.exe", work / "vok.exe")
    make_app(work / "pack", SCRIPT, with_interpreter=False)
    big = big_of_free(disk.free())
    (work / "pack" / "big.bin").write_bytes(b"b" * big)
    return work, pkvok(work)


STUB = (BIN / "vok.exe").stat().st_size

PACK_CASES = {
    # The copy of the stub fits, the payload does not.
    "no room for the payload": (lambda free: (free - STUB) // 2 + 4 * PAGE, 4,
                                PACK_NOT_WRITTEN),
    # Not even the copy of the stub fits.
    "no room for the copy": (lambda free: free - STUB + PAGE, 1, PACK_NOT_CREATED),
}


@pytest.mark.parametrize("case", PACK_CASES)
def test_full_disk_while_packing(disk, case):
    big_of_free, outcome, text = PACK_CASES[case]
    work, result = pack_on_disk(disk, 64 * PAGE, big_of_free)
    assert result.out.startswith(banner("ZEVEV")), result.out
    assert result.out.endswith(message(text)), (result.out, result.err)
    assert result.status == outcome
    assert not (work / "a.exe").exists()
    assert left_in(work) == ["pack", "vok.exe"]


# ---------------------------------------------------------------- what cannot be removed

HOLD_MS = 4000  # far longer than the removal right after the application ends
# The stand-in holds a file from a copy of itself, whose image stays in use.
HOLDER = {"php", "php/php.exe"}

# Around what stays, entries that must all go: a nested folder, a dot file.
OTHERS = "mkdir other\nmkdir other\\deep\nwrite other\\deep\\x.txt x\nwrite .dot x\n"

REMOVAL_CASES = {
    # name: (script, entries that stay)
    "held open in a folder": ("mkdir keep\nwrite keep\\held.txt x\nwrite keep\\beside.txt x\n"
                              "mkdir keep\\sub\nhold keep\\held.txt {ms}\n",
                              {"keep", "keep/held.txt"} | HOLDER),
    "held open at the top": ("write held.txt x\nhold held.txt {ms}\n", {"held.txt"} | HOLDER),
    "held, sharing all but deletion": ("mkdir a\nmkdir a\\b\nwrite a\\b\\s.txt x\n"
                                       "holdshared a\\b\\s.txt {ms}\n",
                                       {"a", "a/b", "a/b/s.txt"} | HOLDER),
    "read-only in a folder": ("mkdir ro\nwrite ro\\f.txt x\nwrite ro\\g.txt x\n"
                              "readonly ro\\f.txt\n", {"ro", "ro/f.txt"}),
    "read-only and held in two folders": ("mkdir ro\nwrite ro\\f.txt x\nreadonly ro\\f.txt\n"
                                          "mkdir h\nwrite h\\g.txt x\nhold h\\g.txt {ms}\n",
                                          {"ro", "ro/f.txt", "h", "h/g.txt"} | HOLDER),
}


@pytest.mark.parametrize("case", REMOVAL_CASES)
def test_what_cannot_be_removed_stays_and_everything_else_goes(tmp_path, case):
    script, stays = REMOVAL_CASES[case]
    exe = packed_exe(tmp_path / "a.exe", tree_records(make_app(
        tmp_path / "pack", OTHERS + script.format(ms=HOLD_MS))))
    tmp = tmp_path / "tmp"
    tmp.mkdir()

    result = run(exe, cwd=tmp_path, env={"TMP": winpath(tmp)})

    extraction = winpath(tmp) + "\\vok0"
    assert result.out == printed(DIR_NOT_REMOVED, extraction), result.err
    assert result.status == 0  # the application's own
    assert set(tree_snapshot(tmp / "vok0")) == stays
