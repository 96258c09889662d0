"""vok end to end under Wine: the real vok.exe with payloads built here and
the stand-in interpreter. Checked byte for byte: what vok prints, its exit
status, what the interpreter received, and what is left on disk."""
import os
import re
import struct
import subprocess
from pathlib import Path

import pytest

from messages import text
from oracles import left_in, printed
from scene import Scene
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, STUB_SIZE, SYSTEM_VARS_CONVERSION, banner,
                      dir_record, file_record, make_app, packed_exe, php_form, read_record,
                      read_records, run, tree_records, tree_snapshot, wine_env, winpath)

# What the test prefix reports for the Windows and system directories.
WINDOWS_DIR = "C:\\windows"
SYSTEM_DIR = "C:\\windows\\system32"

DIR_NOT_CREATED = text("STUB_DIR_NOT_CREATED")
DIR_NOT_REMOVED = text("STUB_DIR_NOT_REMOVED")
NOT_UNPACKED = text("STUB_NOT_UNPACKED")
CONFIG_NOT_READ = text("CONFIG_NOT_READ")
NOT_STARTED = text("INTERPRETER_NOT_STARTED")

HOLD_MS = 4000  # the removal runs right after the interpreter: far less than this


def php_string(value: bytes) -> bytes:
    """value as the inside of a PHP double-quoted string."""
    return re.sub(rb'([\\$"])', rb"\\\1", value)


# ---------------------------------------------------------------- the places of a run

class Place(Scene):
    """A scene with a sibling of TMP holding a file, which nothing may reach,
    and a file in the current directory."""

    def __init__(self, root: Path):
        super().__init__(root)
        self.sibling = root / "sibling"
        self.sibling.mkdir()
        (self.sibling / "keep.txt").write_bytes(b"keep")
        (self.cwd / "here.txt").write_bytes(b"here")


@pytest.fixture
def place(tmp_path) -> Place:
    return Place(tmp_path)


def app(place: Place, script: str = "", **options) -> bytes:
    """The payload of an application folder with the stand-in as php.exe."""
    return tree_records(place.app(script, **options))


def vok(place: Place, payload: bytes = b"", args=None, cmdline: bytes = None,
        env: dict = None, locale: str = DEFAULT_LOCALE, exe: Path = None,
        console: bool = False):
    """Packs payload into a.exe (unless exe is given) and runs it from cwd."""
    if exe is None:
        exe = place.pack(payload=payload)
    return place.run(exe, args=args, cmdline=cmdline, env=place.env(env), locale=locale,
                     console=console)


def inside(directory: Path) -> set:
    return set(tree_snapshot(directory))


# ---------------------------------------------------------------- the stub file

def test_stub_is_exactly_the_stub_size():
    assert (BIN / "vok.exe").stat().st_size == STUB_SIZE


# ---------------------------------------------------------------- success

def test_success_prints_the_banner_and_nothing_else(place):
    exe = packed_exe(place.root / "a.exe", app(place, "echo hello\necho world\n"))
    before = place.outside()
    r = vok(place, exe=exe)
    # The banner is flushed before the interpreter writes into the same pipe.
    assert r.out == banner("VOK") + b"hello\nworld\n"
    assert r.err == b""
    assert r.status == 0
    assert left_in(place.tmp) == []
    assert place.outside() == before


# ---------------------------------------------------------------- the extraction directory's name

@pytest.mark.parametrize("existing, name", [
    ({}, "vok0"),
    ({"vok0": "file"}, "vok1"),
    ({"vok0": "dir"}, "vok1"),
    ({"vok0": "dir", "vok1": "file", "vok3": "dir"}, "vok2"),
    ({"vok1": "dir"}, "vok0"),
], ids=["empty", "vok0 a file", "vok0 a directory", "first gap", "vok1 taken only"])
def test_first_free_name_in_tmp(place, existing, name):
    for entry, kind in existing.items():
        if kind == "dir":
            (place.tmp / entry).mkdir()
        else:
            (place.tmp / entry).write_bytes(b"x")
    before = tree_snapshot(place.tmp)
    r = vok(place, app(place))
    assert (r.status, r.out) == (0, banner("VOK"))
    rec = read_record(place.record)
    assert rec.config == (winpath(place.tmp) + "\\" + name + "\\php").encode()
    assert tree_snapshot(place.tmp) == before


