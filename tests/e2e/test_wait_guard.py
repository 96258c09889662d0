"""pkvok --wait never waits where nobody can press a key: a.exe started with
a console that has no window (CREATE_NO_WINDOW) or with none at all
(DETACHED_PROCESS) ends as it would without --wait. (Session 0, a window
station that is not interactive and a hidden window are not to be had
under Wine: the unit table of someone_can_answer covers them.)"""
import shutil
import subprocess

import pytest

from conftest import BIN, launcher_command, make_app, run, wine_env, winpath

CREATE_NO_WINDOW = 0x08000000
DETACHED_PROCESS = 0x00000008


@pytest.fixture(scope="module")
def always(tmp_path_factory):
    """a.exe packed with --wait always, whose application ends with status 3."""
    work = tmp_path_factory.mktemp("wait-guard")
    shutil.copyfile(BIN / "vok.exe", work / "vok.exe")
    make_app(work / "pack", "echo ran\nexit 3\n")
    assert run(BIN / "pkvok.exe", args=["--wait", "always"], cwd=work).status == 0
    return work / "a.exe"


@pytest.mark.parametrize("flags", [CREATE_NO_WINDOW, DETACHED_PROCESS],
                         ids=["CREATE_NO_WINDOW", "DETACHED_PROCESS"])
def test_no_wait_where_nobody_can_press_a_key(always, tmp_path, flags):
    command = launcher_command(always, env={"TMP": winpath(tmp_path)}) + ["flags", hex(flags)]
    try:
        p = subprocess.run(command, env=wine_env(), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("a.exe waited for a key nobody can press")
    # The application's status; its output went to the console nobody sees.
    assert p.returncode == 3, p
    assert p.stdout == b""
    assert list(tmp_path.iterdir()) == []
