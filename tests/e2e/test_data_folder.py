"""The application's data folder (pkvok --data NAME): %APPDATA%\\NAME, made
on first use, the same for every run and every later build, never removed;
$VOK_DATA in "__system.php" and VOK_DATA in PHP's environment. devvok gives
the project's dev\\data instead, and only where it exists."""
import shutil
from pathlib import Path

import pytest

from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, banner, encoding_for, make_app, message,
                      run, short_form, winpath)
from conftest_settings import read_settings
from data_vars import CONVERSION_WITH_DATA
from packed_with import pack_with

DATA_NOT_MADE = "エラー：データ用のフォルダ {} を作成できません。\n"
# The stand-in prints the value and keeps the application root's files.
SCRIPT = "getenv VOK_DATA\n"


def php_string(value: bytes) -> bytes:
    out = bytearray()
    for b in value:
        if b in b'\\$"':
            out += b"\\"
        out.append(b)
    return bytes(out)


def getenv_line(value: bytes) -> bytes:
    return b"VOK_DATA " + value.hex().encode() + b"\n"


def run_in_profile(exe: Path, root: Path, appdata, locale=DEFAULT_LOCALE, extra=None):
    env = {"TMP": winpath(root / "tmp"), "APPDATA": appdata,
           "VOK_STANDIN_SNAPSHOT": winpath(root / "snapshot")}
    shutil.rmtree(root / "snapshot", ignore_errors=True)
    (root / "tmp").mkdir(exist_ok=True)
    env.update(extra or {})
    return run(exe, env=env, locale=locale)


@pytest.mark.parametrize("locale, profile, name", [
    (DEFAULT_LOCALE, "Données", "Mon appli"),
    # Neither name has a form in code page 1252 or a 0x5C-free one in 932.
    (CP932_LOCALE, "プロファイル表", "データ"),
    (DEFAULT_LOCALE, "profile", "データ"),
], ids=["cp1252", "cp932", "no_ansi_form"])
def test_first_run_makes_the_folder_later_runs_and_builds_find_it(tmp_path, locale, profile,
                                                                  name):
    enc = encoding_for(locale)
    appdata = tmp_path / profile / "Roaming"
    # The profile is there; APPDATA itself and the folder are made.
    (tmp_path / profile).mkdir()
    exe = pack_with(tmp_path / "one", SCRIPT + "exit 4\n", "--data", name)
    assert read_settings(exe.read_bytes()).data_name == name
    first = run_in_profile(exe, tmp_path, winpath(appdata), locale)
    folder = appdata / name
    # Both levels made, the folder named as the five values are: exactly, or
    # by its short form where the code page has no exact one.
    assert folder.is_dir() and first.status == 4
    try:
        expected = winpath(folder).encode(enc)
    except UnicodeEncodeError:
        expected = short_form(folder, locale).encode(enc)
    assert first.out == banner("VOK") + getenv_line(expected)
    vars_file = (tmp_path / "snapshot" / "__system.php").read_bytes()
    assert b'\t$VOK_DATA = "' + php_string(expected) + b'";\r\n' + CONVERSION_WITH_DATA in vars_file
    (folder / "saved.txt").write_bytes(b"password")

    # The same a.exe again, and a later build of other contents.
    later = pack_with(tmp_path / "two", SCRIPT + "echo v2\n", "--data", name)
    for again in (exe, later):
        r = run_in_profile(again, tmp_path, winpath(appdata), locale)
        assert r.out.startswith(banner("VOK") + getenv_line(expected)), r
    assert (folder / "saved.txt").read_bytes() == b"password"
    assert list((tmp_path / "tmp").iterdir()) == []


@pytest.mark.parametrize("appdata", [None, "", "Roaming", "\\Roaming", "Z:Roaming"],
                         ids=["missing", "empty", "relative", "rooted", "drive_relative"])
def test_an_appdata_that_names_no_folder_gives_none_and_php_does_not_start(tmp_path, appdata):
    exe = pack_with(tmp_path / "p", "write ran.txt x\n", "--data", "App")
    r = run_in_profile(exe, tmp_path, appdata)
    assert r.status == 10
    assert r.out == banner("VOK") + message(DATA_NOT_MADE.format("%APPDATA%\\App"))
    assert not (tmp_path / "snapshot").exists()
    assert list((tmp_path / "tmp").iterdir()) == []


def test_cached_mode_hands_the_folder_through_the_environment(tmp_path):
    """The cached tree's __system.php is shared by every build of one payload:
    it reads VOK_DATA, which a build without --data removes, so that a user's
    own VOK_DATA never poses as the data folder."""
    appdata = tmp_path / "Roaming"
    with_data = pack_with(tmp_path / "one", SCRIPT, "--cache", "--data", "App")
    without = pack_with(tmp_path / "two", SCRIPT, "--cache")
    local = {"LOCALAPPDATA": winpath(tmp_path / "local")}
    r = run_in_profile(with_data, tmp_path, winpath(appdata), extra=local)
    assert r.out == banner("VOK") + getenv_line(winpath(appdata / "App").encode())
    r = run_in_profile(without, tmp_path, winpath(appdata), extra=dict(local, VOK_DATA="x"))
    assert r.out == banner("VOK") + b"VOK_DATA -\n"


def test_without_data_the_environment_is_left_as_it_is(tmp_path):
    exe = pack_with(tmp_path / "p", SCRIPT)
    r = run_in_profile(exe, tmp_path, None, extra={"VOK_DATA": "mine"})
    assert r.out == banner("VOK") + getenv_line(b"mine")
    assert b"VOK_DATA" not in (tmp_path / "snapshot" / "__system.php").read_bytes()


@pytest.mark.parametrize("with_dev_data", [True, False], ids=["dev_data", "none"])
def test_devvok_gives_the_projects_dev_data_only_where_it_exists(tmp_path, with_dev_data):
    project = tmp_path / "project"
    make_app(project / "pack", SCRIPT)
    (project / "dev").mkdir()
    if with_dev_data:
        (project / "dev" / "data").mkdir()
    r = run(BIN / "devvok.exe", cwd=project,
            env={"APPDATA": winpath(tmp_path / "Roaming"),
                 "VOK_STANDIN_SNAPSHOT": winpath(tmp_path / "snapshot")})
    assert r.status == 0, r
    vars_file = (tmp_path / "snapshot" / "__system.php").read_bytes()
    if with_dev_data:
        value = winpath(project / "dev" / "data").encode()
        assert r.out == banner("DEVVOK") + getenv_line(value)
        assert b'\t$VOK_DATA = "' + php_string(value) + b'";\r\n' in vars_file
    else:
        assert r.out == banner("DEVVOK") + b"VOK_DATA -\n"
        assert b"VOK_DATA" not in vars_file
    # A developer's runs never touch a user's data.
    assert not (tmp_path / "Roaming").exists()
