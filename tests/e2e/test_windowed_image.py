"""pkvok --windowed on the image side: a.exe is the same stub with the PE
optional header's Subsystem set to the Windows GUI, its settings flag set
and its checksum summed again; every other byte of the stub part is the
stub's. --windowed beside --wait is refused and touches nothing."""
import shutil
import struct
from pathlib import Path

import pytest

from conftest import BIN, STUB_SIZE, banner, make_app, message, run, stub_bytes, tree_records
from conftest_settings import WINDOWED, read_settings
from pe_checksum import SUBSYSTEM_CUI, SUBSYSTEM_GUI, checksum_at, has_valid_checksum, subsystem_at

BAD_OPTION = "失敗 => オプション {} は使えません（pkvok --help で一覧）。\n"


@pytest.fixture
def work(tmp_path) -> Path:
    directory = tmp_path / "work"
    make_app(directory / "pack", "echo windowed\n")
    shutil.copyfile(BIN / "vok.exe", directory / "vok.exe")
    return directory


def subsystem(data: bytes) -> int:
    return struct.unpack_from("<H", data, subsystem_at(data))[0]


def test_the_stub_is_a_console_program():
    assert subsystem(stub_bytes()) == SUBSYSTEM_CUI


def test_windowed_sets_the_gui_subsystem_and_nothing_else_of_the_stub(work):
    r = run(BIN / "pkvok.exe", args=["--windowed", "--quiet"], cwd=work)
    assert r.status == 0, r.out
    data = (work / "a.exe").read_bytes()
    stub = stub_bytes()
    assert subsystem(data) == SUBSYSTEM_GUI
    assert has_valid_checksum(data)
    block = read_settings(data)
    assert block.flags & WINDOWED and block.payload_length == len(data) - STUB_SIZE
    assert data[STUB_SIZE:] == tree_records(work / "pack")
    # The checksum, the subsystem beside it and the block are all that differ.
    changed = [i for i in range(STUB_SIZE) if data[i] != stub[i]]
    at = checksum_at(stub)
    assert all(at <= i < at + 6 or block.offset <= i < block.offset + 256 for i in changed)


def test_without_windowed_the_subsystem_stays_the_console(work):
    assert run(BIN / "pkvok.exe", args=["--quiet"], cwd=work).status == 0
    assert subsystem((work / "a.exe").read_bytes()) == SUBSYSTEM_CUI


@pytest.mark.parametrize("args", [["--windowed", "--wait", "error"], ["--wait=always", "--windowed"],
                                  ["--wait", "never", "--cache", "--windowed"]])
def test_windowed_with_wait_is_refused_and_touches_nothing(work, args):
    older = b"an older a.exe"
    (work / "a.exe").write_bytes(older)
    r = run(BIN / "pkvok.exe", args=args, cwd=work)
    assert r.status == 5
    assert r.out == (banner("ZEVEV") + b"  ! --wait (not with --windowed)\r\n" +
                     message(BAD_OPTION.format("--wait")))
    assert (work / "a.exe").read_bytes() == older