def test_tmp_with_trailing_backslash_gets_no_second_one(place):
    r = vok(place, app(place), env={"TMP": winpath(place.tmp) + "\\"})
    assert (r.status, r.out) == (0, banner("VOK"))
    assert read_record(place.record).config == (place.extraction() + "\\php").encode()


@pytest.mark.parametrize("temp", ["plain", "trailing backslash"])
def test_without_tmp_the_system_temporary_directory_is_used(place, temp):
    # With TMP unset the system derives its temporary directory from TEMP and
    # hands it out with a trailing backslash: one backslash before vok0.
    value = winpath(place.tmp) + ("\\" if temp == "trailing backslash" else "")
    r = vok(place, app(place), env={"TMP": None, "TEMP": value})
    assert (r.status, r.out) == (0, banner("VOK"))
    assert read_record(place.record).config == (place.extraction() + "\\php").encode()
    vars_file = (place.snapshot / "__system.php").read_bytes()
    assert b'\t$VOK_TEMP = "' + php_string(winpath(place.tmp).encode()) + b'\\\\";\r\n' in vars_file
    assert left_in(place.tmp) == []


# An empty TMP names no place: test_extraction_places.py, never the current
# directory.


@pytest.mark.parametrize("where", ["missing", "missing/deeper", "a file"])
def test_tmp_that_is_no_directory_gives_message_1(place, where):
    target = place.root / ("afile" if where == "a file" else where)
    if where == "a file":
        target.write_bytes(b"not a directory")
    tmp = winpath(target)
    exe = packed_exe(place.root / "a.exe", app(place))
    before = place.outside()
    r = vok(place, exe=exe, env={"TMP": tmp})
    assert r.out == printed(DIR_NOT_CREATED, tmp + "\\vok0")
    assert r.status == 1
    assert place.outside() == before
    assert not place.record.exists()


def long_directory(base: Path, length: int) -> str:
    """Makes a directory below base whose Windows path has length bytes."""
    path = base
    while length - len(winpath(path)) - 1 > 200:
        path = path / ("l" * 200)
    path = path / ("l" * (length - len(winpath(path)) - 1))
    path.mkdir(parents=True)
    assert len(winpath(path)) == length
    return winpath(path)


@pytest.mark.parametrize("length, shown", [
    (1020, ""),             # TMP\\vok0 is longer than a path
    (1100, ""),             # TMP itself is longer than a path
    (1006, "\\vok0"),       # TMP\\vok0 fits, TMP\\vok0\\__system.php does not
], ids=["name too long", "tmp too long", "no room for the files"])
def test_overlong_tmp_gives_message_1_and_no_other_place(place, length, shown):
    # A name that does not fit is no reason to go elsewhere: the current
    # directory, the last candidate, must not receive the extraction directory.
    tmp = long_directory(place.tmp, length)
    exe = packed_exe(place.root / "a.exe", app(place))
    before = place.outside()
    r = vok(place, exe=exe, env={"TMP": tmp})
    # With no name formed the message names the system's temporary
    # directory, which is too long here as well: it names none, and no
    # "(null)" and no cut path either.
    assert r.out == printed(DIR_NOT_CREATED, tmp + shown if shown else "")
    assert r.status == 1
    assert place.outside() == before


# ---------------------------------------------------------------- code page 932 paths

