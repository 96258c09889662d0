"""The interpreter's command line at Windows' limit: CreateProcessW takes
32,767 characters with the terminating NUL, so 32,766 of text. A line of
32,766 reaches PHP whole; one of 32,767 or 32,768 is refused (message 8)
before PHP starts, and nothing stays. For a PHP that reads the ANSI line
(5.6, or none with a version resource: the stand-in), a character that
best-fits to a blank there is quoted, which makes that line longer than
the UTF-16 one: it is refused too where the UTF-16 line would fit."""
import json
import struct
import subprocess

import pytest

from conftest import (BIN, DEFAULT_LOCALE, Result, banner, make_app, message, packed_exe,
                      php_form, read_record, run, tree_records, wide_launcher_command, wine_env, winpath)
from real_php import NO_PHP_WIN, PHP_WIN_DIR, put_interpreter

NOT_STARTED = message("エラー： php.exe を起動できません。\n")
LIMIT = 32766  # characters of text in the longest line CreateProcessW takes


def prefix_length(tmp) -> int:
    """The interpreter's line before the forwarded arguments, as a.exe forms
    it below TMP: php.exe, -c and the script, unquoted (no blanks here)."""
    root = php_form(tmp / "vok0")
    return len(f"{root}\\php\\php.exe -c{root}\\php {root}\\index.php")


