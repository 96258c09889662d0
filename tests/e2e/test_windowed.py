"""A windowed a.exe (pkvok --windowed): a GUI-subsystem image whose PHP runs
without a console window, whose failures are said in a message box with the
last lines PHP wrote to standard error, and whose hidden window ends the run
with the user's session. The box and the window need a display: a virtual
one (Xvfb) where it is installed, else those tests are skipped."""
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from conftest import (BIN, WINEPREFIX, _copy_prefix, banner, hold_server, launcher_command,
                      make_app, read_record, run, wine_env, winpath)
from conftest_settings import WINDOWED, read_settings
from packed_with import IMAGE_SUBSYSTEM_WINDOWS_GUI, pack_with, subsystem_of

CONTROL_C_EXIT = 0xC000013A
NOT_STARTED = "エラー： php.exe を起動できません。"
APP_FAILED = "エラー：アプリケーションが終了コード {} で終了しました。"


def imports_of(exe: Path) -> list:
    p = subprocess.run(["i686-w64-mingw32-objdump", "-p", str(exe)], capture_output=True,
                       text=True, check=True)
    return sorted(line.split()[-1].lower() for line in p.stdout.splitlines()
                  if "DLL Name:" in line)


def left(tmp: Path) -> list:
    return sorted(p.name for p in tmp.iterdir())


def fresh_tmp(root: Path) -> Path:
    tmp = root / "tmp"
    tmp.mkdir()
    return tmp


def test_the_stub_imports_no_user32():
    """user32 is loaded by a windowed run alone: a console a.exe that had it
    would get no logoff or shutdown event."""
    assert imports_of(BIN / "vok.exe") == ["advapi32.dll", "kernel32.dll", "msvcrt.dll"]


def test_windowed_run_passes_arguments_output_and_status_and_leaves_nothing(tmp_path):
    exe = pack_with(tmp_path / "project", "echo out\neecho PHP Warning: w\nexit 3\n",
                    "--windowed")
    assert read_settings(exe.read_bytes()).flags & WINDOWED
    assert subsystem_of(exe) == IMAGE_SUBSYSTEM_WINDOWS_GUI
    tmp, record = fresh_tmp(tmp_path), tmp_path / "record.txt"
    # No display: the box cannot be shown, and the run ends as it does once
    # the box is closed.
    r = run(exe, args=["a b", "ü", ""], env={"TMP": winpath(tmp), "VOK_STANDIN_RECORD":
                                             winpath(record)})
    assert r.status == 3
    assert read_record(record).args[3:] == [b"a b", "ü".encode("cp1252"), b""]
    # Standard output and error that a caller redirected get what PHP wrote.
    assert r.out == banner("VOK") + b"out\n"
    assert r.err == b"PHP Warning: w\r\n"
    assert left(tmp) == []


# ---------------------------------------------------------------- on a display

@pytest.fixture(scope="module")
def display(wine_prefix):
    """A virtual display, and a Wine prefix with a wineserver of its own, so
    that the desktop process that the first window starts is bound to this
    display and ends with it, leaving the shared prefix without one."""
    if not shutil.which("Xvfb"):
        pytest.skip("no Xvfb for a virtual display (scripts/install_deps.sh installs it)")
    number = next(n for n in range(100 + os.getpid() % 500, 1100)
                  if not Path(f"/tmp/.X11-unix/X{n}").exists()
                  and not Path(f"/tmp/.X{n}-lock").exists())
    server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    name = os.environ.get("PYTEST_XDIST_WORKER", "main")
    prefix = WINEPREFIX.parent / f"wineprefix-display-{name}"
    shutil.rmtree(prefix, ignore_errors=True)
    _copy_prefix(WINEPREFIX, prefix)
    env = dict(wine_env(), WINEPREFIX=str(prefix), DISPLAY=f":{number}")
    deadline = time.monotonic() + 20
    while not Path(f"/tmp/.X11-unix/X{number}").exists():
        assert server.poll() is None and time.monotonic() < deadline, "Xvfb did not start"
        time.sleep(0.05)
    hold_server(env, WINEPREFIX.parent / f"wineprefix-display-{name}.run")
    yield env
    subprocess.run(["wineserver", "-k"], env=env, check=False)
    server.terminate()
    server.wait()
    shutil.rmtree(prefix, ignore_errors=True)