@pytest.mark.parametrize("folder, tmp_tail, sep", [
    ("表", "", b"\\"),      # 0x95 0x5C: the last byte is no separator
    ("ソ", "", b"\\"),      # 0x83 0x5C
    ("表", "\\", b""),     # a real backslash after it
    ("a\\表", "", b"\\"),
], ids=["hyou", "so", "hyou with backslash", "nested"])
def test_tmp_ending_in_a_double_byte_character(place, folder, tmp_tail, sep):
    directory = place.tmp.joinpath(*folder.split("\\"))
    directory.mkdir(parents=True)
    tmp = winpath(directory) + tmp_tail
    r = vok(place, app(place, "echo ok\n"), env={"TMP": tmp}, locale=CP932_LOCALE)
    assert (r.status, r.out) == (0, banner("VOK") + b"ok\n")
    rec = read_record(place.record)
    # PHP is handed the directory's short form, plain ASCII, which names it
    # inside directory: a name formed without the backslash would be
    # another folder's.
    root = (php_form(directory, CP932_LOCALE) + "\\vok0").encode("ascii")
    assert rec.config == root + b"\\php"
    assert rec.ini == b"extension_dir=" + root.replace(b"\\", b"/") + b"/php/ext\r\n"
    assert left_in(directory) == []


def test_double_byte_names_in_the_payload_are_recreated(place):
    pack = make_app(place.root / "pack")
    (pack / "表").mkdir()
    (pack / "表" / "ソ.txt").write_bytes(b"so")
    (pack / "表" / "ソ").mkdir()
    r = vok(place, tree_records(pack, "cp932"), locale=CP932_LOCALE)
    assert (r.status, r.out) == (0, banner("VOK"))
    snap = tree_snapshot(place.snapshot)
    assert snap["表/ソ.txt"] == b"so" and snap["表/ソ"] is None


# ---------------------------------------------------------------- __system.php

@pytest.mark.parametrize("names", [
    ("t", "c", "e"),
    ("t$x{${phpinfo()}}", "c$HOME", "e$1"),
], ids=["plain", "dollars"])
def test_system_vars_file(place, names):
    tmp, cwd, exe_dir = (place.root / n for n in names)
    for d in (tmp, cwd, exe_dir):
        d.mkdir()
    exe = packed_exe(exe_dir / "a.exe", app(place))
    r = run(exe, cwd=cwd, env=place.env({"TMP": winpath(tmp)}))
    assert (r.status, r.out) == (0, banner("VOK"))
    expected = b"".join([
        b"<?php\r\n",
        b'\t$VOK_WINDOWS = "' + php_string(WINDOWS_DIR.encode()) + b'";\r\n',
        b'\t$VOK_SYSTEM = "' + php_string(SYSTEM_DIR.encode()) + b'";\r\n',
        b'\t$VOK_TEMP = "' + php_string(winpath(tmp).encode() + b"\\") + b'";\r\n',
        b'\t$VOK_CURRENT = "' + php_string(winpath(cwd).encode()) + b'";\r\n',
        b'\t$VOK_SELF = "' + php_string(winpath(exe).encode()) + b'";\r\n',
        SYSTEM_VARS_CONVERSION,
        b"?>\r\n",
    ])
    written = (place.snapshot / "__system.php").read_bytes()
    assert written == expected
    assert written.count(b"\r\n") == 14 and written.count(b"\n") == 14
    assert re.search(rb'\t\$VOK_TEMP = "[^"\r\n]*\\\\";\r\n', written)
    if "$" in names[0]:
        assert b"t\\$x{\\${phpinfo()}}\\\\\";" in written
        assert b"\\\\c\\$HOME\";" in written and b"\\\\e\\$1\\\\a.exe\";" in written


def test_payload_system_vars_file_replaces_the_generated_one(place):
    pack = make_app(place.root / "pack")
    (pack / "__system.php").write_bytes(b"<?php $mine = 1; ?>\n")
    r = vok(place, tree_records(pack))
    assert (r.status, r.out) == (0, banner("VOK"))
    assert (place.snapshot / "__system.php").read_bytes() == b"<?php $mine = 1; ?>\n"


# ---------------------------------------------------------------- php.def and php.ini

