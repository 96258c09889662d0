"""The PE checksum of every program as built and of every a.exe pkvok
changes, against the loader's algorithm (pe_checksum.py): vok.exe's covers
its padding, an option build's the whole a.exe with its payload, summed by
pkvok as it writes it. The default a.exe keeps the stub's bytes; a signed
build is summed again by the signer and still runs."""
import shutil
from pathlib import Path

import pytest

from oracles import left_in
from scene import pkvok
from conftest import BIN, STUB_SIZE, banner, make_app, run, stub_bytes, tree_records, winpath
from pe_checksum import has_valid_checksum, stored_checksum
from test_resources import Frame, bitmap_frame, ico_file
from test_signing import signer  # noqa: F401

SCRIPT = "echo summed\nexit 3\n"


@pytest.mark.parametrize("program", ["vok", "pkvok", "devvok"])
def test_every_program_carries_the_checksum_of_its_whole_file(program):
    data = (BIN / f"{program}.exe").read_bytes()
    assert stored_checksum(data) != 0
    assert has_valid_checksum(data)


def workplace(root: Path) -> Path:
    """An application whose files have odd lengths, so that records start
    at odd offsets and the sum's pieces end in the middle of words."""
    work = root / "work"
    pack = make_app(work / "pack", SCRIPT)
    (pack / "odd.bin").write_bytes(bytes(range(255)) * 41)
    (pack / "lib").mkdir()
    (pack / "lib" / "x.txt").write_bytes(b"xyz")
    (pack / "lib" / "empty").write_bytes(b"")
    shutil.copyfile(BIN / "vok.exe", work / "vok.exe")
    (work / "app.ico").write_bytes(ico_file([Frame(16, 32, bitmap_frame(16)),
                                             Frame(32, 32, bitmap_frame(32))]))
    return work


BUILDS = {
    "cache": ["--cache"],
    "compress": ["--compress"],
    "icon": ["--icon", "app.ico"],
    "windowed": ["--windowed"],
    "texts and settings": ["--name", "Summed", "--version", "1.2", "--wait", "error", "--verify"],
    "everything": ["--compress", "--quiet", "--icon", "app.ico", "--company", "ACME"],
}


@pytest.mark.parametrize("case", list(BUILDS))
def test_an_option_build_carries_the_checksum_of_the_whole_a_exe(tmp_path, case):
    work = workplace(tmp_path)
    r = run(BIN / "pkvok.exe", args=BUILDS[case], cwd=work)
    assert r.status == 0, r.out
    data = (work / "a.exe").read_bytes()
    assert has_valid_checksum(data)
    # Not the stub part's sum: the payload is in it.
    assert not has_valid_checksum(data[:STUB_SIZE])


def test_the_default_a_exe_keeps_the_stub_s_bytes_and_checksum(tmp_path):
    work = workplace(tmp_path)
    assert pkvok(work).status == 0
    data = (work / "a.exe").read_bytes()
    assert data == stub_bytes() + tree_records(work / "pack")
    assert stored_checksum(data) == stored_checksum(stub_bytes())


def test_a_signed_option_build_verifies_sums_again_and_runs(tmp_path, signer):
    work = workplace(tmp_path)
    r = run(BIN / "pkvok.exe", args=["--compress", "--icon", "app.ico", "--name", "Signed"],
            cwd=work)
    assert r.status == 0, r.out
    signed = signer.sign(work / "a.exe", tmp_path / "signed.exe")
    verified = signer.verify(signed)
    assert b"Signature verification: ok" in verified.stdout, verified.stdout
    assert has_valid_checksum(signed.read_bytes())
    for exe in (work / "a.exe", signed):
        tmp = tmp_path / f"tmp-{exe.stem}"
        tmp.mkdir()
        r = run(exe, cwd=tmp_path, env={"TMP": winpath(tmp)})
        assert (r.status, r.out, r.err) == (3, banner("VOK") + b"summed\n", b"")
        assert left_in(tmp) == []
