"""How a.exe speaks when pkvok chose it: --quiet (no banner, its own
messages on standard error, standard output PHP's alone) and --messages
ja|en|auto (auto: Japanese where the user's UI language is). Every message
a.exe can give, redirected under code pages 1252 and 932 and on a console.

Wine takes the ANSI code page from LC_CTYPE and the UI language that
GetUserDefaultUILanguage reports from LC_MESSAGES: with LC_ALL unset, LANG
and LC_MESSAGES set the two apart."""
import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, STUB_SIZE, banner, dir_record,
                      file_record, launcher_command, make_app, packed_exe, run, tree_records,
                      wine_env, winpath)
from conftest_settings import MESSAGES, QUIET, WAIT, read_settings, xxh64
from messages import said, shown
from real_php import NO_PHP_WIN, PHP_WIN_DIR, put_interpreter
from test_console import BANNER, Screen, Terminal

# A folder name of each code page beyond ASCII (能 ends in the byte 0x5C).
FOLDER = {DEFAULT_LOCALE: "café", CP932_LOCALE: "能登"}
ANSI = {DEFAULT_LOCALE: "cp1252", CP932_LOCALE: "cp932"}
UI = {"ja": CP932_LOCALE, "en": DEFAULT_LOCALE}


def with_settings(exe: Path, flags: int = 0, messages: str = "ja", wait: str = "never") -> Path:
    """exe with its settings block filled in as pkvok fills it for these
    options, the payload's length and XXH64 too: an a.exe with a block
    checks its payload."""
    data = bytearray(exe.read_bytes())
    offset = read_settings(bytes(data)).offset
    struct.pack_into("<HHIBB", data, offset + 4, 2, 256, flags, WAIT[wait], MESSAGES[messages])
    payload = bytes(data[STUB_SIZE:])
    struct.pack_into("<QQ", data, offset + 16, len(payload), xxh64(payload))
    exe.write_bytes(data)
    return exe