LONG = 65534  # the longest line the line reader of old took in one piece
R = b"\0ROOT\0"  # stands for the forward-slash root in expected output

INI_CASES = {
    "placeholder": (b"extension_dir=<<TEMP>>/php/ext\n", b"extension_dir=" + R + b"/php/ext\r\n"),
    "two in a row": (b"<<TEMP>><<TEMP>>\n", R + R + b"\r\n"),
    "one more close": (b"x=<<TEMP>>>\n", b"x=" + R + b">\r\n"),
    "broken by the third byte": (b"<<<TEMP>>\n", b"<<<TEMP>>\r\n"),
    "broken by the seventh byte": (b"<<TEMP<<TEMP>>\n", b"<<TEMP<<TEMP>>\r\n"),
    "lower case": (b"<<temp>>\n", b"<<temp>>\r\n"),
    "dropped lines": (b";x=<<TEMP>>\n\n\r\n a=1\n ;b=2\nc\n;\n\r\nd=<<TEMP>>\r\n",
                      b" a=1\r\n ;b=2\r\nc\r\nd=" + R + b"\r\n"),
    "last line without line feed": (b"a=1\nb=<<TE", b"a=1\r\nb=<<TE"),
    "last line of one byte": (b"a=1\nz", b"a=1\r\n"),
    "every CR dropped": (b"a=\r1\r\r\nb\r=2\r\n", b"a=1\r\nb=2\r\n"),
    "0x1A ends the input": (b"a=1\n\x1ab=2\n", b"a=1\r\n"),
    "0x1A inside a line": (b"a=1\nb=2\x1a3\nc=4\n", b"a=1\r\nb=2"),
    "empty": (b"", b""),
    "placeholder across the old piece boundary": (
        b"k=" + b"v" * (LONG - 2 - 4) + b"<<TEMP>>" + b"w" * 100 + b"\n",
        b"k=" + b"v" * (LONG - 2 - 4) + R + b"w" * 100 + b"\r\n"),
    "long comment dropped whole": (
        b";" + b"c" * (LONG - 1) + b"d" * 10 + b";" * LONG + b"<<TEMP>>\na=<<TEMP>>\n",
        b"a=" + R + b"\r\n"),
    "line of exactly 65534 bytes": (b"b" * LONG + b"\nc=1\n", b"b" * LONG + b"\r\nc=1\r\n"),
    "long line starting with a blank": (b" ;" + b"x" * (2 * LONG) + b"\n",
                                        b" ;" + b"x" * (2 * LONG) + b"\r\n"),
    "many placeholders in one line": (b"p=" + b"<<TEMP>>" * 40000 + b"\n",
                                      b"p=" + R * 40000 + b"\r\n"),
}


@pytest.mark.parametrize("case", list(INI_CASES))
def test_config_is_saved_and_rewritten(place, case):
    ini, expected = INI_CASES[case]
    r = vok(place, app(place, ini=ini))
    assert (r.status, r.out) == (0, banner("VOK"))
    root = place.extraction().replace("\\", "/").encode()
    assert read_record(place.record).ini == expected.replace(R, root)
    assert (place.snapshot / "php" / "php.def").read_bytes() == ini


def test_payload_php_def_is_replaced(place):
    pack = make_app(place.root / "pack", ini=b"a=<<TEMP>>\n")
    (pack / "php" / "php.def").write_bytes(b"old\n")
    r = vok(place, tree_records(pack))
    assert (r.status, r.out) == (0, banner("VOK"))
    assert (place.snapshot / "php" / "php.def").read_bytes() == b"a=<<TEMP>>\n"


# ---------------------------------------------------------------- the interpreter's arguments

