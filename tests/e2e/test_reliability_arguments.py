"""Seeded random arguments, well over a thousand, given to a.exe and to
devvok on command lines formed by the programs' own splitting rules: each
must reach the stand-in interpreter byte for byte, in its place. Printable
ASCII rich in quotes, backslashes, blanks, tabs and the command
interpreter's syntax characters, empty arguments, trailing backslashes, and
under Wine's code page 932 double-byte characters whose second byte is a
backslash, a bar or another syntax byte."""
import random
from pathlib import Path

import pytest

from oracles import left_in
from scene import Scene
from conftest import BIN, CP932_LOCALE, DEFAULT_LOCALE, banner, read_record, winpath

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


def started(s: Scene, program: str) -> tuple:
    """program set up in s: what to start, the three words the stand-in gets
    before the arguments, and what a run left that it must not have."""
    if program == "a.exe":
        extraction = s.extraction()
        return s.pack(), [f"{extraction}\\php\\php.exe".encode("ascii"),
                          f"-c{extraction}\\php".encode("ascii"),
                          f"{extraction}\\index.php".encode("ascii")], lambda: left_in(s.tmp)
    pack = s.app(folder="cwd/pack")
    (s.cwd / "dev").mkdir()
    root = winpath(s.cwd)
    return BIN / "devvok.exe", [f"{root}\\pack\\php\\php.exe".encode("ascii"),
                                f"-c{root}\\dev".encode("ascii"),
                                f"{root}\\pack\\index.php".encode("ascii")], \
        lambda: [p.name for p in [pack / "__system.php"] if p.exists()]


@pytest.mark.parametrize("locale", LOCALES)
@pytest.mark.parametrize("program, name", [("a.exe", "VOK"), ("devvok", "DEVVOK")])
def test_random_arguments_reach_the_application(tmp_path, program, name, locale):
    s = Scene(tmp_path, locale, tmp=None if program == "devvok" else "tmp", snapshots=())
    exe, head, left = started(s, program)
    for n, args in enumerate(batches(locale)):
        s.record.unlink(missing_ok=True)
        result = s.run(exe, args=args)
        check(f"run {n}", result, s.record, head, args, name)
        assert left() == [], f"run {n}"
