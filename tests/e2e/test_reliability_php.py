"""A real PHP reads what the programs write. Debian's php-cli, run natively,
includes the generated "__system.php" and prints the five values: they
must be the directories byte for byte, also when the directory names hold
"$", "{${...}}", a folder after a backslash that PHP would read as an
escape ("\\tom", "\\x41", ...) and double-byte characters whose second byte
is a backslash. And the php.ini files that Debian's PHP ships, with
placeholders put into a few settings, go through the rewrite: "php -c" on
the result reads each of those settings with the replaced value and every
other setting as in the shipped file."""
import json
import shutil
from pathlib import Path

import pytest

from oracles import hex_report, left_in
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, encoding_for, make_app, packed_exe,
                      read_record, run, tree_records, winpath)
from real_php import DOUBLE, NAMES, PHP, SYSTEM_DIR, TRAPS, WINDOWS_DIR, php, trap_dir

if not Path(PHP).exists():
    pytest.skip("no native php (Debian's php-cli) on this machine", allow_module_level=True)


def php_values(vars_file: Path, cwd: Path) -> dict:
    """The five variables as PHP reads them from vars_file."""
    code = ('include $argv[1]; foreach (%s as $n) echo $n, " ", bin2hex($$n), "\\n";'
            % json.dumps(NAMES))
    p = php("-n", "-d", "display_errors=stderr", "-d", "error_reporting=-1", "-r", code,
            "--", str(vars_file), cwd=cwd)
    assert p.returncode == 0 and p.stderr == b"", (p.returncode, p.stderr)
    values = hex_report(p.stdout)
    assert len(values) == 5, p.stdout
    return values


# ---------------------------------------------------------------- __system.php

PROGRAMS = ["vok", "devvok"]
LOCALES = [pytest.param(DEFAULT_LOCALE, id="cp1252"), pytest.param(CP932_LOCALE, id="cp932")]


@pytest.mark.parametrize("locale", LOCALES)
@pytest.mark.parametrize("program", PROGRAMS)
def test_php_reads_the_five_paths_byte_for_byte(tmp_path, program, locale):
    extra = DOUBLE if locale == CP932_LOCALE else []
    tmp = trap_dir(tmp_path / "t", TRAPS[:8] + extra)
    cwd = trap_dir(tmp_path / "c", TRAPS[8:] + extra)
    home = trap_dir(tmp_path / "e", TRAPS[::-1] + extra[::-1])
    snapshot = tmp_path / "snapshot"
    env = {"TMP": winpath(tmp), "VOK_STANDIN_SNAPSHOT": winpath(snapshot)}
    if program == "vok":
        exe = packed_exe(home / "a.exe", tree_records(make_app(tmp_path / "pack")))
    else:
        make_app(cwd / "pack")
        (cwd / "dev").mkdir()
        exe = home / "devvok.exe"
        shutil.copyfile(BIN / "devvok.exe", exe)
    result = run(exe, cwd=cwd, env=env, locale=locale)
    assert result.status == 0, (result.status, result.out, result.err)

    enc = encoding_for(locale)
    want = {"VOK_WINDOWS": WINDOWS_DIR, "VOK_SYSTEM": SYSTEM_DIR,
            "VOK_TEMP": winpath(tmp).encode(enc) + b"\\",
            "VOK_CURRENT": winpath(cwd).encode(enc), "VOK_SELF": winpath(exe).encode(enc)}
    assert all(b"\\" in v for v in want.values())
    php_dir = tmp_path / "php_cwd"
    php_dir.mkdir()
    assert php_values(snapshot / "__system.php", php_dir) == want
    assert left_in(php_dir) == [], "PHP ran code from a path"


# ---------------------------------------------------------------- php.ini

SHIPPED = sorted(Path("/usr/lib/php").glob("*/php.ini-development")) + \
          sorted(Path("/usr/lib/php").glob("*/php.ini-production"))