ARGUMENTS = {
    "none": [],
    "plain": ["a", "b", "-x", "--y=z"],
    "blanks and tabs": ["a b", " lead", "trail ", "tab\there", " "],
    "quotes": ['say "hi"', '"', '""', 'a"b"c', '" "'],
    "backslashes": ["back\\slash", "trail\\", "trail\\\\", "\\\\server\\share", 'q\\"', '\\"',
                    "a b\\", "a b\\\\", '\\\\"'],
    "shell characters": ["&", "|", "<", ">", "^", "(", ")", "%", "!",
                         "a&b|c<d>e^f(g)h%i!j", "%PATH%", "!PATH!", "^&", '"&"', "a & b",
                         "%%", "& echo x"],
    "empty ones": ["", "x", "", ""],
    "high bytes": [b"\xe9t\xe9", b"\xff\x80 \xa0"],
    "wildcards": ["*", "*.php", "?"],
}


def expected_head(extraction: str) -> list:
    return [(extraction + "\\php\\php.exe").encode(), ("-c" + extraction + "\\php").encode(),
            (extraction + "\\index.php").encode()]


@pytest.mark.parametrize("case", list(ARGUMENTS))
def test_arguments_reach_the_interpreter_unchanged(place, case):
    args = ARGUMENTS[case]
    r = vok(place, app(place), args=args)
    assert (r.status, r.out) == (0, banner("VOK"))
    rec = read_record(place.record)
    forwarded = [a if isinstance(a, bytes) else a.encode("cp1252") for a in args]
    assert rec.args == expected_head(place.extraction()) + forwarded
    assert rec.cwd == winpath(place.cwd).encode()
    assert rec.config == (place.extraction() + "\\php").encode()


@pytest.mark.parametrize("name", ["with blank", "a&b(c)%OS%!OS!^d;e,f=g"])
def test_paths_with_blanks_and_shell_characters_reach_the_interpreter_whole(place, name):
    tmp, cwd = place.root / name / "t", place.root / name / "c"
    tmp.mkdir(parents=True)
    cwd.mkdir()
    exe = packed_exe(place.root / name / "a.exe", app(place))
    r = run(exe, args=["x y"], cwd=cwd, env=place.env({"TMP": winpath(tmp)}))
    assert (r.status, r.out) == (0, banner("VOK"))
    rec = read_record(place.record)
    assert rec.args == expected_head(winpath(tmp) + "\\vok0") + [b"x y"]
    assert rec.cwd == winpath(cwd).encode()
    assert b'$VOK_SELF = "' + php_string(winpath(exe).encode()) + b'";' in \
        (place.snapshot / "__system.php").read_bytes()
    assert left_in(tmp) == []


CP932_ARGUMENTS = ["表", "表 x", "x 表", "ソ\\", '表"', "ソ ソ", "表\\表", '"表"']


def test_double_byte_arguments_reach_the_interpreter_unchanged(place):
    r = vok(place, app(place), args=CP932_ARGUMENTS, locale=CP932_LOCALE)
    assert (r.status, r.out) == (0, banner("VOK"))
    rec = read_record(place.record)
    assert rec.args[3:] == [a.encode("cp932") for a in CP932_ARGUMENTS]


# The longest line Windows passes is 32,766 characters and the terminator.
@pytest.mark.parametrize("length", [32700, 32766])
def test_a_command_line_too_long_for_php_gives_message_8_before_anything_is_unpacked(place,
                                                                                   length):
    """a.exe's own line fits; PHP's, with its path, the configuration and the
    script in front, cannot: refused before unpacking, nothing stays."""
    line = b"x" * (length - len(winpath(place.root / "a.exe")) - 3)
    r = vok(place, app(place), cmdline=line)
    assert (r.status, r.out, r.err) == (8, printed(NOT_STARTED), b"")
    assert left_in(place.tmp) == []
    assert not place.record.exists()


# ---------------------------------------------------------------- exit statuses and outcomes

@pytest.mark.parametrize("status", [0, 1, 2, 3, 5, 8, 42, 255])
def test_interpreter_exit_status_is_passed_through(place, status):
    r = vok(place, app(place, f"exit {status}\n"))
    assert (r.status, r.out) == (status, banner("VOK"))
    assert left_in(place.tmp) == []


