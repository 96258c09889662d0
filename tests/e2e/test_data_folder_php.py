"""The data folder on real PHP: PHP 5.6 (ANSI paths) and PHP 7.1 (UTF-8
paths, in a 64-bit prefix), under code pages 1252 and 932, with an APPDATA
and a NAME beyond ASCII: the first run writes a saved password into
$VOK_DATA, the next one reads it back, and the file is where the user's
profile has it."""
import json
import shutil
from pathlib import Path

import pytest

from conftest import CP932_LOCALE, DEFAULT_LOCALE, banner, encoding_for, run_wide, short_form, \
    wide_launcher_command, winpath
from packed_with import pack_with
from real_php import (NO_PHP_WIN, PHP7_DIR, PHP_WIN_DIR, make_prefix64, php7_missing,
                      run_with_console)

SCRIPT = r"""<?php
require __DIR__ . '/__system.php';
$file = $VOK_DATA . '\\saved.txt';
$before = @file_get_contents($file);
$written = @file_put_contents($file, 'password') !== false;
echo json_encode(array('written' => $written, 'data' => bin2hex($VOK_DATA), 'before' => $before === false ? null : $before,
                       'env' => bin2hex($_SERVER['VOK_DATA'])));
"""
INI = "display_errors = stderr\nerror_reporting = E_ALL\nhtml_errors = Off\n"
# APPDATA's user folder and NAME, each with a form in its code page; and a
# NAME that has none in 1252, handed over by its short form.
PLACES = [
    pytest.param(DEFAULT_LOCALE, "Müller", "Données", id="cp1252"),
    # Not 能 (0x94 0x5C): PHP 5 opens nothing below such a name, whichever value.
    pytest.param(CP932_LOCALE, "田中", "データ", id="cp932"),
    pytest.param(DEFAULT_LOCALE, "Müller", "データ", id="cp1252_no_ansi_form"),
]


def interpreter(version: str) -> Path:
    if version == "5.6":
        if PHP_WIN_DIR is None:
            pytest.skip(NO_PHP_WIN)
        return PHP_WIN_DIR
    missing = php7_missing()
    if missing:
        pytest.skip(missing)
    if not make_prefix64():
        pytest.skip("Wine cannot make a 64-bit prefix (WINEARCH=win64) here")
    return PHP7_DIR


def real_app(php_dir: Path):
    def make(folder: Path, script: str):
        shutil.copytree(php_dir, folder / "php", copy_function=shutil.copyfile)
        (folder / "php" / "php.ini").write_text(INI, encoding="ascii")
        (folder / "index.php").write_text(script, encoding="ascii")
    return make


@pytest.mark.parametrize("version", ["5.6", "7.1"])
@pytest.mark.parametrize("locale, user, name", PLACES)
def test_saved_password_is_found_again(tmp_path, version, locale, user, name):
    php_dir = interpreter(version)
    exe = pack_with(tmp_path / "p", SCRIPT, "--data", name, app=real_app(php_dir))
    (tmp_path / user).mkdir()
    appdata = tmp_path / user / "AppData"
    env = {"TMP": winpath(tmp_path), "APPDATA": winpath(appdata)}

    def run_once() -> dict:
        if version == "7.1":
            r = run_with_console(wide_launcher_command(exe, [], env=env), locale)
        else:
            r = run_wide(exe, [], env=env, locale=locale)
        assert r.status == 0 and r.out.startswith(banner("VOK")) and r.err == b"", r
        return json.loads(r.out[len(banner("VOK")):])

    first, second = run_once(), run_once()
    folder = appdata / name
    assert folder.is_dir()
    try:
        ansi = winpath(folder).encode(encoding_for(locale))
        text = winpath(folder)
    except UnicodeEncodeError:
        text = short_form(folder, locale)
        ansi = text.encode(encoding_for(locale))
    # 5.6 holds paths in the ANSI code page; 7.1 in UTF-8, converted from it.
    expected = ansi if version == "5.6" else text.encode("utf-8")
    assert bytes.fromhex(first["data"]) == expected
    assert bytes.fromhex(first["env"]) == ansi  # the environment as the five's
    if version == "5.6" and text != winpath(folder):
        # PHP 5 turns a short form back into the long one itself, through the
        # ANSI calls: below a name without an ANSI form it opens nothing, as
        # for the five values. Such a NAME serves PHP 7.1 and later alone.
        assert not first["written"]
        return
    assert first["written"] and (folder / "saved.txt").read_bytes() == b"password"
    assert (first["before"], second["before"]) == (None, "password")
