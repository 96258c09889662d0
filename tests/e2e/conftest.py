"""Shared harness for the end-to-end tests: runs the real Windows programs
under Wine in a private prefix, builds and reads payloads, and sets up
application folders that carry the stand-in interpreter."""
import atexit
import fcntl
import os
import re
import shutil
import struct
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VOK_BUILD", ROOT / "build")).resolve()
BIN = BUILD / "bin"
WINEPREFIX = Path(os.environ.get("VOK_WINEPREFIX", BUILD / "wineprefix"))

# The payload's offset and record layout, as common/payload.h sets them for
# the stub and pkvok.
_payload_h = (ROOT / "common" / "payload.h").read_text()
STUB_SIZE = int(re.search(r"stub_size = (\d+);", _payload_h).group(1))
NAME_FIELD = int(re.search(r"name_field_size = (\d+);", _payload_h).group(1))
CP932_LOCALE = "ja_JP.UTF-8"
DEFAULT_LOCALE = "en_US.UTF-8"  # Wine's ANSI code page 1252

_messages_h = (ROOT / "common" / "messages.h").read_text(encoding="utf-8")
_notice = re.search(r'#define VOK_NOTICE "([^"]*)"', _messages_h).group(1)
_version = re.search(r'#define VOK_VERSION "([^"]*)"', _messages_h).group(1)


def banner(name: str) -> bytes:
    """The banner as it reaches a file: CR LF line ends."""
    return f"\r\n{name}  {_version}\r\n{_notice}\r\n\r\n".encode("ascii")


def message(text: str) -> bytes:
    """A final message as the programs print it: code page 932, CR LF."""
    return text.replace("\n", "\r\n").encode("cp932")


# What "__system.php" holds after its five assignments, CR LF as written:
# where PHP takes paths in a code page of its own (7.1 and later), the ANSI
# values are converted to it.
SYSTEM_VARS_CONVERSION = (b"\tif (function_exists('sapi_windows_cp_conv')) {\r\n" + b"".join(
    b"\t\t$%s = sapi_windows_cp_conv(sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), $%s);\r\n"
    % (name, name) for name in (b"VOK_WINDOWS", b"VOK_SYSTEM", b"VOK_TEMP", b"VOK_CURRENT",
                                b"VOK_SELF")) + b"\t}\r\n")


# ---------------------------------------------------------------- Wine