def test_ctrl_c_is_the_applications_and_the_stub_still_cleans_up(place):
    """Ctrl+C reaches every process of the console. The application decides
    what it does (the stand-in handles it and ends with 7); the stub must
    outlive it, then remove its directory and pass the status on."""
    r = vok(place, app(place, "ctrlc\nexit 7\n"), console=True)
    if r.status == 250 and b"cannot make a console" in r.err:
        pytest.skip("Wine gives the launcher no console here")
    assert (r.status, r.out, r.err) == (7, banner("VOK") + b"ctrl-c received\n", b"")
    assert left_in(place.tmp) == []


@pytest.mark.parametrize("how", ["the stub alone", "a copy"])
def test_no_payload_gives_message_5_and_keeps_only_the_system_vars_file(place, how):
    exe = BIN / "vok.exe" if how == "the stub alone" else packed_exe(place.root / "a.exe", b"")
    assert exe.stat().st_size == STUB_SIZE
    r = vok(place, exe=exe)
    assert r.out == printed(CONFIG_NOT_READ)
    assert r.status == 5
    # The lock stays with it, for a later run's sweep.
    assert inside(place.tmp) == {"vok0", "vok0/__system.php", "vok0.lock"}


@pytest.mark.parametrize("case", ["no php.ini", "php.def a directory"])
def test_config_not_copied_gives_message_5(place, case):
    pack = make_app(place.root / "pack", ini=None if case == "no php.ini" else b"a=1\n")
    if case == "php.def a directory":
        (pack / "php" / "php.def").mkdir()
    r = vok(place, tree_records(pack))
    assert r.out == printed(CONFIG_NOT_READ)
    assert r.status == 5
    # The application stays as unpacked.
    assert inside(place.extraction_dir()) == {"__system.php"} | inside(pack)


def test_payload_without_php_exe_gives_message_8(place):
    r = vok(place, app(place, ini=b"a=<<TEMP>>\n", with_interpreter=False))
    assert r.out == printed(NOT_STARTED)
    assert r.status == 8
    assert inside(place.extraction_dir()) == {"__system.php", "index.php", "php", "php/php.ini",
                                   "php/php.def"}
    root = place.extraction().replace("\\", "/").encode()
    assert (place.extraction_dir() / "php" / "php.ini").read_bytes() == b"a=" + root + b"\r\n"
    assert (place.extraction_dir() / "php" / "php.def").read_bytes() == b"a=<<TEMP>>\n"


# The holder that "hold" leaves behind runs php.exe of the extraction
# directory, so that file stays as well.
HOLDER = {"php", "php/php.exe"}


@pytest.mark.parametrize("script, status, left", [
    (f"hold index.php {HOLD_MS}\n", 0, {"index.php"} | HOLDER),
    (f"hold php\\php.ini {HOLD_MS}\nexit 6\n", 6, {"php/php.ini"} | HOLDER),
    ("readonly index.php\n", 0, {"index.php"}),
    ("readonly sub\\deep.txt\nexit 9\n", 9, {"sub", "sub/deep.txt"}),
    ("readonly .hidden\n", 0, {".hidden"}),
], ids=["held", "held in php", "read-only", "read-only in a directory", "read-only dot file"])
def test_what_cannot_be_removed_gives_message_2(place, script, status, left):
    pack = make_app(place.root / "pack", script)
    (pack / "sub").mkdir()
    (pack / "sub" / "deep.txt").write_bytes(b"d")
    (pack / ".hidden").write_bytes(b"h")
    r = vok(place, tree_records(pack))
    # The interpreter ran: its status stands, the message tells of the rest.
    assert r.out == printed(DIR_NOT_REMOVED, place.extraction())
    assert r.status == status
    assert inside(place.extraction_dir()) == left


# ---------------------------------------------------------------- damaged payloads

FIRST = file_record(b"\\first.txt", b"1")
AFTER = file_record(b"\\after.txt", b"2")