# Shipped line -> the line with placeholders; and the value each setting
# must then have, with R for the replacement.
PLACED = {
    ';include_path = ".:/usr/share/php"':
        ('include_path = ".:<<TEMP>>/lib:<<TEMP>>/vendor"', "include_path", ".:R/lib:R/vendor"),
    ';extension_dir = "./"': ('extension_dir = "<<TEMP>>/php/ext"', "extension_dir", "R/php/ext"),
    ';sys_temp_dir = "/tmp"': ('sys_temp_dir = "<<TEMP>>/tmp"', "sys_temp_dir", "R/tmp"),
    ";upload_tmp_dir =": ('upload_tmp_dir = "<<TEMP>>/upload"', "upload_tmp_dir", "R/upload"),
    ";error_log = php_errors.log": ('error_log = "<<TEMP>>/php/error.log"', "error_log",
                                    "R/php/error.log"),
    ';session.save_path = "/var/lib/php/sessions"':
        ('session.save_path = "<<TEMP>>/sessions"', "session.save_path", "R/sessions"),
    "doc_root =": ('doc_root = "<<TEMP>>"', "doc_root", "R"),
    "user_dir =": ("user_dir = <<TEMP>>/users", "user_dir", "R/users"),
    ";mail.log =": ('mail.log = "<<TEMP>>/mail.log"', "mail.log", "R/mail.log"),
}


def with_placeholders(shipped: bytes) -> bytes:
    lines = shipped.decode("ascii").split("\n")
    for old, (new, _, _) in PLACED.items():
        assert lines.count(old) == 1, old
        lines[lines.index(old)] = new
    return "\n".join(lines).encode("ascii")


def settings(ini: bytes, where: Path) -> dict:
    """Every setting as native PHP reads it from ini, given with -c."""
    where.mkdir()
    (where / "php.ini").write_bytes(ini)
    p = php("-c", str(where), "-r",
            "echo json_encode([php_ini_loaded_file(), ini_get_all(null, false)]);")
    assert p.returncode == 0, p.stderr
    loaded, values = json.loads(p.stdout)
    assert loaded == str(where / "php.ini"), "PHP did not read the file"
    return values


def rewritten_by(program: str, tmp_path: Path, ini: bytes):
    """Runs program on an application whose php.ini is ini; returns the
    configuration the interpreter was given and the replacement."""
    record = tmp_path / "record.txt"
    env = {"VOK_STANDIN_RECORD": winpath(record)}
    if program == "vok":
        tmp = tmp_path / "tmp"
        tmp.mkdir()
        env["TMP"] = winpath(tmp)
        exe = packed_exe(tmp_path / "a.exe", tree_records(make_app(tmp_path / "pack", ini=ini)))
        result = run(exe, cwd=tmp_path, env=env)
        root = winpath(tmp) + "\\vok0"
    else:
        project = tmp_path / "project"
        make_app(project / "pack", ini=ini)
        (project / "dev").mkdir()
        result = run(BIN / "devvok.exe", cwd=project, env=env)
        root = winpath(project) + "\\pack"
    assert result.status == 0, (result.out, result.err)
    return read_record(record).ini, root.replace("\\", "/")


@pytest.mark.parametrize("program", PROGRAMS)
@pytest.mark.parametrize("shipped", SHIPPED, ids=lambda p: f"{p.parent.name}-{p.name}")
def test_php_reads_the_rewritten_shipped_configuration(tmp_path, program, shipped):
    original = shipped.read_bytes()
    rewritten, root = rewritten_by(program, tmp_path, with_placeholders(original))
    assert b"<<TEMP>>" not in rewritten
    before = settings(original, tmp_path / "shipped")
    after = settings(rewritten, tmp_path / "rewritten")
    placed = {name: value.replace("R", root) for _, name, value in PLACED.values()}
    assert {name: after[name] for name in placed} == placed
    assert {k: v for k, v in after.items() if k not in placed} == \
           {k: v for k, v in before.items() if k not in placed}


def test_shipped_configurations_are_there():
    assert SHIPPED, "Debian's php-cli ships php.ini-development and php.ini-production"