def run_wide_long(exe, args, cwd, env, scratch) -> Result:
    """A UTF-16 caller's start with a line longer than the launcher's own
    command line carries: the line's hex goes through a file."""
    command = wide_launcher_command(exe, args, cwd=cwd, env=env)
    scratch.write_text(command[4], encoding="ascii")
    command[4] = "@" + winpath(scratch).encode("ascii").hex()
    p = subprocess.run(command, env=wine_env(DEFAULT_LOCALE), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
    return Result(p.returncode, p.stdout, p.stderr)


@pytest.fixture
def standin(tmp_path):
    exe = packed_exe(tmp_path / "a.exe", tree_records(make_app(tmp_path / "pack")))
    (tmp_path / "tmp").mkdir()
    return exe, tmp_path / "tmp", tmp_path / "record.txt"


@pytest.mark.parametrize("length", [LIMIT, LIMIT + 1, LIMIT + 2])
def test_the_longest_line_reaches_the_interpreter_and_one_more_is_refused(standin, length):
    exe, tmp, record = standin
    arg = "x" * (length - prefix_length(tmp) - 1)
    r = run(exe, args=[arg], cwd=tmp.parent, env={"TMP": winpath(tmp),
                                                   "VOK_STANDIN_RECORD": winpath(record)})
    if length <= LIMIT:
        assert (r.status, r.out) == (0, banner("VOK"))
        # Whole: its last character too.
        assert read_record(record).args[3:] == [arg.encode("ascii")]
    else:
        assert (r.status, r.out) == (8, banner("VOK") + NOT_STARTED)
        assert not record.exists(), "PHP ran"
    assert list(tmp.iterdir()) == []


@pytest.mark.parametrize("longer", [False, True], ids=["ansi line fits", "ansi line too long"])
def test_blanks_by_best_fit_count_for_an_interpreter_that_reads_the_ansi_line(standin, longer):
    """U+3000 best-fits to a blank in code page 1252: each argument holding
    it is quoted there, two characters more than in the UTF-16 line."""
    exe, tmp, record = standin
    room = LIMIT - prefix_length(tmp)
    # n arguments "a\u3000": 3 characters each in the UTF-16 line, 5 in the ANSI one.
    n = room // 3 if longer else room // 5
    args = ["a\u3000"] * n
    assert prefix_length(tmp) + 3 * n <= LIMIT < prefix_length(tmp) + 5 * n or not longer
    r = run_wide_long(exe, args, tmp.parent, {"TMP": winpath(tmp),
                                              "VOK_STANDIN_RECORD": winpath(record)},
                      tmp.parent / "line.hex")
    if longer:
        assert (r.status, r.out) == (8, banner("VOK") + NOT_STARTED)
        assert not record.exists(), "PHP ran"
    else:
        assert (r.status, r.out) == (0, banner("VOK"))
        assert read_record(record).args[3:] == [b"a "] * n
    assert list(tmp.iterdir()) == []


# ---------------------------------------------------------------- PHP 5.6

@pytest.fixture(scope="module")
def php56(tmp_path_factory):
    if PHP_WIN_DIR is None:
        pytest.skip(NO_PHP_WIN)
    project = tmp_path_factory.mktemp("php56-limit")
    pack = project / "pack"
    put_interpreter(pack)
    (pack / "php" / "php.ini").write_bytes(b"")
    (pack / "index.php").write_text(
        '<?php echo json_encode(array(count($argv), strlen(end($argv)), substr(end($argv), -3)));',
        encoding="ascii")
    (project / "vok.exe").write_bytes((BIN / "vok.exe").read_bytes())
    r = run(BIN / "pkvok.exe", cwd=project, timeout=300)
    assert r.status == 0, r
    return project / "a.exe"


@pytest.mark.parametrize("length", [LIMIT, LIMIT + 1])
def test_php56_gets_the_longest_line_whole(php56, tmp_path, length):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    arg = "x" * (length - prefix_length(tmp) - 4) + "end"
    r = run(php56, args=[arg], cwd=tmp_path, env={"TMP": winpath(tmp)}, timeout=300)
    if length <= LIMIT:
        assert r.status == 0 and r.out.startswith(banner("VOK")), r
        assert json.loads(r.out[len(banner("VOK")):]) == [2, len(arg), "end"]
    else:
        assert (r.status, r.out) == (8, banner("VOK") + NOT_STARTED)
    assert list(tmp.iterdir()) == []


# ---------------------------------------------------------------- PHP 7.1

@pytest.fixture(scope="module")
def php71(tmp_path_factory):
    from real_php import PHP7_DIR, make_prefix64, php7_missing
    from test_php7 import pack_application
    missing = php7_missing()
    if missing:
        pytest.skip(missing)
    if not make_prefix64():
        pytest.skip("Wine cannot make a 64-bit prefix (WINEARCH=win64) here")
    return pack_application(tmp_path_factory.mktemp("php71-limit"), PHP7_DIR,
                            "php_sqlite3.dll", "sqlite3")


def test_php71_reads_the_utf16_line_and_takes_what_the_ansi_form_could_not(php71, tmp_path):
    """The line that the quotes of the ANSI form make too long for the
    stand-in: PHP 7.1 reads the UTF-16 one, which fits, and gets it whole;
    one character more is refused."""
    from real_php import run_with_console
    from test_php7 import report, unhex
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    room = LIMIT - prefix_length(tmp)
    n = room // 3
    for args, fits in ((["a\u3000"] * n, True),
                       (["a\u3000"] * n + ["x" * (room - 3 * n)], False)):
        command = wide_launcher_command(php71, args, cwd=tmp_path, env={"TMP": winpath(tmp)})
        scratch = tmp_path / "line.hex"
        scratch.write_text(command[4], encoding="ascii")
        command[4] = "@" + winpath(scratch).encode("ascii").hex()
        r = run_with_console(command, DEFAULT_LOCALE, timeout=300)
        if fits:
            assert [unhex(a) for a in report(None, r)["argv"]] == [a.encode("utf-8") for a in args]
        else:
            assert (r.status, r.out) == (8, banner("VOK") + NOT_STARTED)
        assert list(tmp.iterdir()) == []



# ---------------------------------------------------------------- before unpacking

# A record no writer gives behind everything else: an unpacking that began
# would stop there and say so (message 4), so a refusal with message 8
# shows that nothing was unpacked. The default a.exe checks nothing; a
# --compress one finds its payload grown before it unpacks anything.
DAMAGE = struct.pack("<i", -9) + b"\\zz".ljust(1024, b"\0")


@pytest.fixture(scope="module", params=["plain", "compressed"])
def standin_packs(tmp_path_factory, request):
    project = tmp_path_factory.mktemp("ansi-" + request.param)
    make_app(project / "pack")
    (project / "vok.exe").write_bytes((BIN / "vok.exe").read_bytes())
    r = run(BIN / "pkvok.exe", args=["--compress"] if request.param == "compressed" else [],
            cwd=project, timeout=300)
    assert r.status == 0, r
    exe = project / "a.exe"
    damaged = project / "damaged.exe"
    damaged.write_bytes(exe.read_bytes() + DAMAGE)
    return exe, damaged


@pytest.mark.parametrize("which", ["intact", "damaged after the interpreter"])
def test_a_line_only_the_ansi_form_makes_too_long_is_refused_before_unpacking(
        standin_packs, tmp_path, which):
    """The stand-in carries no version resource: it reads the ANSI line, and
    the stub knows so from its record in the payload, plain or compressed."""
    exe = standin_packs[0 if which == "intact" else 1]
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    record = tmp_path / "record.txt"
    n = (LIMIT - prefix_length(tmp)) // 3
    r = run_wide_long(exe, ["a\u3000"] * n, tmp_path, {"TMP": winpath(tmp),
                                                       "VOK_STANDIN_RECORD": winpath(record)},
                      tmp_path / "line.hex")
    assert (r.status, r.out) == (8, banner("VOK") + NOT_STARTED)
    assert not record.exists(), "PHP ran"
    assert list(tmp.iterdir()) == []


@pytest.fixture(scope="module")
def php56_damaged(php56):
    damaged = php56.parent / "damaged.exe"
    damaged.write_bytes(php56.read_bytes() + DAMAGE)
    return damaged


def test_php56_is_known_from_the_payload_before_unpacking(php56_damaged, tmp_path):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    n = (LIMIT - prefix_length(tmp)) // 3
    r = run_wide_long(php56_damaged, ["a\u3000"] * n, tmp_path, {"TMP": winpath(tmp)},
                      tmp_path / "line.hex")
    assert (r.status, r.out) == (8, banner("VOK") + NOT_STARTED)
    assert list(tmp.iterdir()) == []
