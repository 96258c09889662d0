"""What a.exe checks as it unpacks: every a.exe that carries a settings
block (any pkvok option) has its payload's length and XXH64 and checks them,
with its cache or without; the default a.exe (no block) does not. And every
file is created new, so that a payload naming one file twice, in whatever
form Windows takes for the same file, fails instead of one record replacing
another."""
import shutil
from pathlib import Path

import pytest

from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, STUB_SIZE, banner, dir_record,
                      file_record, make_app, message, packed_exe, run, short_form, winpath)
from conftest_settings import read_settings

NOT_UNPACKED = "エラー：一時処理用のディレクトリ {} にファイルを展開できません。\n"
SCRIPT = "echo hello\n"


@pytest.fixture(scope="session")
def project(tmp_path_factory) -> Path:
    folder = tmp_path_factory.mktemp("checked")
    shutil.copyfile(BIN / "vok.exe", folder / "vok.exe")
    make_app(folder / "pack", SCRIPT)
    return folder


def packed(project: Path, options: list, name: str) -> Path:
    r = run(BIN / "pkvok.exe", args=options, cwd=project)
    assert r.status == 0, r
    return Path(shutil.copyfile(project / "a.exe", project / name))


def flipped(exe: Path) -> Path:
    data = bytearray(exe.read_bytes())
    at = data.index(b"echo hello", STUB_SIZE)
    data[at + 5] ^= 0x01  # "echo iello": a payload that still parses
    out = exe.with_name("flipped-" + exe.name)
    out.write_bytes(bytes(data))
    return out


def run_in_place(tmp_path: Path, exe: Path):
    tmp, record = tmp_path / "tmp", tmp_path / "record.txt"
    tmp.mkdir(parents=True, exist_ok=True)
    r = run(exe, args=["x"], cwd=tmp_path, env={"TMP": winpath(tmp),
                                                 "VOK_STANDIN_RECORD": winpath(record)})
    return r, tmp, record


OPTIONS = {
    "verify": ["--verify"],
    "wait error": ["--wait", "error"],
    "cache, run without it": ["--cache"],
}


@pytest.mark.parametrize("options", OPTIONS)
def test_a_flipped_byte_in_any_exe_with_a_block_stops_it_before_php(project, tmp_path, options):
    exe = packed(project, OPTIONS[options], options.replace(" ", "_").replace(",", "") + ".exe")
    settings = read_settings(exe.read_bytes())
    assert settings.version != 0 and settings.payload_length == exe.stat().st_size - STUB_SIZE
    good, _, record = run_in_place(tmp_path / "good", exe)
    assert (good.status, good.out) == (0, banner("VOK") + b"hello\n") and record.exists()

    r, tmp, record = run_in_place(tmp_path / "bad", flipped(exe))
    assert (r.status, r.out) == (3, banner("VOK") + message(NOT_UNPACKED.format(
        winpath(tmp / "vok0"))))
    assert not record.exists(), "PHP ran"
    assert list(tmp.iterdir()) == [], "what a damaged payload unpacked stayed"


def test_the_default_exe_has_no_block_and_no_check(project, tmp_path):
    exe = packed(project, [], "default.exe")
    data = exe.read_bytes()
    assert read_settings(data).version == 0
    assert data[:STUB_SIZE] == (BIN / "vok.exe").read_bytes()[:STUB_SIZE]
    # As before: nothing to check against, the changed script runs.
    r, _, record = run_in_place(tmp_path, flipped(exe))
    assert (r.status, r.out) == (0, banner("VOK") + b"iello\n") and record.exists()


# ---------------------------------------------------------------- one file, two names

LONG = b"longer_than_eight.txt"


def alias_of(tmp_path: Path, name: bytes) -> bytes:
    """The 8.3 alias Windows (here Wine) gives a file of that name."""
    probe = tmp_path / "probe"
    probe.mkdir()
    (probe / name.decode("ascii")).write_bytes(b"")
    short = short_form(probe / name.decode("ascii"))
    assert short is not None
    return short.rsplit("\\", 1)[1].encode("ascii")


def app_records() -> list:
    return [dir_record(b"pack\\php"),
            file_record(b"\\php\\php.exe", (BIN / "php_standin.exe").read_bytes()),
            file_record(b"\\php\\php.ini", b"x=<<TEMP>>\n"),
            file_record(b"\\index.php", b"<?php\n" + SCRIPT.encode("ascii"))]


DOUBLES = {
    "the same name twice": (b"\\data.txt", b"\\data.txt"),
    "another case": (b"\\data.txt", b"\\DATA.TXT"),
    "a trailing dot": (b"\\data.txt", b"\\data.txt."),
    "a trailing blank": (b"\\data.txt", b"\\data.txt "),
    "dots and blanks": (b"\\data.txt", b"\\data.txt. ."),
    "a folder's trailing dot": (b"\\sub\\data.txt", b"\\sub.\\data.txt"),
    "an 8.3 alias": (b"\\" + LONG, None),
}


@pytest.mark.parametrize("double", DOUBLES)
@pytest.mark.parametrize("locale", [DEFAULT_LOCALE, CP932_LOCALE], ids=["cp1252", "cp932"])
def test_a_file_named_twice_ends_with_message_3(tmp_path, double, locale):
    first, second = DOUBLES[double]
    if second is None:
        second = b"\\" + alias_of(tmp_path, LONG)
    records = app_records()
    if first.startswith(b"\\sub\\"):
        records.append(dir_record(b"pack\\sub"))
    records += [file_record(first, b"first"), file_record(second, b"second")]
    exe = packed_exe(tmp_path / "a.exe", b"".join(records))
    tmp, record = tmp_path / "tmp", tmp_path / "record.txt"
    tmp.mkdir()
    r = run(exe, cwd=tmp_path, locale=locale,
            env={"TMP": winpath(tmp), "VOK_STANDIN_RECORD": winpath(record)})
    assert (r.status, r.out) == (3, banner("VOK") + message(NOT_UNPACKED.format(
        winpath(tmp / "vok0"))))
    assert not record.exists(), "PHP ran"
    # The first record's bytes were not replaced by the second's.
    kept = tmp / "vok0" / first.decode("ascii").lstrip("\\").replace("\\", "/")
    assert kept.read_bytes() == b"first"


def test_one_name_each_still_unpacks_and_runs(tmp_path):
    """The same names once each, folded as Windows folds them: they run."""
    records = app_records() + [dir_record(b"pack\\sub."), file_record(b"\\sub\\a.txt.", b"a"),
                               file_record(b"\\" + LONG, b"long")]
    exe = packed_exe(tmp_path / "a.exe", b"".join(records))
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    r = run(exe, cwd=tmp_path, env={"TMP": winpath(tmp)})
    assert (r.status, r.out) == (0, banner("VOK") + b"hello\n")
    assert list(tmp.iterdir()) == []