# name: (records after FIRST, what the extraction directory holds besides
# __system.php and first.txt). AFTER is appended unless the case ends the file.
DAMAGED = {
    "name field without NUL": (struct.pack("<i", 0) + b"a" * 1024 + AFTER, set()),
    "directory name without NUL": (struct.pack("<i", -1) + b"pack\\" + b"d" * 1019 + AFTER, set()),
    "length word below -1": (file_record(b"\\x.txt", b"", length=-2) + AFTER, set()),
    "length word far beyond the end": (file_record(b"\\x.txt", b"abc", length=0x7FFFFFFF), set()),
    "contents cut short": (file_record(b"\\x.txt", b"abc", length=4), set()),
    "name field cut short": (struct.pack("<i", 3) + b"\\x.txt\0", set()),
    "directory record cut short": (struct.pack("<i", -1) + b"pack\\d\0" + b"\0" * 100, set()),
    "directory name of 3 bytes": (dir_record(b"pac") + AFTER, set()),
    "directory name empty": (dir_record(b"") + AFTER, set()),
    "directory named pack": (dir_record(b"pack") + AFTER, set()),
    "directory named twice": (dir_record(b"pack\\d") + dir_record(b"pack\\d") + AFTER, {"d"}),
    "directory beside the extraction directory": (dir_record(b"packsib") + AFTER, set()),
    "file target too long": (file_record(b"\\" + b"n" * 1000, b"x") + AFTER, set()),
    "directory target too long": (dir_record(b"pack\\" + b"n" * 1000) + AFTER, set()),
    "file in the parent": (file_record(b"\\..\\evil.txt", b"x") + AFTER, set()),
    "file in the sibling": (file_record(b"\\..\\..\\sibling\\evil.txt", b"x") + AFTER, set()),
    "directory in the parent": (dir_record(b"pack\\..\\evil") + AFTER, set()),
    "dot component": (file_record(b"\\.\\x.txt", b"x") + AFTER, set()),
    "three dots": (file_record(b"\\...\\evil.txt", b"x") + AFTER, set()),
    "dots and a blank": (dir_record(b"pack\\.. ") + AFTER, set()),
    "stream": (file_record(b"\\first.txt:hidden", b"x") + AFTER, set()),
    "drive": (None, set()),  # filled in by the test: an absolute Z: path
    "UNC": (file_record(b"\\\\\\server\\share\\evil.txt", b"x") + AFTER, set()),
    "slash": (file_record(b"\\sub/../../evil.txt", b"x") + AFTER, set()),
    "slash in a directory": (dir_record(b"pack/../evil") + AFTER, set()),
    "console device": (file_record(b"\\CON", b"to the console\n") + AFTER, set()),
    "null device": (file_record(b"\\NUL.txt", b"x") + AFTER, set()),
    # A file that cannot be created is a failure too.
    "file without its directory": (file_record(b"\\nodir\\x.txt", b"x") + AFTER, set()),
    "file where a directory is": (dir_record(b"pack\\d") + file_record(b"\\d", b"x") + AFTER,
                                  {"d"}),
}


@pytest.mark.parametrize("case", list(DAMAGED))
def test_damaged_payload_gives_message_3_and_touches_nothing_outside(place, case):
    records, extra = DAMAGED[case]
    if case == "drive":
        records = file_record(winpath(place.sibling / "evil.txt").encode(), b"x") + AFTER
    exe = packed_exe(place.root / "a.exe", FIRST + records)
    before = place.outside()
    r = vok(place, exe=exe)
    assert r.out == printed(NOT_UNPACKED, place.extraction())
    assert r.status == 3
    assert place.outside() == before
    assert inside(place.extraction_dir()) == {"__system.php", "first.txt"} | extra
    assert (place.tmp / "vok0.lock").is_file()
    assert not place.record.exists()


def test_bytes_too_few_for_a_length_word_end_the_payload(place):
    r = vok(place, app(place, "echo ran\n") + b"\xff\xff\xff")
    assert (r.status, r.out) == (0, banner("VOK") + b"ran\n")


# ---------------------------------------------------------------- what is unpacked

