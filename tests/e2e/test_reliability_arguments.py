"""Seeded random arguments, well over a thousand, given to a.exe and to
devvok on command lines formed by the programs' own splitting rules: each
must reach the stand-in interpreter byte for byte, in its place. Printable
ASCII rich in quotes, backslashes, blanks, tabs and the command
interpreter's syntax characters, empty arguments, trailing backslashes, and
under Wine's code page 932 double-byte characters whose second byte is a
backslash, a bar or another syntax byte."""
import random
import shutil
from pathlib import Path

import pytest

from oracles import left_in
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, banner, make_app, packed_exe,
                      read_record, run, tree_records, winpath)

SEED = 20260506
PER_RUN = 60  # arguments on one command line; well below the platform's limit

SPECIAL = '"\\ \t&|<>^()%!'
ASCII = "".join(chr(c) for c in range(0x20, 0x7F))
LATIN = "éßÿ£"  # single bytes of code page 1252
# Double-byte characters of code page 932 whose second byte is "\", "|",
# "^", "`", "{" or "[", others, and single-byte half-width katakana.
DOUBLE = "ソ表能十予申構ポタチ本ーゼあ漢字日"
HALF = "ｱｲｳﾞ"

# Shapes that quoting gets wrong most easily.
PIECES = ['\\"', '\\\\"', '"\\', "\\\\", '""', '"', " ", "\t", "%PATH%", "!PATH!", "^&",
          "%", "!", "&&", "||", "<nul", ">x", "(", ")", "^"]


def random_argument(rng: random.Random, cp932: bool) -> str:
    shape = rng.random()
    if shape < 0.06:
        return ""
    alphabet = SPECIAL * 3 + ASCII + (DOUBLE * 2 + HALF if cp932 else LATIN)
    parts = []
    for _ in range(rng.randrange(1, 8)):
        if rng.random() < 0.3:
            parts.append(rng.choice(PIECES))
        else:
            parts.append("".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 6))))
    arg = "".join(parts)
    if shape > 0.85:
        arg += "\\" * rng.randrange(1, 4)  # trailing backslashes
    if cp932 and shape > 0.7:
        arg += rng.choice("ソ表能十")      # a last byte 0x5C that is no backslash
    return arg


def batches(locale: str) -> list:
    """The seeded arguments for locale, PER_RUN to a command line."""
    cp932 = locale == CP932_LOCALE
    rng = random.Random(f"{SEED}:{locale}")
    count = 600 if cp932 else 1200
    args = [random_argument(rng, cp932).encode("cp932" if cp932 else "cp1252")
            for _ in range(count)]
    return [args[i:i + PER_RUN] for i in range(0, count, PER_RUN)]


def arrived(record_file: Path) -> list:
    assert record_file.exists(), "the interpreter did not run"
    return read_record(record_file).args


def check(label: str, result, record_file: Path, head: list, args: list, name: str):
    assert result.out.startswith(banner(name)), (label, result.out, result.err)
    got = arrived(record_file)
    assert got[:3] == head, (label, got[:3])
    for n, (want, have) in enumerate(zip(args, got[3:])):
        assert have == want, f"{label}, argument {n}: sent {want!r}, received {have!r}"
    assert len(got) - 3 == len(args), (label, len(got) - 3, len(args))
    assert result.status == 0, (label, result.status, result.out)


LOCALES = [pytest.param(DEFAULT_LOCALE, id="cp1252"), pytest.param(CP932_LOCALE, id="cp932")]


@pytest.mark.parametrize("locale", LOCALES)
def test_random_arguments_reach_the_application_through_a_exe(tmp_path, locale):
    exe = packed_exe(tmp_path / "a.exe", tree_records(make_app(tmp_path / "pack")))
    tmp, record = tmp_path / "tmp", tmp_path / "record.txt"
    tmp.mkdir()
    extraction = winpath(tmp) + "\\vok0"
    head = [f"{extraction}\\php\\php.exe".encode("ascii"),
            f"-c{extraction}\\php".encode("ascii"), f"{extraction}\\index.php".encode("ascii")]
    for n, args in enumerate(batches(locale)):
        record.unlink(missing_ok=True)
        result = run(exe, args=args, cwd=tmp_path, locale=locale,
                     env={"TMP": winpath(tmp), "VOK_STANDIN_RECORD": winpath(record)})
        check(f"run {n}", result, record, head, args, "VOK")
        assert left_in(tmp) == [], f"run {n}: the extraction directory stayed"


@pytest.mark.parametrize("locale", LOCALES)
def test_random_arguments_reach_the_application_through_devvok(tmp_path, locale):
    project = tmp_path / "project"
    make_app(project / "pack")
    (project / "dev").mkdir()
    record = tmp_path / "record.txt"
    root = winpath(project)
    head = [f"{root}\\pack\\php\\php.exe".encode("ascii"), f"-c{root}\\dev".encode("ascii"),
            f"{root}\\pack\\index.php".encode("ascii")]
    for n, args in enumerate(batches(locale)):
        record.unlink(missing_ok=True)
        result = run(BIN / "devvok.exe", args=args, cwd=project, locale=locale,
                     env={"VOK_STANDIN_RECORD": winpath(record)})
        check(f"run {n}", result, record, head, args, "DEVVOK")
        assert not (project / "pack" / "__system.php").exists(), f"run {n}"
