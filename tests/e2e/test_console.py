"""a.exe on a console: the wait for a key on a console of its own (pkvok
--wait), and the banner and messages written to a console as text whatever
its code page. Wine gives a program started on a terminal a console whose
screen is the terminal's output (UTF-8) and whose keyboard is its input:
here a pseudo-terminal the test holds. What a program started from it
shares that console; a program started from pipes has none."""
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import termios
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from messages import text
from oracles import said
from scene import pkvok
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, WINEPREFIX, banner, encoding_for,
                      launcher_command, make_app, run, wine_env, winpath)
from conftest_settings import read_settings
from real_php import NO_PHP_WIN, PHP_WIN_DIR, put_interpreter

WAIT_LINE = text("WAIT_FOR_KEY")
DIR_NOT_CREATED = text("STUB_DIR_NOT_CREATED")
CONFIG_NOT_READ = text("CONFIG_NOT_READ")
CTRL_BREAK, CTRL_CLOSE = 1, 2
BANNER = banner("VOK").decode("ascii").replace("\r\n", "\n")


def render(raw: bytes) -> str:
    """The text of what Wine's console wrote to the terminal: the cursor's
    hiding and showing and the erasing dropped, a step right as the blanks
    it passes, line ends as LF."""
    text = re.sub(rb"\x1b\[\?25[lh]|\x1b\[K", b"", raw)
    text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), text)
    return text.replace(b"\r", b"").decode("utf-8")


@dataclass
class Screen:
    status: int
    text: str


class Terminal:
    """command run on a pseudo-terminal of its own, wide enough that no line
    wraps; stdin: another standard input instead of the terminal."""

    def __init__(self, command: list, locale: str = DEFAULT_LOCALE, stdin=None):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
        self.process = subprocess.Popen(command, env=wine_env(locale), start_new_session=True,
                                        stdin=slave if stdin is None else stdin,
                                        stdout=slave, stderr=slave)
        os.close(slave)
        self.raw = b""

    def _read(self, seconds: float):
        if select.select([self.master], [], [], seconds)[0]:
            try:
                self.raw += os.read(self.master, 65536)
            except OSError:  # every writer has gone
                time.sleep(seconds)

    def read_until(self, text: str, timeout: float = 60):
        deadline = time.monotonic() + timeout
        while text not in render(self.raw):
            assert self.process.poll() is None, f"ended without {text!r}: {render(self.raw)!r}"
            assert time.monotonic() < deadline, f"no {text!r} in {render(self.raw)!r}"
            self._read(0.1)

    def runs_for(self, seconds: float) -> bool:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.process.poll() is None:
            self._read(0.1)
        return self.process.poll() is None

    def type(self, keys: bytes):
        os.write(self.master, keys)

    def finish(self, timeout: float = 60) -> Screen:
        deadline = time.monotonic() + timeout
        try:
            while self.process.poll() is None:
                assert time.monotonic() < deadline, f"still running: {render(self.raw)!r}"
                self._read(0.1)
            self._read(0.2)  # what the console wrote last
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            os.close(self.master)
        return Screen(self.process.returncode, render(self.raw))


@pytest.fixture(scope="module")
def exes(tmp_path_factory) -> dict:
    """a.exe as pkvok writes it, by --wait and by how the run ends: "ok"
    with status 0, "failed" with the application's 3, "no-ini" with the
    stub's message 5."""
    work = tmp_path_factory.mktemp("console")
    shutil.copyfile(BIN / "vok.exe", work / "vok.exe")
    made = {}
    ini = b"extension_dir=<<TEMP>>/php/ext\n"
    for name, options, script in [("plain-failed", [], "exit 3\n"),
                                  ("never-failed", ["--wait", "never"], "exit 3\n"),
                                  ("error-ok", ["--wait", "error"], "exit 0\n"),
                                  ("error-failed", ["--wait", "error"], "exit 3\n"),
                                  ("error-no-ini", ["--wait", "error"], None),
                                  ("always-ok", ["--wait", "always"], "exit 0\n")]:
        shutil.rmtree(work / "pack", ignore_errors=True)
        # Without a script, without a php.ini: message 5.
        make_app(work / "pack", script or "", ini=ini if script else None)
        # Names the directory that a failed run leaves behind, for the test to remove.
        (work / "pack" / f"{name}-{os.getpid()}.txt").write_bytes(b"")
        assert pkvok(work, *options).status == 0
        made[name] = (work / "a.exe").rename(work / f"{name}.exe")
    return made


def left_behind(name: str) -> list:
    """Extraction directories a failed run of exes[name] left in the prefix's
    temporary directory (Wine's registry sets TMP for a program started on
    its own)."""
    marks = (WINEPREFIX / "drive_c" / "users").glob(f"*/**/vok*/{name}-{os.getpid()}.txt")
    return [mark.parent for mark in marks]


@pytest.mark.parametrize("name, status, message", [
    ("always-ok", 0, ""),
    ("error-failed", 3, ""),  # the application's status
    ("error-no-ini", 5, CONFIG_NOT_READ),  # the stub's message
])
def test_a_console_of_its_own_waits_for_a_key(exes, name, status, message):
    terminal = Terminal(["wine", str(exes[name])])
    try:
        terminal.read_until(WAIT_LINE)
        assert terminal.runs_for(1.5), "did not wait"
        terminal.type(b"x")
        assert terminal.finish(timeout=20) == Screen(status, BANNER + message + WAIT_LINE)
    finally:
        for directory in left_behind(name):
            shutil.rmtree(directory)