def pattern(n: int, seed: int) -> bytes:
    """n bytes that show any shift or loss, CR, LF and 0x1A among them."""
    block = bytes((i * 7 + seed) & 0xFF for i in range(251)) + b"\r\n\x1a"
    return (block * (n // len(block) + 1))[:n]


def test_the_whole_tree_is_recreated(place):
    pack = make_app(place.root / "pack", "echo ok\n")
    sizes = {"zero.bin": 0, "one.bin": 1, "f65535.bin": 65535, "f65536.bin": 65536,
             "f131070.bin": 2 * 65535, "f200001.bin": 200001}
    for i, (name, size) in enumerate(sizes.items()):
        (pack / name).write_bytes(pattern(size, i))
    (pack / "a" / "b" / "c").mkdir(parents=True)
    (pack / "a" / "b" / "c" / "deep.txt").write_bytes(b"deep")
    (pack / "a" / "b" / "empty").mkdir()
    (pack / "empty").mkdir()
    (pack / ".hidden").write_bytes(b"dot")
    (pack / ".dotdir").mkdir()
    (pack / ".dotdir" / ".x").write_bytes(b"x")
    (pack / "x.y.z").write_bytes(b"xyz")
    (pack / "with blank.txt").write_bytes(b"blank")
    # Name fields carry leftovers of longer names behind the NUL, as the
    # packer leaves them.
    payload = b""
    tail = b"\\left\\over\\bytes" * 40
    for length, name, contents in read_records(tree_records(pack), 0):
        payload += (dir_record(name, tail) if length == -1 else file_record(name, contents, tail=tail))
    r = vok(place, payload)
    assert (r.status, r.out) == (0, banner("VOK") + b"ok\n")
    source = tree_snapshot(pack)
    snap = tree_snapshot(place.snapshot)
    assert set(snap) == set(source) | {"__system.php", "php/php.def"}
    for name, data in source.items():
        if name != "php/php.ini":
            assert snap[name] == data, name
    assert left_in(place.tmp) == []


# ---------------------------------------------------------------- access rights

def acl(path) -> tuple:
    p = subprocess.run(["wine", str(BIN / "acl_probe.exe"), winpath(path)],
                       env=wine_env(), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
    if p.returncode != 0:
        return None, None
    fields = dict(line.split(" ", 1) for line in p.stdout.decode().splitlines())
    return fields["user"], fields["dacl"]


def trustees(dacl: str) -> set:
    return {ace.split(";")[5] for ace in re.findall(r"\(([^)]*)\)", dacl)}


def test_extraction_directory_is_private(place):
    user, plain = acl(place.tmp)
    if plain is None:
        pytest.skip("Wine reports no security descriptor for files here")
    # A directory made without care is open to everyone: the probe sees that.
    assert "WD" in trustees(plain)
    r = vok(place)  # no payload: the directory stays behind to be looked at
    assert r.status == 5
    _, dacl = acl(place.extraction_dir())
    # Wine keeps no ACLs of its own: it derives them from the Unix mode, so
    # the protection flag and inheritance are not kept, but who may open the
    # directory is.
    assert trustees(dacl) == {"SY", user}
    assert all(ace.split(";")[0] == "A" and ace.split(";")[2] == "FA"
               for ace in re.findall(r"\(([^)]*)\)", dacl))


# ---------------------------------------------------------------- stubs side by side

def test_name_taken_between_test_and_creation_gives_the_next_name(place):
    # A dangling link looks free to the attribute query but makes the
    # creation fail with "already exists", as a directory that another stub
    # created right after our test would.
    os.symlink(place.root / "nowhere", place.tmp / "vok0")
    r = vok(place, app(place))
    assert (r.status, r.out) == (0, banner("VOK"))
    assert read_record(place.record).config == (place.extraction(1) + "\\php").encode()
    assert [p.name for p in place.tmp.iterdir()] == ["vok0"]
    assert (place.tmp / "vok0").is_symlink()
