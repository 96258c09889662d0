"""How a run ends when it does not end the ordinary way: console control
events (sent as the console host sends them: a thread at
kernelbase!CtrlRoutine in every process, and the process ended when that
thread returns after a close, logoff or shutdown), a stub killed outright,
files held for a moment, leftovers of earlier runs, an interpreter that
cannot be loaded."""
import os
import shutil
import struct
import subprocess
import time
from pathlib import Path

import pytest

from messages import text
from scene import Running, Scene
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, Result, banner, dir_record, file_record,
                      left_by_a_failed_run, make_app, message, packed_exe, tree_records,
                      tree_snapshot, wine_env, winpath)

CONTROL_C_EXIT = 0xC000013A
CTRL_C, CTRL_BREAK, CTRL_CLOSE, CTRL_LOGOFF, CTRL_SHUTDOWN = 0, 1, 2, 5, 6
ENDING_EVENTS = {"close": CTRL_CLOSE, "shutdown": CTRL_SHUTDOWN}
BREAK_EVENTS = {"Ctrl+C": CTRL_C, "Ctrl+Break": CTRL_BREAK}
NOT_STARTED = message(text("INTERPRETER_NOT_STARTED"))
DIR_NOT_REMOVED = text("STUB_DIR_NOT_REMOVED")


def control(*args, timeout: float = 90) -> subprocess.CompletedProcess:
    """Runs the event sender tests/tools/ctrl_event.cc."""
    return subprocess.run(["wine", str(BIN / "ctrl_event.exe"), *map(str, args)],
                          env=wine_env(), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)


def send(event: int, *images, after: str = None) -> dict:
    """Sends event to the processes of images; image -> milliseconds until
    its handler returned, or None when it did not within 5 s. after: sent
    200 ms after that process has ended."""
    prefix = ["after", after] if after else []
    return replies_of(control(*prefix, "send", event, *images))