def start_on(display: dict, exe: Path, env: dict) -> subprocess.Popen:
    return subprocess.Popen(launcher_command(exe, env=env), env=display,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def tool(display: dict, *args) -> dict:
    """tests/tools/end_session.cc: what it printed, key -> value."""
    p = subprocess.run(["wine", str(BIN / "end_session.exe"), *map(str, args)],
                       env=display, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=90)
    assert p.returncode == 0, p
    return dict(line.split(" ", 1) for line in p.stdout.splitlines())


def visible_window(display: dict, title: str) -> bool:
    """Whether the X server maps a window of that title, as a person sees it."""
    x = {"DISPLAY": display["DISPLAY"]}
    if not shutil.which("xdotool"):
        return True  # the Windows side's check stands alone
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        p = subprocess.run(["xdotool", "search", "--name", "^" + title.replace(".", "\\.") + "$"],
                           env=x, capture_output=True, text=True, timeout=30)
        for window in p.stdout.split():
            info = subprocess.run(["xwininfo", "-id", window], env=x, capture_output=True,
                                  text=True).stdout
            if "IsViewable" in info:
                return True
        time.sleep(0.2)
    return False


STDERR_LINES = [f"line {i}" for i in range(1, 21)] + ["PHP Fatal error:  Uncaught ボックス"]


@pytest.mark.parametrize("script, with_php, status, text", [
    ("".join(f"eecho {line}\n" for line in STDERR_LINES) + "exit 5\n", True, 5,
     APP_FAILED.format(5) + "\n\n" + "\n".join(STDERR_LINES[-15:])),
    ("", False, 8, NOT_STARTED),
], ids=["php_status", "own_failure"])
def test_failure_shows_a_box_with_the_last_lines(tmp_path, display, script, with_php, status,
                                                text):
    exe = pack_with(tmp_path / "project", script, "--windowed",
                    app=lambda folder, s: make_app(folder, s, with_interpreter=with_php))
    tmp = fresh_tmp(tmp_path)
    process = start_on(display, exe, {"TMP": winpath(tmp)})
    try:
        assert visible_window(display, "a.exe"), "no box on the display"
        box = tool(display, "box", winpath(exe), 60000)
        out, _ = process.communicate(timeout=60)
    finally:
        process.kill()
    assert bytes.fromhex(box["title"]).decode() == "a.exe"
    assert bytes.fromhex(box["text"]).decode() == text
    assert process.returncode == status
    if with_php:
        assert left(tmp) == []


def test_a_sessions_end_removes_everything(tmp_path, display):
    """WM_QUERYENDSESSION is agreed to; WM_ENDSESSION stops the run as a
    logoff does: PHP, which got no event, is ended before the time Windows
    gives (SPI_GETWAITTOKILLTIMEOUT, 5 s where unanswered, as under Wine),
    and the directory is gone before the answer."""
    exe = pack_with(tmp_path / "project", "sleep 60000\n", "--windowed")
    tmp, record = fresh_tmp(tmp_path), tmp_path / "record.txt"
    process = start_on(display, exe, {"TMP": winpath(tmp), "VOK_STANDIN_RECORD": winpath(record)})
    try:
        deadline = time.monotonic() + 60
        while not record.exists():
            assert process.poll() is None and time.monotonic() < deadline, "PHP never ran"
            time.sleep(0.05)
        ended = tool(display, "end", winpath(exe), 30000)
        process.communicate(timeout=60)
    finally:
        process.kill()
    assert ended["query"] == "1"
    assert 2500 <= int(ended["ended"]) < 5000, ended
    # Wine hands the Unix side the status's low byte alone.
    assert process.returncode == CONTROL_C_EXIT & 0xFF
    assert left(tmp) == []