def run_as(exe: Path, locale: str, ui: str, env: dict, cwd: Path = None):
    """Runs exe under the ANSI code page of locale and the UI language of ui."""
    environ = {k: v for k, v in wine_env(locale).items() if not k.startswith("LC_")}
    environ.update(LANG=locale, LC_MESSAGES=ui)
    p = subprocess.run(launcher_command(exe, cwd=cwd, env=env, locale=locale), env=environ,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


# ---------------------------------------------------------------- the failures

FIRST = file_record(b"\\first.txt", b"1")

# name: (how the application folder is made, or the payload's records; the
# message; the exit status; whether TMP is a folder that does not exist).
FAILURES = {
    "dir_not_created": (lambda pack: make_app(pack, "echo ran\n"), "dir_not_created", 1, True),
    "not_unpacked": (FIRST + dir_record(b"pac"), "not_unpacked", 3, False),
    "config_not_read": (lambda pack: make_app(pack, "echo ran\n", ini=None), "config_not_read", 5,
                        False),
    "not_started": (lambda pack: make_app(pack, "echo ran\n", with_interpreter=False),
                    "not_started", 8, False),
    # PHP ran: its status, and the message of what stays.
    "dir_not_removed": (lambda pack: make_app(pack, "echo ran\nreadonly index.php\n"),
                        "dir_not_removed", 0, False),
}


@pytest.fixture(scope="module")
def payloads(tmp_path_factory) -> dict:
    work = tmp_path_factory.mktemp("payloads")
    made = {"success": tree_records(make_app(work / "success", "echo ran\nexit 4\n"))}
    for name, (how, _, _, _) in FAILURES.items():
        made[name] = how if isinstance(how, bytes) else tree_records(how(work / name))
    return made


def ran(case: str) -> bytes:
    """What the stand-in printed before the message: only where PHP ran."""
    return b"ran\n" if case == "dir_not_removed" else b""


def failing_run(tmp_path: Path, locale: str, case: str):
    """(TMP for the run, the path its message names)."""
    tmp = tmp_path / FOLDER[locale]
    if not FAILURES[case][3]:
        tmp.mkdir()
    return winpath(tmp), winpath(tmp) + "\\vok0"


# The settings and UI language of each run, and the language a.exe speaks:
# ja and en whatever the UI language, auto after it, no settings Japanese.
LANGUAGES = [("none", "en", "ja"), ("ja", "en", "ja"), ("en", "ja", "en"), ("auto", "ja", "ja"),
             ("auto", "en", "en")]


@pytest.mark.parametrize("locale", [DEFAULT_LOCALE, CP932_LOCALE], ids=["cp1252", "cp932"])
@pytest.mark.parametrize("case", FAILURES)
def test_every_message_in_the_language_chosen(tmp_path, payloads, locale, case):
    _, message, status, _ = FAILURES[case]
    for setting, ui, spoken in LANGUAGES:
        exe = packed_exe(tmp_path / f"{setting}-{ui}.exe", payloads[case])
        if setting != "none":
            with_settings(exe, messages=setting)
        work = tmp_path / f"{setting}-{ui}"
        work.mkdir()
        tmp, named = failing_run(work, locale, case)
        got = run_as(exe, locale, UI[ui], {"TMP": tmp})
        message_bytes = said(message, spoken, named, ANSI[locale])
        assert got == (status, banner("VOK") + ran(case) + message_bytes, b""), (setting, ui)


@pytest.fixture
def small_disk(tmp_path):
    """A tmpfs of two pages with one filled: room for the lock beside the
    extraction directory, none for __system.php."""
    where = tmp_path / "disk"
    where.mkdir()
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8192", "tmpfs", str(where)],
                       capture_output=True, text=True)
    if p.returncode != 0:
        pytest.skip(f"cannot mount a small tmpfs here: {p.stderr.strip()}")
    (where / "filler").write_bytes(b"f" * 4096)
    yield where
    if subprocess.run(["umount", str(where)], capture_output=True).returncode:
        subprocess.run(["umount", "-l", str(where)], check=True)


@pytest.mark.parametrize("quiet", [False, True], ids=["spoken", "quiet"])
def test_system_vars_not_written_in_both_languages(tmp_path, payloads, small_disk, quiet):
    for spoken in ("ja", "en"):
        exe = with_settings(packed_exe(tmp_path / f"{spoken}.exe", payloads["success"]),
                            flags=QUIET if quiet else 0, messages=spoken)
        got = run(exe, env={"TMP": winpath(small_disk)})
        message = said("vars_not_written", spoken, winpath(small_disk) + "\\vok0")
        expected = (b"", message) if quiet else (banner("VOK") + message, b"")
        assert (got.status, got.out, got.err) == (4, *expected), spoken
        shutil.rmtree(small_disk / "vok0")
        (small_disk / "vok0.lock").unlink()


# ---------------------------------------------------------------- --quiet

def test_quiet_leaves_standard_output_to_php(tmp_path, payloads):
    """Success: the stand-in's bytes alone and its status. Each failure:
    nothing on standard output, the message on standard error."""
    for case in ["success", *FAILURES]:
        for spoken in ("ja", "en"):
            exe = with_settings(packed_exe(tmp_path / f"{case}-{spoken}.exe", payloads[case]),
                                flags=QUIET, messages=spoken)
            work = tmp_path / f"{case}-{spoken}"
            work.mkdir()
            if case == "success":
                (work / "t").mkdir()
                got = run(exe, env={"TMP": winpath(work / "t")})
                assert (got.status, got.out, got.err) == (4, b"ran\n", b""), spoken
                assert os.listdir(work / "t") == []
                continue
            _, message, status, _ = FAILURES[case]
            tmp, named = failing_run(work, DEFAULT_LOCALE, case)
            got = run(exe, env={"TMP": tmp})
            expected = (status, ran(case), said(message, spoken, named))
            assert (got.status, got.out, got.err) == expected, (case, spoken)


