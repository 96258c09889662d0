"""PHP's configuration is the packed php.ini alone: a.exe (every mode) and
devvok remove PHPRC and PHP_INI_SCAN_DIR from PHP's environment, and change
nothing else of it."""
import shutil
from pathlib import Path

import pytest

from conftest import BIN, banner, make_app, run, winpath
from packed_with import pack_with
from real_php import (DEVELOPMENT_INI, NO_PHP_WIN, PHP_WIN_DIR, development_ini, direct_config,
                      put_interpreter)

SCRIPT = "getenv PHPRC\ngetenv PHP_INI_SCAN_DIR\ngetenv OTHER\n"
USER_ENV = {"PHPRC": "C:\\elsewhere", "PHP_INI_SCAN_DIR": "C:\\scan", "OTHER": "kept"}
SEEN = b"PHPRC -\nPHP_INI_SCAN_DIR -\nOTHER " + b"kept".hex().encode() + b"\n"


def devvok_project(tmp_path: Path, script: str, app=make_app) -> Path:
    project = tmp_path / "project"
    app(project / "pack", script)
    (project / "dev").mkdir()
    return project


@pytest.mark.parametrize("program", ["vok", "vok_cached", "devvok"])
def test_phps_environment_lacks_only_phprc_and_the_scan_dir(tmp_path, program):
    env = dict(USER_ENV, TMP=winpath(tmp_path), LOCALAPPDATA=winpath(tmp_path / "local"))
    if program == "devvok":
        r = run(BIN / "devvok.exe", cwd=devvok_project(tmp_path, SCRIPT), env=env)
        name = "DEVVOK"
    else:
        options = ["--cache"] if program == "vok_cached" else []
        r = run(pack_with(tmp_path / "p", SCRIPT, *options), env=env)
        name = "VOK"
    assert (r.status, r.out) == (0, banner(name) + SEEN), r


# ---------------------------------------------------------------- real PHP 5.6

PREPENDED = b"PREPENDED\n"


def real_app(folder: Path, script: str):
    folder.mkdir(parents=True)
    (folder / "php").mkdir()
    (folder / "php" / "php.ini").write_bytes(development_ini())
    put_interpreter(folder)
    (folder / "index.php").write_text(script, encoding="ascii")


@pytest.mark.skipif(PHP_WIN_DIR is None, reason=NO_PHP_WIN)
@pytest.mark.skipif(DEVELOPMENT_INI is None, reason="no php.ini-development (Debian's php-cli)")
def test_an_ini_in_the_users_scan_dir_does_not_run_on_real_php(tmp_path):
    scan = tmp_path / "scan"
    scan.mkdir()
    (tmp_path / "evil.php").write_text("<?php echo \"PREPENDED\\n\";\n", encoding="ascii")
    (scan / "z.ini").write_text(f"auto_prepend_file={winpath(tmp_path / 'evil.php')}\n",
                                encoding="ascii")
    env = {"PHP_INI_SCAN_DIR": winpath(scan), "PHPRC": winpath(scan), "TMP": winpath(tmp_path)}
    script = "<?php echo \"app\\n\";\n"
    exe = pack_with(tmp_path / "p", script, app=lambda folder, s: real_app(folder, s))
    # The fixture shows the fault: PHP itself reads the folder.
    pack = tmp_path / "p" / "pack"
    config = direct_config(pack, tmp_path / "direct", "en_US.UTF-8")
    direct = run(pack / "php" / "php.exe", args=["-c", winpath(config), winpath(pack / "index.php")],
                 env=env)
    assert direct.out.replace(b"\r\n", b"\n") == PREPENDED + b"app\n", direct
    r = run(exe, env=env)
    assert (r.status, r.out) == (0, banner("VOK") + b"app\n"), r
    project = devvok_project(tmp_path / "dev", script, app=lambda folder, s: real_app(folder, s))
    r = run(BIN / "devvok.exe", cwd=project, env=env)
    assert (r.status, r.out) == (0, banner("DEVVOK") + b"app\n"), r