def wine_env(locale: str = DEFAULT_LOCALE) -> dict:
    env = dict(os.environ)
    env.update(WINEPREFIX=str(WINEPREFIX), WINEDEBUG="-all", LC_ALL=locale,
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    return env


# ---------------------------------------------------------------- a prefix's server

# Wine's server of a prefix shuts down a moment after its last program has
# ended, and ends whatever starts in it meanwhile: a test whose program
# started in that moment saw it killed between two steps, and each failure
# started the next one in a server that was ending again. So every prefix
# holds a program of its own for as long as the tests that use it run, and a
# run starts only once a server still ending from before is gone.
_held = []
_RUN = os.environ.get("PYTEST_XDIST_TESTRUNUID") or str(os.getpid())


def hold_server(env: dict, lock: Path, prepare=None) -> bool:
    """Under the file lock at lock (parallel workers start together): makes
    the prefix ready with prepare(), which makes it where needed (False when
    that fails), waits
    for a server of an earlier run to end (the first worker of this run
    only), then starts a program that keeps this prefix's server up until
    this worker's session ends. Its standard handles are the null device,
    for Wine's services start with the first program and inherit them."""
    prefix = Path(env["WINEPREFIX"])
    prefix.parent.mkdir(parents=True, exist_ok=True)
    with open(lock, "a+") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        if prepare and not prepare():
            return False
        f.seek(0)
        if f.read() != _RUN:
            try:
                subprocess.run(["wineserver", "-w"], env=env, timeout=60, check=False)
            except subprocess.TimeoutExpired:
                pass  # a server that another run keeps: it is not ending
            f.seek(0)
            f.truncate()
            f.write(_RUN)
            f.flush()
        _held.append(subprocess.Popen(
            ["wine", str(BIN / "php_standin.exe"), "--sleep", "86400000"], env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    subprocess.run(["wine", str(BIN / "launcher.exe")], env=env, check=False,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return True


def release_servers():
    """Ends what hold_server started: each server then ends by itself."""
    while _held:
        keeper = _held.pop()
        keeper.kill()
        keeper.wait()


@pytest.fixture(scope="session", autouse=True)
def wine_prefix():
    """One prefix for the whole run, its server held up to the end."""

    def make() -> bool:
        if not (WINEPREFIX / "system.reg").exists():
            subprocess.run(["wineboot", "-i"], env=wine_env(), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return True

    hold_server(wine_env(), WINEPREFIX.parent / "wineprefix.lock", make)
    yield WINEPREFIX
    release_servers()


def winpath(path) -> str:
    """The Windows name of a Unix path, on Wine's drive Z:."""
    return "Z:" + str(Path(path).absolute()).replace("/", "\\")


def unixpath(path: str) -> Path:
    """The Unix path of a Windows path on drive Z: or C:."""
    if path[:2].upper() == "Z:":
        return Path(path[2:].replace("\\", "/"))
    if path[:2].upper() == "C:":
        return WINEPREFIX / "drive_c" / path[3:].replace("\\", "/")
    raise ValueError(path)


@dataclass
class Result:
    status: int
    out: bytes
    err: bytes


def _characters(arg: bytes, cp932: bool) -> list:
    chars, i = [], 0
    while i < len(arg):
        n = 2 if cp932 and (0x81 <= arg[i] <= 0x9F or 0xE0 <= arg[i] <= 0xFC) and i + 1 < len(arg) else 1
        chars.append(arg[i:i + n])
        i += n
    return chars


def quote_vok_argument(arg: bytes, cp932: bool = False) -> bytes:
    """Writes arg so that the C runtime's splitting, which the programs
    follow, gives it back: a quote stretch round it, each quote as \\", and
    backslashes doubled where a quote follows them (the closing one too). A
    double-byte character is one character, also when its second byte is
    0x5C: Windows turns the line into UTF-16 before anyone splits it."""
    if arg and not re.search(rb'[ \t"]', arg):
        return arg
    out, backslashes = [b'"'], 0
    for c in _characters(arg, cp932):
        if c == b"\\":
            backslashes += 1
            continue
        if c == b'"':
            out.append(b"\\" * (2 * backslashes + 1) + b'"')
        else:
            out.append(b"\\" * backslashes + c)
        backslashes = 0
    out.append(b"\\" * (2 * backslashes) + b'"')
    return b"".join(out)


def forward_slashes(path: bytes, cp932: bool = False) -> bytes:
    """path as it replaces "<<TEMP>>": every backslash that is a character
    of its own turned into a slash, double-byte characters kept whole."""
    return b"".join(b"/" if c == b"\\" else c for c in _characters(path, cp932))


def encoding_for(locale: str) -> str:
    return "cp932" if locale == CP932_LOCALE else "cp1252"


def launcher_command(app, args=None, cmdline: bytes = None, cwd=None, env: dict = None,
                     locale: str = DEFAULT_LOCALE, console: bool = False,
                     stdin=None, limited: bool = False) -> list:
    """The command that runs app through the launcher; arguments as for run."""
    enc = encoding_for(locale)
    app_win = app if isinstance(app, str) else winpath(app)
    app_bytes = app_win.encode(enc)
    if cmdline is None:
        parts = [a.encode(enc) if isinstance(a, str) else a for a in (args or [])]
        cmdline = b" ".join(quote_vok_argument(a, enc == "cp932") for a in parts)
    line = b'"' + app_bytes + b'"' + (b" " + cmdline if cmdline else b"")
    if cwd is None:
        cwd_arg = "-"
    else:
        cwd_arg = (cwd if isinstance(cwd, str) else winpath(cwd)).encode(enc).hex()
    if len(line) > 4000:  # beyond what the launcher's own command line can carry
        fd, name = tempfile.mkstemp(prefix="vok-cmdline-")
        os.write(fd, line)
        os.close(fd)
        atexit.register(os.unlink, name)
        line_arg = "@" + winpath(name).encode(enc).hex()
    else:
        line_arg = line.hex()
    command = ["wine", str(BIN / "launcher.exe"), app_bytes.hex(), line_arg, cwd_arg]
    for name, value in (env or {}).items():
        if value is None:
            command += ["unset", name]
        else:
            if isinstance(value, str):
                value = value.encode(enc)
            command += ["set", name, value.hex()]
    if console:
        command.append("console")
    if limited:
        command.append("limited")
    if stdin is not None:
        command += ["stdin", winpath(stdin).encode(enc).hex()]
    return command


def run(app, args=None, cmdline: bytes = None, cwd=None, env: dict = None,
        locale: str = DEFAULT_LOCALE, timeout: float = 120, console: bool = False,
        stdin=None, limited: bool = False) -> Result:
    """Runs the Windows program app (a Unix path, or a Windows path string)
    through the launcher, from the Unix or Windows directory cwd.
    args: bytes or str, joined by the programs' own splitting rules; or
    cmdline: the exact bytes after the program word. env: NAME -> value
    (bytes or str) or None to unset, set inside the Windows process tree.
    console: the program gets a console of its own (for control events),
    its standard handles still these pipes. stdin: a Unix path whose bytes
    the program reads from a Windows pipe (else its input is empty).
    limited: started with a standard user's token, not Wine's elevated one."""
    p = subprocess.run(launcher_command(app, args, cmdline, cwd, env, locale, console, stdin,
                                        limited),
                       env=wine_env(locale), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return Result(p.returncode, p.stdout, p.stderr)


def start(app, args=None, cmdline: bytes = None, cwd=None, env: dict = None,
          locale: str = DEFAULT_LOCALE, limited: bool = False) -> subprocess.Popen:
    """Starts what run runs without waiting; communicate() gives out and err."""
    return subprocess.Popen(launcher_command(app, args, cmdline, cwd, env, locale,
                                             limited=limited),
                            env=wine_env(locale), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


# ---------------------------------------------------------------- payloads

def dir_record(name: bytes, tail: bytes = b"") -> bytes:
    field = (name + b"\0" + tail).ljust(NAME_FIELD, b"\0")[:NAME_FIELD]
    return struct.pack("<i", -1) + field


def file_record(name: bytes, data: bytes, length: int = None, tail: bytes = b"") -> bytes:
    field = (name + b"\0" + tail).ljust(NAME_FIELD, b"\0")[:NAME_FIELD]
    return struct.pack("<i", len(data) if length is None else length) + field + data


def read_records(data: bytes, offset: int = STUB_SIZE):
    """The records of a packed file: (length word, name, contents)."""
    records = []
    while len(data) - offset >= 4:
        (length,) = struct.unpack_from("<i", data, offset)
        field = data[offset + 4:offset + 4 + NAME_FIELD]
        assert len(field) == NAME_FIELD, "record cut short"
        assert b"\0" in field, "name field without NUL"
        name = field[:field.index(b"\0")]
        offset += 4 + NAME_FIELD
        contents = b""
        if length != -1:
            assert 0 <= length <= len(data) - offset, f"bad length {length}"
            contents = data[offset:offset + length]
            offset += length
        records.append((length, name, contents))
    assert offset == len(data), "bytes left behind the last record"
    return records


def tree_records(folder: Path, encoding: str = "cp1252") -> bytes:
    """Records for folder, walked depth-first in sorted order, as the packer
    writes them (directories with the leading "pack")."""
    out = bytearray()

    def walk(directory: Path, rel: bytes):
        for entry in sorted(directory.iterdir(), key=lambda p: p.name):
            name = rel + b"\\" + entry.name.encode(encoding)
            if entry.is_dir():
                out.extend(dir_record(b"pack" + name))
                walk(entry, name)
            else:
                out.extend(file_record(name, entry.read_bytes()))

    walk(folder, b"")
    return bytes(out)


def stub_bytes() -> bytes:
    return (BIN / "vok.exe").read_bytes()


def packed_exe(path: Path, payload: bytes) -> Path:
    """Writes the stub with payload behind it to path."""
    path.write_bytes(stub_bytes() + payload)
    return path


# ---------------------------------------------------------------- the stand-in

def make_app(folder: Path, script: str = "", ini: bytes = b"extension_dir=<<TEMP>>/php/ext\n",
             with_interpreter: bool = True) -> Path:
    """An application folder: index.php (a stand-in script), php\\php.exe (the
    stand-in interpreter) and php\\php.ini."""
    (folder / "php").mkdir(parents=True, exist_ok=True)
    (folder / "index.php").write_text("<?php\n" + script, encoding="utf-8")
    if ini is not None:
        (folder / "php" / "php.ini").write_bytes(ini)
    if with_interpreter:
        shutil.copyfile(BIN / "php_standin.exe", folder / "php" / "php.exe")
    return folder


@dataclass
class Record:
    cmdline: bytes
    args: list
    cwd: bytes
    config: bytes
    ini: bytes  # None when the stand-in could not read its php.ini
    # The wide view: GetCommandLineW, CommandLineToArgvW of it, GetCurrentDirectoryW.
    wcmdline: str = None
    wargs: list = None
    wcwd: str = None


def read_record(path: Path) -> Record:
    fields = {"arg": [], "warg": []}
    for line in path.read_bytes().decode("ascii").splitlines():
        key, _, value = line.partition(" ")
        data = None if value == "-" else bytes.fromhex(value)
        if key.startswith("w") and data is not None:
            data = data.decode("utf-16-le", "surrogatepass")
        if key in ("arg", "warg"):
            fields[key].append(data)
        else:
            fields[key] = data
    return Record(fields["cmdline"], fields["arg"], fields["cwd"], fields["config"], fields["ini"],
                  fields.get("wcmdline"), fields["warg"], fields.get("wcwd"))


def tree_snapshot(folder: Path) -> dict:
    """Relative path -> bytes (files) or None (directories) below folder."""
    result = {}
    for p in sorted(folder.rglob("*")):
        rel = p.relative_to(folder).as_posix()
        result[rel] = None if p.is_dir() else p.read_bytes()
    return result


def hold_open(path, ms: int = 30000, shared: bool = False):
    """Keeps the file path open for ms milliseconds in a Windows process that
    the stand-in leaves behind: unshared, or sharing read and write but not
    delete (shared)."""
    command = "holdshared" if shared else "hold"
    with tempfile.TemporaryDirectory() as scratch:
        script = Path(scratch) / "hold.php"
        script.write_text(f"{command} {winpath(path)} {ms}\n", encoding="ascii")
        # The holder inherits the standard handles: no pipes to wait on.
        subprocess.run(["wine", str(BIN / "php_standin.exe"), "-c.", winpath(script)],
                       env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=120)


# ---------------------------------------------------------------- a prefix of one's own

# Folders of a prefix that Wine only reads once it is set up: hard-linked.
_PREFIX_SHARED = ("drive_c/windows/system32", "drive_c/windows/syswow64",
                  "drive_c/windows/winsxs")


def _copy_prefix(source: Path, target: Path):
    def link_or_copy(src, dst):
        rel = Path(src).relative_to(source).as_posix()
        if any(rel.startswith(d + "/") for d in _PREFIX_SHARED):
            os.link(src, dst)
        else:
            shutil.copy2(src, dst)
    shutil.copytree(source, target, symlinks=True, copy_function=link_or_copy)


@pytest.fixture(scope="session")
def worker_prefix(wine_prefix) -> Path:
    """A warm Wine prefix of this worker's own, with its own wineserver, for
    tests that run thousands of cases: one wineserver for all workers is
    what limits them. Made from the shared prefix and kept for later runs."""
    name = os.environ.get("PYTEST_XDIST_WORKER", "main")
    prefix = WINEPREFIX.parent / f"wineprefix-{name}"
    stamp = (WINEPREFIX / ".update-timestamp").read_bytes()

    def copy() -> bool:
        if not (prefix / ".update-timestamp").exists() or \
                (prefix / ".update-timestamp").read_bytes() != stamp:
            shutil.rmtree(prefix, ignore_errors=True)
            _copy_prefix(WINEPREFIX, prefix)
        return True

    hold_server(dict(wine_env(), WINEPREFIX=str(prefix)),
                WINEPREFIX.parent / f"wineprefix-{name}.lock", copy)
    return prefix


def run_in(prefix: Path, app, args=None, cmdline: bytes = None, cwd=None, env: dict = None,
           locale: str = DEFAULT_LOCALE, timeout: float = 120) -> Result:
    """run, in the Wine prefix prefix."""
    p = subprocess.run(launcher_command(app, args, cmdline, cwd, env, locale),
                       env=dict(wine_env(locale), WINEPREFIX=str(prefix)),
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=timeout)
    return Result(p.returncode, p.stdout, p.stderr)


# ---------------------------------------------------------------- the wide side

def utf16_hex(text: str) -> str:
    """text as the wide tools take it: hex-encoded UTF-16LE. The stand-in's
    commands wfile, wdir, wtree and wshort take their paths so."""
    return text.encode("utf-16-le", "surrogatepass").hex()


def windows_command_line(args) -> str:
    """args quoted by the C runtime's rules, as Python's subprocess, .NET,
    Rust and Go quote them for CreateProcessW."""
    return subprocess.list2cmdline(list(args))


def wide_launcher_command(app, args=None, cmdline: str = None, cwd=None,
                          env: dict = None, line: str = None) -> list:
    """The command that starts app through CreateProcessW with a UTF-16
    command line and environment: any name, also one with no ANSI form.
    line, when given, is the whole command line, program word included."""
    app_win = app if isinstance(app, str) else winpath(app)
    if cmdline is None:
        cmdline = windows_command_line(args or [])
    if line is None:
        line = '"' + app_win + '"' + (" " + cmdline if cmdline else "")
    cwd_arg = "-" if cwd is None else utf16_hex(cwd if isinstance(cwd, str) else winpath(cwd))
    command = ["wine", str(BIN / "launcher.exe"), "wide", utf16_hex(app_win), utf16_hex(line),
               cwd_arg]
    for name, value in (env or {}).items():
        if value is None:
            command += ["unset", utf16_hex(name)]
        else:
            command += ["set", utf16_hex(name), utf16_hex(value)]
    return command


def run_wide(app, args=None, cmdline: str = None, cwd=None, env: dict = None,
             locale: str = DEFAULT_LOCALE, timeout: float = 120, line: str = None) -> Result:
    """run, started the way a UTF-16 caller starts a program: app, cwd and
    the env values are str (a Path for app and cwd), args are quoted by the
    C runtime's rules, or cmdline is the exact text after the program word,
    or line the whole command line."""
    p = subprocess.run(wide_launcher_command(app, args, cmdline, cwd, env, line),
                       env=wine_env(locale), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return Result(p.returncode, p.stdout, p.stderr)


def short_form(path, locale: str = DEFAULT_LOCALE):
    """What GetShortPathNameW gives for path (a Path or a Windows path str),
    or None when it gives nothing."""
    target = path if isinstance(path, str) else winpath(path)
    # Asked twice at most: on a loaded machine the first ask has come back
    # empty for a folder that exists.
    for _ in range(2):
        with tempfile.TemporaryDirectory() as scratch:
            script = Path(scratch) / "short.php"
            script.write_text(f"wshort {utf16_hex(target)}\n", encoding="ascii")
            p = subprocess.run(["wine", str(BIN / "php_standin.exe"), "-c.", winpath(script)],
                               env=wine_env(locale), stdin=subprocess.DEVNULL,
                               capture_output=True, check=True, timeout=120)
        value = p.stdout.decode("ascii").split()[-1]
        if value != "-":
            return bytes.fromhex(value).decode("utf-16-le")
    return None


def php_form(path, locale: str = DEFAULT_LOCALE) -> str:
    """The form in which a.exe and devvok hand a directory (a Path or a
    Windows path str) to PHP, as its script, its -c and <<TEMP>>: the path
    itself when it is plain ASCII, else its short form when that is."""
    win = path if isinstance(path, str) else winpath(path)
    if win.isascii():
        return win
    short = short_form(win, locale)
    return short if short is not None and short.isascii() else win


def crt_split(line: bytes, cp932: bool = False) -> list:
    """argv as the C runtime splits the ANSI command line line (the UCRT and
    the VC runtimes since 2008; PHP 5.6 reads its arguments so): the program
    word ends at the first blank or tab outside quotes, quotes toggling; then
    2n backslashes before a quote give n and the quote toggles, 2n+1 give n
    and a literal quote, "" inside quotes gives a literal quote; a
    double-byte character is taken whole. Wine's msvcrt splits the wide line
    instead and converts each argument, so its argv (the stand-in's arg
    lines) cannot show what a Windows PHP 5.6 gets from the ANSI line."""
    chars = _characters(line, cp932)
    blank = (b" ", b"\t")
    i, n = 0, len(chars)
    word, quoted = [], False
    while i < n and (quoted or chars[i] not in blank):
        if chars[i] == b'"':
            quoted = not quoted
        else:
            word.append(chars[i])
        i += 1
    argv = [b"".join(word)]
    while True:
        while i < n and chars[i] in blank:
            i += 1
        if i == n:
            return argv
        arg, quoted = [], False
        while i < n and (quoted or chars[i] not in blank):
            backslashes = 0
            while i < n and chars[i] == b"\\":
                backslashes += 1
                i += 1
            if i < n and chars[i] == b'"':
                arg.append(b"\\" * (backslashes // 2))
                if backslashes % 2 or (quoted and i + 1 < n and chars[i + 1] == b'"'):
                    arg.append(b'"')
                    i += 1 if backslashes % 2 else 2
                else:
                    quoted = not quoted
                    i += 1
            else:
                arg.append(b"\\" * backslashes)
                if i < n and (quoted or chars[i] not in blank):
                    arg.append(chars[i])
                    i += 1
        argv.append(b"".join(arg))


# ---------------------------------------------------------------- what ended runs leave

def left_by_a_failed_run(tmp: Path, name: str) -> Path:
    """Directory name in tmp with its lock, as a run leaves them that failed
    or was killed: made by a real run of the stub without a payload (message
    5) in a place of its own, whose lock holds the directory's file ID, and
    moved into tmp, which keeps the ID. The directory holds __system.php."""
    staging = Path(tempfile.mkdtemp(prefix="left-", dir=tmp.parent))
    (staging / "tmp").mkdir()
    r = run(BIN / "vok.exe", cwd=staging, env={"TMP": winpath(staging / "tmp")})
    assert r.status == 5, r
    os.rename(staging / "tmp" / "vok0", tmp / name)
    os.rename(staging / "tmp" / "vok0.lock", tmp / f"{name}.lock")
    shutil.rmtree(staging)
    return tmp / name