def test_pkvok_quiet_english_a_exe(tmp_path):
    """The options as pkvok writes them reach the stub."""
    shutil.copyfile(BIN / "vok.exe", tmp_path / "vok.exe")
    make_app(tmp_path / "pack", "echo ran\n", ini=None)
    assert run(BIN / "pkvok.exe", args=["--quiet", "--messages", "en"], cwd=tmp_path).status == 0
    (tmp_path / "t").mkdir()
    got = run(tmp_path / "a.exe", env={"TMP": winpath(tmp_path / "t")})
    assert (got.status, got.out, got.err) == (5, b"", said("config_not_read", "en"))


@pytest.mark.skipif(PHP_WIN_DIR is None, reason=NO_PHP_WIN)
def test_quiet_with_real_php(tmp_path):
    """PHP 5.6's own bytes, unchanged, on each stream: no line end added or
    turned into CR LF, no banner."""
    shutil.copyfile(BIN / "vok.exe", tmp_path / "vok.exe")
    pack = make_app(tmp_path / "pack", ini=b"")
    put_interpreter(pack)
    (pack / "index.php").write_bytes(b'<?php echo "out\\n\\x00\\xff"; fwrite(STDERR, "err\\n");'
                                     b' exit(3);')
    assert run(BIN / "pkvok.exe", args=["--quiet"], cwd=tmp_path).status == 0
    got = run(tmp_path / "a.exe", cwd=tmp_path)
    assert (got.status, got.out, got.err) == (3, b"out\n\x00\xff", b"err\n")


# ---------------------------------------------------------------- on a console

@pytest.mark.parametrize("locale", [DEFAULT_LOCALE, CP932_LOCALE], ids=["cp1252", "cp932"])
def test_a_console_is_given_the_message_as_text(tmp_path, payloads, locale):
    """Both languages through WriteConsoleW, the path converted from the ANSI
    code page; with --quiet on standard error, the same console, without
    the banner."""
    for spoken in ("ja", "en"):
        for quiet in (False, True):
            name = f"{spoken}-{'quiet' if quiet else 'spoken'}"
            exe = with_settings(packed_exe(tmp_path / f"{name}.exe", payloads["not_unpacked"]),
                                flags=QUIET if quiet else 0, messages=spoken)
            work = tmp_path / name
            work.mkdir()
            tmp, named = failing_run(work, locale, "not_unpacked")
            command = launcher_command(exe, env={"TMP": tmp}, locale=locale)
            screen = Terminal(command, locale=locale).finish()
            on_screen = shown("not_unpacked", spoken, named)
            assert screen == Screen(3, on_screen if quiet else BANNER + on_screen), name


@pytest.mark.parametrize("spoken, quiet", [("en", False), ("en", True), ("ja", True)])
def test_the_wait_prompt_in_the_language_chosen(tmp_path, payloads, spoken, quiet):
    """Double-clicked (a console of its own): the prompt in its language,
    with --quiet on standard error and without the banner."""
    exe = with_settings(packed_exe(tmp_path / "a.exe", payloads["success"]),
                        flags=QUIET if quiet else 0, messages=spoken, wait="always")
    terminal = Terminal(["wine", str(exe)])
    prompt = shown("wait", spoken)
    terminal.read_until(prompt)
    assert terminal.runs_for(1.0), "did not wait"
    terminal.type(b"x")
    assert terminal.finish(timeout=20) == Screen(4, ("" if quiet else BANNER) + "ran\n" + prompt)


def test_quiet_does_not_wait_with_standard_error_redirected(tmp_path, payloads):
    """The prompt would go where nobody reads it."""
    exe = with_settings(packed_exe(tmp_path / "a.exe", payloads["success"]), flags=QUIET,
                        wait="always")
    terminal = Terminal(["sh", "-c", 'exec wine "$0" 2>/dev/null', str(exe)])
    assert terminal.finish(timeout=60) == Screen(4, "ran\n")