@pytest.mark.skipif(PHP_WIN_DIR is None, reason=NO_PHP_WIN)
def test_the_line_after_output_that_did_not_end_one(tmp_path):
    """A real PHP's last output without a line end: the line still begins a
    line of its own."""
    work = tmp_path / "work"
    work.mkdir()
    shutil.copyfile(BIN / "vok.exe", work / "vok.exe")
    put_interpreter(make_app(work / "pack", ini=b""))
    (work / "pack" / "index.php").write_bytes(b'<?php echo "done";')
    assert pkvok(work, "--wait", "always").status == 0
    terminal = Terminal(["wine", str(work / "a.exe")])
    terminal.read_until(WAIT_LINE)
    assert terminal.runs_for(1.5), "did not wait"
    terminal.type(b"x")
    assert terminal.finish(timeout=20) == Screen(0, BANNER + "done\n" + WAIT_LINE)


def test_no_wait_where_none_was_asked_for_or_the_console_is_not_its_own(exes, tmp_path):
    launcher = launcher_command(exes["always-ok"])
    # A mode of a later pkvok, unknown to this stub.
    later = bytearray(exes["always-ok"].read_bytes())
    later[read_settings(bytes(later)).offset + 12] = 3
    (tmp_path / "later.exe").write_bytes(later)
    cases = {
        # No block, and a block that says never: a failed run ends as always.
        "no options": (["wine", str(exes["plain-failed"])], None, 3),
        "--wait never": (["wine", str(exes["never-failed"])], None, 3),
        "a mode unknown": (["wine", str(tmp_path / "later.exe")], None, 0),
        "--wait error, run ok": (["wine", str(exes["error-ok"])], None, 0),
        # Shared with the program that started it (cmd.exe: three processes on
        # the console under Wine; a launcher: two), or input from elsewhere.
        "from cmd": (["wine", "cmd", "/c", winpath(exes["always-ok"])], None, 0),
        "from a program": (launcher, None, 0),
        "input redirected": (["wine", str(exes["always-ok"])], subprocess.DEVNULL, 0),
    }
    for case, (command, stdin, status) in cases.items():
        screen = Terminal(command, stdin=stdin).finish(timeout=60)
        assert screen == Screen(status, BANNER), case


@pytest.mark.parametrize("event", [CTRL_BREAK, CTRL_CLOSE], ids=["Ctrl+Break", "close"])
def test_a_stop_ends_the_wait(exes, event):
    """A stop sent as the console host sends it (Ctrl+Break, the window
    closed) ends the wait as a key does. (Ctrl+C typed is read as a key:
    Wine's console passes neither key nor event on for a ^C from its
    terminal.)"""
    exe = exes["always-ok"]
    terminal = Terminal(["wine", str(exe)])
    terminal.read_until(WAIT_LINE)
    sent = subprocess.run(["wine", str(BIN / "ctrl_event.exe"), "send", str(event), winpath(exe)],
                          env=wine_env(), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60)
    assert sent.returncode == 0, sent
    screen = terminal.finish(timeout=20)
    # With the run's status; after a close Windows may end it first, with its
    # status for a close (of which Wine hands on the low byte).
    assert screen.status in ((0,) if event == CTRL_BREAK else (0, 0xC000013A & 0xFF))
    assert screen.text == BANNER + WAIT_LINE


def cut_in_two(base: str, name: str) -> str:
    """name, with a letter before it where needed, so that the message's
    512-byte print buffer fills in the middle of one of its double-byte
    characters when it follows base in message 1."""
    start = len(DIR_NOT_CREATED.split("%s")[0].encode("cp932")) + len(base.encode("ascii")) + 1
    return name if (512 - start) % 2 else "x" + name


@pytest.mark.parametrize("locale, code_page, folder", [
    (DEFAULT_LOCALE, None, "café-nowhere"),  # the console's own: 437
    (DEFAULT_LOCALE, 1252, "café-nowhere"),
    (CP932_LOCALE, None, "存在しない場所" * 40),  # longer than the print buffer
], ids=["cp437", "cp1252", "cp932-long"])
def test_messages_reach_a_console_as_text_and_a_pipe_as_bytes(tmp_path, locale, code_page,
                                                              folder):
    """The stub's message 1 holds the fixed text and a path: on the console
    both show as what they say, whatever the console's code page, while
    redirected output stays the bytes the message always was."""
    if locale == CP932_LOCALE:
        folder = cut_in_two(winpath(tmp_path), folder)
    tmp = winpath(tmp_path / folder)
    ansi = encoding_for(locale)
    # Message 1 comes before the payload is read: the stub alone will do.
    exe = Path(shutil.copyfile(BIN / "vok.exe", tmp_path / "a.exe"))
    command = launcher_command(exe, env={"TMP": tmp}, locale=locale)
    if code_page:
        command += ["codepage", str(code_page)]
    screen = Terminal(command, locale=locale).finish()
    expected = DIR_NOT_CREATED % (tmp + "\\vok0")
    assert screen == Screen(1, BANNER + expected)

    piped = run(exe, env={"TMP": tmp}, locale=locale)
    assert (piped.status, piped.out) == (1, banner("VOK") +
                                        said(DIR_NOT_CREATED, tmp + "\\vok0", ansi))
