"""Helpers for the tests that run real PHP: Debian's php-cli natively, and a
PHP for Windows under Wine (found in VOK_TEST_PHP_DIR, else beside the
project in ../shared/php-win/5.6.31-x86), with the folder names that PHP
would read as its own syntax; and PHP 7.1 for 64-bit Windows
(../shared/php-win/7.1.0RC6-x64) in a 64-bit prefix of its own."""
import os
import shlex
import shutil
import subprocess
import tempfile
from pathlib import Path

from conftest import (BIN, DEFAULT_LOCALE, ROOT, WINEPREFIX, Result, encoding_for, hold_server,
                      wine_env, winpath)

# ---------------------------------------------------------------- native PHP

PHP = shutil.which("php") or "/usr/bin/php"


def php(*args, cwd=None) -> subprocess.CompletedProcess:
    """Native PHP with no configuration but what the arguments give, warnings
    on standard error."""
    env = dict(os.environ, PHP_INI_SCAN_DIR="")
    return subprocess.run([PHP, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)


# What the test prefix reports for the Windows and system directories.
WINDOWS_DIR = b"C:\\windows"
SYSTEM_DIR = b"C:\\windows\\system32"
NAMES = ["VOK_WINDOWS", "VOK_SYSTEM", "VOK_TEMP", "VOK_CURRENT", "VOK_SELF"]

# Folder names that PHP reads as its own syntax inside a double-quoted
# string if they are not escaped: escapes after a backslash, variables, and
# code in "{${...}}" (which would create PWNED in PHP's directory).
TRAPS = ["tom", "new", "x41", "u{41}", "101", "r", "v", "e", "f", "$", "$VOK_SELF", "${x}",
         "{$x}", "{${touch('PWNED')}}", "a$b{c}", "end$"]
# Double-byte characters whose second byte is 0x5C, one of them last.
DOUBLE = ["ソ表", "x十", "能"]


def trap_dir(base: Path, names: list) -> Path:
    path = base.joinpath(*names)
    path.mkdir(parents=True)
    return path


# ---------------------------------------------------------------- PHP for Windows

def _php_win_dir():
    """The unpacked PHP for Windows to test with, or None."""
    candidates = [os.environ.get("VOK_TEST_PHP_DIR"), ROOT.parent / "shared/php-win/5.6.31-x86"]
    for candidate in candidates:
        if candidate and (Path(candidate) / "php.exe").is_file():
            return Path(candidate).resolve()
    return None


PHP_WIN_DIR = _php_win_dir()
NO_PHP_WIN = ("no PHP for Windows: set VOK_TEST_PHP_DIR to an unpacked PHP for Windows zip "
              "(or put one in ../shared/php-win/5.6.31-x86)")

DEVELOPMENT_INI = next(iter(sorted(Path("/usr/lib/php").glob("*/php.ini-development"))), None)


def development_ini(include_path: str = None) -> bytes:
    """Debian's php.ini-development made ready for the application folder:
    extensions from <<TEMP>>/php/ext, OpenSSL loaded (PHP 5 names the file
    of an extension in full), and include_path set when given."""
    lines = DEVELOPMENT_INI.read_text(encoding="ascii").split("\n")

    def put(old: str, new: str):
        assert lines.count(old) == 1, old
        lines[lines.index(old)] = new

    put(';extension_dir = "ext"', 'extension_dir = "<<TEMP>>/php/ext"')
    put(";extension=openssl", ";extension=openssl\nextension=php_openssl.dll")
    if include_path is not None:
        put(';include_path = ".;c:\\php\\includes"', f"include_path = {include_path}")
    return "\n".join(lines).encode("ascii")


def put_interpreter(pack: Path):
    """Copies the PHP for Windows into pack\\php (beside a php.ini there)."""
    shutil.copytree(PHP_WIN_DIR, pack / "php", dirs_exist_ok=True,
                    copy_function=shutil.copyfile)


def forward_root(root: Path, locale: str) -> bytes:
    """What <<TEMP>> stands for: the Windows path with forward slashes, each
    double-byte character whole."""
    return winpath(root).replace("\\", "/").encode(encoding_for(locale))


def direct_config(pack: Path, where: Path, locale: str) -> Path:
    """A configuration directory for running pack's php.exe straight on its
    index.php: its php.ini with <<TEMP>> replaced by pack."""
    where.mkdir(parents=True, exist_ok=True)
    ini = (pack / "php" / "php.ini").read_bytes()
    (where / "php.ini").write_bytes(ini.replace(b"<<TEMP>>", forward_root(pack, locale)))
    return where


def direct_command_line(pack: Path, config: Path, args_line: bytes, locale: str) -> bytes:
    """The line that starts pack's php.exe as a.exe and devvok start it."""
    enc = encoding_for(locale)
    return (b'"-c' + winpath(config).encode(enc) + b'" "' + winpath(pack / "index.php").encode(enc)
            + b'"' + (b" " + args_line if args_line else b""))


def crt_quote(arg: bytes, cp932: bool = False) -> bytes:
    """arg on a command line as the Microsoft C runtime splits it back: in
    quotes when empty or holding a blank, tab or quote; 2n+1 backslashes
    before a quote (n of them its own), 2n before the closing quote; other
    backslashes as they are. A double-byte character is one character, also
    when its second byte is 0x5C."""
    if arg and not any(c in arg for c in b' \t\n\v"'):
        return arg
    out, backslashes, i = bytearray(b'"'), 0, 0
    while i < len(arg):
        lead = cp932 and (0x81 <= arg[i] <= 0x9F or 0xE0 <= arg[i] <= 0xFC) and i + 1 < len(arg)
        char = arg[i:i + (2 if lead else 1)]
        i += len(char)
        if char == b"\\":
            backslashes += 1
            continue
        out += b"\\" * (2 * backslashes + 1 if char == b'"' else backslashes) + char
        backslashes = 0
    return bytes(out + b"\\" * (2 * backslashes) + b'"')


def crt_line(args: list, cp932: bool = False) -> bytes:
    return b" ".join(crt_quote(a, cp932) for a in args)


# ---------------------------------------------------------------- PHP 7.1 for 64-bit Windows

# VOK_TEST_PHP7_DIR, else beside the project.
PHP7_DIR = Path(os.environ.get("VOK_TEST_PHP7_DIR") or ROOT.parent / "shared/php-win/7.1.0RC6-x64")
WINEPREFIX64 = WINEPREFIX.parent / "wineprefix64"


def php7_missing():
    """Why PHP 7.1 cannot run here, or None."""
    if not (PHP7_DIR / "php.exe").is_file():
        return f"no PHP 7.1 for 64-bit Windows in {PHP7_DIR}"
    if not shutil.which("script"):
        return "no script(1) to give PHP 7.1 the console it needs under Wine"
    if not (shutil.which("wine64") or Path("/usr/lib/wine/wine64").is_file()):
        return "no 64-bit Wine (wine64) to run PHP 7.1 for 64-bit Windows"
    return None


def wine64_env(locale: str) -> dict:
    return dict(wine_env(locale), WINEPREFIX=str(WINEPREFIX64))


_held64 = False


def make_prefix64():
    """The 64-bit Wine prefix beside the 32-bit one, made once and kept for
    later runs, its server held up to the end of this worker's session.
    False when Wine cannot make one."""
    global _held64

    def make() -> bool:
        if (WINEPREFIX64 / "system.reg").exists():
            return True
        p = subprocess.run(["wineboot", "-i"], env=dict(wine64_env(DEFAULT_LOCALE),
                                                         WINEARCH="win64"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return p.returncode == 0 and (WINEPREFIX64 / "drive_c/windows/syswow64").is_dir()

    if not _held64:
        if not hold_server(wine64_env(DEFAULT_LOCALE),
                           WINEPREFIX64.parent / "wineprefix64.lock", make):
            return False
        _held64 = True
    return True


def run_with_console(command: list, locale: str, timeout: float = 120) -> Result:
    """Runs command (a launcher command) in the 64-bit prefix with a pty for
    Wine's console: PHP 7.1 crashes under Wine when it has none. Its output
    goes to files, so that the console's own codes stay out of it."""
    with tempfile.TemporaryDirectory() as scratch:
        out, err = Path(scratch) / "out", Path(scratch) / "err"
        line = f"{shlex.join(command)} >{shlex.quote(str(out))} 2>{shlex.quote(str(err))}"
        p = subprocess.run(["script", "-qec", line, "/dev/null"], env=wine64_env(locale),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=timeout)
        return Result(p.returncode, out.read_bytes(), err.read_bytes())
