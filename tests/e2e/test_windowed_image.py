"""pkvok --windowed on the image side: a.exe is the same stub with the PE
optional header's Subsystem set to the Windows GUI, its settings flag set
and its checksum summed again; every other byte of the stub part is the
stub's. --windowed beside --wait is refused and touches nothing."""
import struct
from pathlib import Path

import pytest

from messages import text
from scene import pkvok, workplace
from conftest import STUB_SIZE, banner, message, stub_bytes, tree_records
from conftest_settings import WINDOWED, read_settings
from pe_checksum import SUBSYSTEM_CUI, SUBSYSTEM_GUI, checksum_at, has_valid_checksum, subsystem_at

BAD_OPTION = text("PACK_BAD_OPTION", braces=True)


@pytest.fixture
def work(tmp_path) -> Path:
    return workplace(tmp_path, "echo windowed\n")


def subsystem(data: bytes) -> int:
    return struct.unpack_from("<H", data, subsystem_at(data))[0]


def test_the_stub_is_a_console_program():
    assert subsystem(stub_bytes()) == SUBSYSTEM_CUI


def test_windowed_sets_the_gui_subsystem_and_nothing_else_of_the_stub(work):
    r = pkvok(work, "--windowed", "--quiet")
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
    assert pkvok(work, "--quiet").status == 0
    assert subsystem((work / "a.exe").read_bytes()) == SUBSYSTEM_CUI


@pytest.mark.parametrize("args", [["--windowed", "--wait", "error"], ["--wait=always", "--windowed"],
                                  ["--wait", "never", "--cache", "--windowed"]])
def test_windowed_with_wait_is_refused_and_touches_nothing(work, args):
    older = b"an older a.exe"
    (work / "a.exe").write_bytes(older)
    r = pkvok(work, *args)
    assert r.status == 5
    assert r.out == (banner("ZEVEV") + b"  ! --wait (not with --windowed)\r\n" +
                     message(BAD_OPTION.format("--wait")))
    assert (work / "a.exe").read_bytes() == older