def send_when(event: int, path: Path, *images) -> subprocess.Popen:
    """Starts the sender of event to images, which sends it the moment the
    file at path holds a byte, and is watching when this returns; read its
    replies with sender_replies."""
    sender = subprocess.Popen(["wine", str(BIN / "ctrl_event.exe"), "when", winpath(path), "send",
                               str(event), *images], env=wine_env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert sender.stdout.readline().rstrip() == b"waiting"
    return sender


def sender_replies(sender: subprocess.Popen) -> dict:
    out, err = sender.communicate(timeout=90)
    return replies_of(subprocess.CompletedProcess(sender.args, sender.returncode, out, err))


def replies_of(r: subprocess.CompletedProcess) -> dict:
    assert r.returncode == 0, (r.returncode, r.stdout, r.stderr)
    replies = {}
    for line in r.stdout.decode("utf-8").splitlines():
        if line.endswith(" timeout"):
            replies[line[:-len(" timeout")]] = None
        else:
            image, _, ms = line.rpartition(" returned ")
            replies[image] = int(ms)
    return replies


def wait_for(image: str, ms: int = 60000):
    assert control("wait", image, ms).returncode == 0, f"{image} never ran"


class Place(Scene):
    """A scene whose stand-in leaves no snapshot, made and packed under the
    names these tests have always used."""

    def __init__(self, root: Path, tmp_name: str = "tmp", locale: str = DEFAULT_LOCALE):
        super().__init__(root, locale, tmp=tmp_name, snapshots=())

    exe = Scene.pack


@pytest.fixture
def place(tmp_path) -> Place:
    return Place(tmp_path)


# ---------------------------------------------------------------- big payloads, built once

BIG_FILE = 600 * 1024 * 1024
MANY_FILES = 20000


def _payload_file(directory: Path, name: str, records) -> Path:
    path = directory / name
    with open(path, "wb") as f:
        f.write((BIN / "vok.exe").read_bytes())
        for record in records:
            f.write(record)
    return path


@pytest.fixture(scope="session")
def big_payload(tmp_path_factory) -> Path:
    """An application with one file large enough to be caught unpacking."""
    directory = tmp_path_factory.mktemp("big")
    app = make_app(directory / "pack", "exit 5\n")
    chunk = os.urandom(1024 * 1024)

    def records():
        yield tree_records(app)
        yield struct.pack("<i", BIG_FILE) + b"\\big.bin".ljust(1024, b"\0")
        for _ in range(BIG_FILE // len(chunk)):
            yield chunk
    return _payload_file(directory, "big.exe", records())


@pytest.fixture(scope="session")
def many_payload(tmp_path_factory) -> Path:
    """An application of many small files, whose removal takes a while."""
    directory = tmp_path_factory.mktemp("many")
    # Long enough for the test to see php.exe run.
    app = make_app(directory / "pack", "sleep 1000\nexit 5\n")

    def records():
        yield tree_records(app)
        # A hundred to a folder: Wine looks names up by reading the folder.
        for d in range(MANY_FILES // 100):
            yield dir_record(b"pack\\d%03d" % d)
            for n in range(100):
                yield file_record(b"\\d%03d\\f%02d.txt" % (d, n), b"x" * 100)
    return _payload_file(directory, "many.exe", records())


# ---------------------------------------------------------------- Ctrl+C and Ctrl+Break

@pytest.mark.parametrize("event", BREAK_EVENTS.values(), ids=BREAK_EVENTS.keys())
def test_break_while_unpacking_stops_and_removes_what_was_made(place, big_payload, event):
    exe = shutil.copyfile(big_payload, place.root / "a.exe")
    big = place.tmp / "vok0" / "big.bin"
    # The sender runs before the stub starts: it sends the moment the first
    # bytes are out, with 600 MiB still to come.
    sender = send_when(event, big, winpath(exe))
    run = place.start(exe)
    sender_replies(sender)
    result = run.finish()
    assert big.stat().st_size < BIG_FILE if big.exists() else True
    assert (result.status, result.out, result.err) == (CONTROL_C_EXIT, banner("VOK"), b"")
    assert not place.record.exists(), "the application was started"
    assert place.left() == []


@pytest.mark.parametrize("event", BREAK_EVENTS.values(), ids=BREAK_EVENTS.keys())
def test_break_during_the_removal_lets_it_finish(place, many_payload, event):
    exe = shutil.copyfile(many_payload, place.root / "a.exe")
    run = place.start(exe)
    # Once the application has ended, the removal of 20,000 files begins.
    replies = send(event, winpath(exe), after=place.php())
    result = run.finish()
    assert replies == {winpath(exe): replies[winpath(exe)]}, "the stub had ended already"
    assert (result.status, result.out, result.err) == (CONTROL_C_EXIT, banner("VOK"), b"")
    assert place.left() == []


def test_break_while_the_application_runs_is_the_applications(place):
    """Sent to the stub only: it goes on, and the application's status stands.
    Sent to both: the stand-in, which does not handle it, ends with Windows'
    status for it, and the stub still removes everything."""
    exe = place.pack("sleep 2000\nexit 7\n")
    run = place.start(exe)
    wait_for(place.php())
    send(CTRL_C, winpath(exe))
    send(CTRL_BREAK, winpath(exe))
    assert (run.finish().status, place.left()) == (7, [])

    run = place.start(exe)
    wait_for(place.php())
    send(CTRL_C, winpath(exe), place.php())
    result = run.finish()
    # Windows' default handling ends a process with STATUS_CONTROL_C_EXIT,
    # Wine's with 0.
    assert result.status in (CONTROL_C_EXIT, 0) and result.out == banner("VOK"), result
    assert place.left() == []


# ---------------------------------------------------------------- close, logoff, shutdown

@pytest.mark.parametrize("event", ENDING_EVENTS.values(), ids=ENDING_EVENTS.keys())
def test_console_closing_while_the_application_runs_removes_everything(place, event):
    exe = place.pack("sleep 60000\n")
    run = place.start(exe)
    wait_for(place.php())
    replies = send(event, winpath(exe), place.php())
    run.finish()
    assert replies[winpath(exe)] is not None, "the stub's handler did not return in time"
    assert place.left() == []


def test_console_closing_ends_an_application_that_outstays_its_time(place):
    """The application's handler never returns: the stub ends it after about
    3 s, within the 5 s Windows gives, and removes everything."""
    exe = place.pack("stall\nsleep 60000\n")
    run = place.start(exe)
    wait_for(place.php())
    replies = send(CTRL_CLOSE, winpath(exe), place.php())
    run.finish()
    assert replies[winpath(exe)] is not None, replies
    assert 2500 <= replies[winpath(exe)] < 5000, replies
    assert place.left() == []


def test_console_closing_while_unpacking_removes_what_was_made(place, big_payload):
    exe = shutil.copyfile(big_payload, place.root / "a.exe")
    big = place.tmp / "vok0" / "big.bin"
    sender = send_when(CTRL_CLOSE, big, winpath(exe))
    run = place.start(exe)
    replies = sender_replies(sender)
    run.finish()
    assert replies[winpath(exe)] is not None
    assert not place.record.exists(), "the application was started"
    assert place.left() == []


# ---------------------------------------------------------------- logoff

def test_logoff_in_a_users_session_is_a_close(place):
    """Wine's processes run in session 1, a user's: a logoff ends that session,
    after which Windows ends its processes, so the stub stops as for a close.
    Sent to the stub alone, it waits for the application (which got no event
    and ends by itself) and removes everything before its handler returns.
    Sent to both, the stand-in's default handling ends it. A service's
    logoff (session 0) stays ignored: only the unit table shows that, for
    Wine has no session 0 to run in (nor logoff events of its own)."""
    exe = place.exe("sleep 1500\nexit 7\n")
    for to_php in (False, True):
        run = place.start(exe)
        wait_for(place.php())
        replies = send(CTRL_LOGOFF, winpath(exe), *([place.php()] if to_php else []))
        result = run.finish()
        assert replies[winpath(exe)] is not None, "the stub's handler did not return"
        assert (result.status, result.out, result.err) == (CONTROL_C_EXIT, banner("VOK"), b"")
        assert place.left() == []


# ---------------------------------------------------------------- killed outright

@pytest.mark.parametrize("tmp_name, locale", [
    ("tmp", DEFAULT_LOCALE),
    # 表 ends in the byte 0x5C in code page 932.
    ("一時\u8868", CP932_LOCALE),
], ids=["cp1252", "cp932"])
def test_killed_stub_takes_the_application_along_and_the_next_run_sweeps(tmp_path, tmp_name,
                                                                         locale):
    place = Place(tmp_path, tmp_name, locale)
    exe = place.pack("sleep 60000\n")
    run = place.start(exe)
    wait_for(place.php())
    assert control("kill", winpath(exe)).returncode == 0
    assert control("gone", place.php(), 1000).returncode == 0, "php.exe outlived its stub"
    run.finish()
    assert place.left() == ["vok0", "vok0.lock"]

    second = place.pack("exit 3\n", name="b.exe")
    assert place.start(second).finish().status == 3
    assert place.left() == []


def test_what_the_application_started_outlives_the_stub_and_keeps_its_directory(place):
    """The stand-in's "hold" starts a process that breaks away from the job
    and inherits the lock: killing the stub ends php.exe only, and while the
    holder lives, no sweep takes the directory."""
    exe = place.pack("hold index.php 4000\nwrite started.txt x\nsleep 60000\n")
    run = place.start(exe)
    while not (place.tmp / "vok0" / "started.txt").exists():
        assert run.process.poll() is None, "the application never ran"
        time.sleep(0.01)
    assert control("kill", winpath(exe)).returncode == 0
    # The holder runs php.exe of that directory, so the image is the same.
    assert control("wait", place.php(), 1000).returncode == 0, "the holder went with php.exe"
    assert place.left() == ["vok0", "vok0.lock"]

    second = place.pack("exit 3\n", name="b.exe")
    assert place.start(second).finish().status == 3
    assert place.left() == ["vok0", "vok0.lock"], "a held directory was swept"
    assert (place.tmp / "vok0" / "index.php").exists()

    # The holder has our output pipes too: this returns when it has ended.
    run.finish()
    assert control("gone", place.php(), 20000).returncode == 0
    assert place.start(second).finish().status == 3
    assert place.left() == []


# ---------------------------------------------------------------- the sweep

def test_sweep_takes_only_what_ended_runs_left(place):
    tmp = place.tmp
    # A user's own folder of a run's name, without a lock.
    (tmp / "vok0").mkdir()
    (tmp / "vok0" / "mine.txt").write_bytes(b"mine")
    # Left by ended runs: a tree, a lock alone, a tree with a read-only file.
    left_by_a_failed_run(tmp, "vok5")
    (tmp / "vok5" / "php" / "ext").mkdir(parents=True)
    (tmp / "vok5" / "php" / "ext" / "x.dll").write_bytes(b"x")
    (tmp / "vok5" / "index.php").write_bytes(b"i")
    (tmp / "vok7.lock").write_bytes(b"")
    left_by_a_failed_run(tmp, "vok8")
    (tmp / "vok8" / "ro.txt").write_bytes(b"r")
    os.chmod(tmp / "vok8" / "ro.txt", 0o444)  # Wine shows it as read-only
    (tmp / "vok8" / "rw.txt").write_bytes(b"w")
    # Not names a run makes.
    for name in ("vok05", "vok65535", "vokx", "Vok9"):
        (tmp / name).mkdir()
        (tmp / name / "f").write_bytes(b"f")
        (tmp / f"{name}.lock").write_bytes(b"")
    (tmp / "vok6.lock").mkdir()  # a lock that is a folder
    (tmp / "vok6").mkdir()
    untouched = {k: v for k, v in tree_snapshot(tmp).items()
                 if not k.startswith(("vok5", "vok7", "vok8"))}

    live = place.pack("sleep 4000\n", name="live.exe")
    running = place.start(live)
    wait_for(place.php(1))  # vok0 is taken: the live run is vok1

    second = place.pack("exit 3\n", name="b.exe")
    assert place.start(second).finish() == Result(3, banner("VOK"), b"")
    now = tree_snapshot(tmp)
    assert {k: v for k, v in now.items() if k in untouched} == untouched
    assert "vok1" in now and "vok1.lock" in now, "the live run's directory was swept"
    assert not [k for k in now if k.startswith(("vok5", "vok7"))]
    # What cannot go now stays with its lock for a later run.
    assert {k for k in now if k.startswith("vok8")} == {"vok8", "vok8/ro.txt", "vok8.lock"}

    assert running.finish().status == 0
    assert not (tmp / "vok1").exists() and not (tmp / "vok1.lock").exists()


# ---------------------------------------------------------------- files held for a moment

@pytest.mark.parametrize("command", ["hold", "holdshared"])
def test_a_file_held_for_a_moment_after_the_run_is_removed_all_the_same(place, command):
    """300 ms after the application ends, as a scanner holds a new file; the
    holder runs php.exe of the directory, whose image is busy as long."""
    exe = place.pack(f"write late.txt x\n{command} late.txt 300\n")
    result = place.start(exe).finish()
    assert (result.status, result.out, result.err) == (0, banner("VOK"), b"")
    assert place.left() == []


def test_what_cannot_be_removed_keeps_its_lock_for_a_later_sweep(place):
    exe = place.pack("write ro.txt x\nreadonly ro.txt\n")
    result = place.start(exe).finish()
    assert result.out == banner("VOK") + message(DIR_NOT_REMOVED % (winpath(place.tmp) + "\\vok0"))
    assert place.left() == ["vok0", "vok0.lock"]
    assert sorted(tree_snapshot(place.tmp / "vok0")) == ["ro.txt"]
    # Once the file may go, the next run's sweep removes it.
    os.chmod(place.tmp / "vok0" / "ro.txt", 0o644)
    assert place.start(place.pack("exit 3\n", name="b.exe")).finish().status == 3
    assert place.left() == []


# ---------------------------------------------------------------- an interpreter that cannot load

def test_a_php_exe_that_cannot_be_loaded_gives_message_8(place):
    pack = make_app(place.root / "pack", "", ini=b"a=1\n")
    shutil.copyfile(BIN / "missing_import.exe", pack / "php" / "php.exe")
    result = place.start(packed_exe(place.root / "a.exe", tree_records(pack))).finish()
    assert (result.status, result.out) == (8, banner("VOK") + NOT_STARTED), result.err
    # As after any failure, the directory stays for the message to point at,
    # with its lock, so that a later run's sweep removes it.
    assert place.left() == ["vok0", "vok0.lock"]


# ---------------------------------------------------------------- devvok

class Project(Scene):
    """A project directory with its own copy of devvok, so that no other
    test's devvok has the same image."""

    def __init__(self, root: Path, script: str):
        super().__init__(root)
        self.pack = self.app(script)
        (root / "dev").mkdir()
        self.vars_file = self.pack / "__system.php"
        self.php = winpath(self.pack) + "\\php\\php.exe"
        self.exe = self.program("devvok.exe")
        self.image = winpath(self.exe)

    def start(self) -> Running:
        return super().start(self.exe, cwd=self.root, env={})


def test_devvok_closing_deletes_the_system_vars_file(tmp_path):
    project = Project(tmp_path, "sleep 60000\n")
    run = project.start()
    wait_for(project.php)
    replies = send(CTRL_CLOSE, project.image, project.php)
    run.finish()
    assert replies[project.image] is not None
    assert not project.vars_file.exists()


def test_devvok_killed_takes_the_application_along(tmp_path):
    project = Project(tmp_path, "sleep 60000\n")
    run = project.start()
    wait_for(project.php)
    assert control("kill", project.image).returncode == 0
    assert control("gone", project.php, 1000).returncode == 0, "php.exe outlived devvok"
    run.finish()


def test_devvok_deletes_a_system_vars_file_held_for_a_moment(tmp_path):
    project = Project(tmp_path, "hold __system.php 300\n")
    result = project.start().finish()
    assert (result.status, result.out, result.err) == (0, banner("DEVVOK"), b"")
    assert not project.vars_file.exists()


def test_devvok_with_a_php_exe_that_cannot_be_loaded_gives_message_6(tmp_path):
    project = Project(tmp_path, "")
    shutil.copyfile(BIN / "missing_import.exe", project.pack / "php" / "php.exe")
    result = project.start().finish()
    assert (result.status, result.out) == (6, banner("DEVVOK") + NOT_STARTED), result.err
    assert not project.vars_file.exists()


# ---------------------------------------------------------------- imports

@pytest.mark.parametrize("program", ["vok.exe", "devvok.exe"])
def test_programs_import_no_user32(program):
    """A console program that loads user32.dll gets no logoff or shutdown event."""
    objdump = shutil.which("i686-w64-mingw32-objdump")
    if not objdump:
        pytest.skip("no objdump for PE files")
    text = subprocess.run([objdump, "-p", str(BIN / program)], capture_output=True,
                          text=True, check=True).stdout
    dlls = {line.split(":", 1)[1].strip().lower() for line in text.splitlines()
            if "DLL Name:" in line}
    assert dlls <= {"kernel32.dll", "advapi32.dll", "msvcrt.dll"}, dlls
