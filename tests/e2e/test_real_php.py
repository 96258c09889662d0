"""Real PHP applications on a real PHP for Windows (5.6.31, 32-bit, with the
OpenSSL extension) under Wine: packed by pkvok and run as a.exe, run in
place by devvok, and run by the same php.exe straight on the same script,
which is what a.exe and devvok must not change. The application's php.ini
is Debian's php.ini-development with the extension directory set to
<<TEMP>>/php/ext. One application holds every case; the environment
variable VOK_CASE picks the script that runs, so that $argv stays the
user's."""
import hashlib
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

from messages import text
from oracles import hex_report, said
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, ROOT, Result, banner, encoding_for,
                      launcher_command, php_form, run, wine_env, winpath)
from real_php import (DEVELOPMENT_INI, DOUBLE, NO_PHP_WIN, PHP_WIN_DIR, SYSTEM_DIR, TRAPS,
                      WINDOWS_DIR, crt_line, development_ini, direct_command_line,
                      direct_config, forward_root, php, put_interpreter, trap_dir)

if PHP_WIN_DIR is None:
    pytest.skip(NO_PHP_WIN, allow_module_level=True)
if DEVELOPMENT_INI is None:
    pytest.skip("no php.ini-development (Debian's php-cli) on this machine",
                allow_module_level=True)

LOCALES = [pytest.param(DEFAULT_LOCALE, id="cp1252"), pytest.param(CP932_LOCALE, id="cp932")]
PROGRAMS = ["vok", "devvok"]
# A folder with a blank and letters beyond ASCII for the places of a run.
PLACE = {DEFAULT_LOCALE: "dossier été", CP932_LOCALE: "日本語 フォルダ"}

DIR_NOT_REMOVED = text("STUB_DIR_NOT_REMOVED", braces=True)
VARS_NOT_DELETED = text("DEV_VARS_NOT_DELETED", None, "pack", braces=True)

# ---------------------------------------------------------------- the application

CASES = {
    # Everything the application learns about where it runs, in hex.
    "report": r"""<?php
require __DIR__ . '/__system.php';
$values = array('VOK_WINDOWS' => $VOK_WINDOWS, 'VOK_SYSTEM' => $VOK_SYSTEM,
                'VOK_TEMP' => $VOK_TEMP, 'VOK_CURRENT' => $VOK_CURRENT, 'VOK_SELF' => $VOK_SELF,
                'dir' => __DIR__, 'cwd' => getcwd(), 'ini' => php_ini_loaded_file(),
                'extension_dir' => ini_get('extension_dir'),
                'openssl' => extension_loaded('openssl') ? OPENSSL_VERSION_TEXT : 'not loaded',
                'argv0' => $argv[0]);
foreach ($values as $name => $value) echo $name, ' ', bin2hex($value), "\n";
""",
    "argv": r"""<?php
foreach (array_slice($argv, 1) as $arg) echo bin2hex($arg), "\n";
""",
    # An application of several files, as a developer lays one out.
    "app": r"""<?php
require_once 'lib/greeting.php';           // relative: include_path, then this script's folder
require_once __DIR__ . '/lib/numbers.php'; // anchored at the application
echo greeting('world'), "\n";
$data = file_get_contents(__DIR__ . '/data/table.bin');
echo 'data ', strlen($data), ' ', md5($data), "\n";
file_put_contents(__DIR__ . '/written.txt', "written\r\n" . implode(',', numbers()));
echo 'written ', bin2hex(file_get_contents(__DIR__ . '/written.txt')), "\n";
require __DIR__ . '/app.phar';
""",
    "stdin": r"""<?php
$in = stream_get_contents(STDIN);
echo strlen($in), ' ', md5($in), ' ', bin2hex(substr($in, 0, 40)), "\n";
""",
    # 10 MiB in numbered blocks of every byte value, then a cleanup that
    # fails, so that a message must follow the whole body: devvok finds its
    # __system.php gone, a.exe cannot remove a read-only file.
    "big": r"""<?php
$block = '';
for ($i = 0; $i < 256; $i++) $block .= chr($i);
$block = str_repeat($block, 256);
for ($n = 0; $n < 160; $n++) echo sprintf('[%03d]', $n), $block;
@unlink(__DIR__ . '/__system.php');
touch(__DIR__ . '/kept.txt');
chmod(__DIR__ . '/kept.txt', 0444);
""",
    "exit": r"""<?php
echo "before\n";
switch ($argv[1]) {
    case 'fatal': no_such_function(); break;
    case 'exception': throw new RuntimeException('not caught');
    default: exit((int)$argv[1]);
}
""",
}

LIB = {
    "lib/greeting.php": "<?php\nrequire_once 'helper.php';  // beside this file\n"
                        "function greeting($who) { return helper_prefix() . \"Hello, $who\"; }\n",
    "lib/helper.php": "<?php\nfunction helper_prefix() { return 'helper: '; }\n",
    "lib/numbers.php": "<?php\nfunction numbers() { return array(1, 2, 3); }\n",
}
DATA = bytes(range(256)) + b"\r\n\x1a\r\nend"

# A phar made by Debian's PHP and run by PHP for Windows: its stub maps it,
# its script includes a file of its own by __DIR__ and reads one of its data.
PHAR_BUILD = r"""<?php
$phar = new Phar($argv[1], 0, 'app.phar');
$phar->addFromString('main.php', '<?php echo "phar ", __FILE__, "\n"; require __DIR__ . "/lib/inner.php";');
$phar->addFromString('lib/inner.php', '<?php echo "inner ", bin2hex(file_get_contents(__DIR__ . "/../data.txt")), "\n";');
$phar->addFromString('data.txt', "in the phar\r\n");
$phar->setStub('<?php Phar::mapPhar("app.phar"); require "phar://app.phar/main.php"; __HALT_COMPILER();');
"""

APP_OUTPUT = (b"helper: Hello, world\n"
              b"data %d %s\n" % (len(DATA), hashlib.md5(DATA).hexdigest().encode())
              + b"written " + b"written\r\n1,2,3".hex().encode() + b"\n"
              b"phar phar://<ROOT/>/app.phar/main.php\n"
              b"inner " + b"in the phar\r\n".hex().encode() + b"\n")


def write_application(pack: Path, ini: bytes):
    put_interpreter(pack)
    (pack / "php" / "php.ini").write_bytes(ini)
    (pack / "index.php").write_text("<?php\nrequire __DIR__ . '/case_' . getenv('VOK_CASE')"
                                    " . '.php';\n", encoding="ascii")
    for name, text in CASES.items():
        (pack / f"case_{name}.php").write_text(text, encoding="ascii")
    for name, text in LIB.items():
        (pack / name).parent.mkdir(exist_ok=True)
        (pack / name).write_text(text, encoding="ascii")
    (pack / "data").mkdir()
    (pack / "data" / "table.bin").write_bytes(DATA)
    builder = pack.parent / "build_phar.php"
    builder.write_text(PHAR_BUILD, encoding="ascii")
    p = php("-n", "-d", "extension=phar", "-d", "phar.readonly=0", str(builder),
            str(pack / "app.phar"))
    assert p.returncode == 0 and p.stderr == b"", p


def pack_with_pkvok(project: Path) -> Path:
    """Runs the real pkvok in project (holding pack); returns its a.exe."""
    shutil.copyfile(BIN / "vok.exe", project / "vok.exe")
    r = run(BIN / "pkvok.exe", cwd=project)
    assert r.status == 0 and (project / "a.exe").is_file(), (r.status, r.out[-300:], r.err)
    return project / "a.exe"


@dataclass
class App:
    pack: Path  # the application folder, never run in place: runs take copies
    exe: Path   # a.exe, packed from it


@pytest.fixture(scope="session")
def app(tmp_path_factory) -> App:
    """The application with the recommended include_path, packed once."""
    project = tmp_path_factory.mktemp("real-php-app")
    write_application(project / "pack", development_ini('"<<TEMP>>"'))
    return App(project / "pack", pack_with_pkvok(project))


# ---------------------------------------------------------------- three ways to run it

@dataclass
class Ran:
    program: str
    result: Result
    root: Path  # the application root of the run
    locale: str

    def body(self) -> bytes:
        """Standard output after the banner, the root written as <ROOT\\> or
        <ROOT/>, so that the three runs compare."""
        out = self.result.out
        name = {"vok": "VOK", "devvok": "DEVVOK"}.get(self.program)
        if name:
            assert out.startswith(banner(name)), out[:200]
            out = out[len(banner(name)):]
        return self.normalized(out)

    def normalized(self, data: bytes) -> bytes:
        enc = encoding_for(self.locale)
        return (data.replace(winpath(self.root).encode(enc), b"<ROOT\\>")
                .replace(forward_root(self.root, self.locale), b"<ROOT/>"))


def ran_by(program: str, app: App, where: Path, case: str, line: bytes = b"",
           locale: str = DEFAULT_LOCALE, stdin: Path = None, exe: Path = None,
           cwd: Path = None, tmp: Path = None) -> Ran:
    """Runs case of the application with the command-line tail line: as
    a.exe (exe, else the packed one) from cwd with TMP tmp; with devvok in
    the project cwd, holding a copy of pack; or with pack's php.exe started
    straight on a copy of pack ("php")."""
    env = {"VOK_CASE": case}
    cwd = cwd or where / "user"
    cwd.mkdir(parents=True, exist_ok=True)
    if program == "vok":
        tmp = tmp or where / "tmp"
        tmp.mkdir(parents=True, exist_ok=True)
        env["TMP"] = winpath(tmp)
        r = run(exe or app.exe, cmdline=line, cwd=cwd, env=env, locale=locale, stdin=stdin)
        return Ran(program, r, tmp / "vok0", locale)
    if program == "devvok":
        shutil.copytree(app.pack, cwd / "pack")
        (cwd / "dev").mkdir()
        if tmp:
            env["TMP"] = winpath(tmp)
        r = run(exe or BIN / "devvok.exe", cmdline=line, cwd=cwd, env=env, locale=locale,
                stdin=stdin)
        return Ran(program, r, cwd / "pack", locale)
    pack = where / "direct" / "pack"
    shutil.copytree(app.pack, pack)
    config = direct_config(pack, where / "direct" / "config", locale)
    r = run(pack / "php" / "php.exe", cmdline=direct_command_line(pack, config, line, locale),
            cwd=cwd, env=env, locale=locale, stdin=stdin)
    return Ran(program, r, pack, locale)


def all_three(app: App, tmp_path: Path, case: str, line: bytes = b"",
              locale: str = DEFAULT_LOCALE, stdin: Path = None) -> dict:
    """The case run straight, as a.exe and by devvok, each in a place of its
    own below a folder with a blank and letters beyond ASCII."""
    base = tmp_path / PLACE[locale]
    return {program: ran_by(program, app, base / program, case, line, locale, stdin)
            for program in ["php", "vok", "devvok"]}


def hex_lines(body: bytes) -> list:
    assert body.endswith(b"\n") or body == b"", body[-100:]
    return [bytes.fromhex(line.decode("ascii")) for line in body.split(b"\n")[:-1]]


# ---------------------------------------------------------------- configuration and paths

# Folder names of a TMP (and of devvok's project): "${" is left out, since
# php.ini expands ${NAME} inside double-quoted values, <<TEMP>>'s too.
INI_SAFE = [name for name in TRAPS if "${" not in name] + ["a b", "it's"]
ANYWHERE = TRAPS + ["a b", "it's"]
# PHP 5 for Windows opens no file below a folder whose name holds a
# double-byte character with the second byte 0x5C (its own path code splits
# there): such names go only where PHP reads the path as a string.
DOUBLE_ROOT = ["日本語", "ポイント"]


@pytest.mark.parametrize("locale", LOCALES)
@pytest.mark.parametrize("program", PROGRAMS)
def test_extension_configuration_and_system_paths(app, tmp_path, program, locale):
    cp932 = locale == CP932_LOCALE
    root_extra = DOUBLE_ROOT if cp932 else []
    extra = DOUBLE + DOUBLE_ROOT if cp932 else []
    tmp = trap_dir(tmp_path / "t", INI_SAFE + root_extra)
    home = trap_dir(tmp_path / "e", ANYWHERE[::-1] + extra[::-1])
    if program == "vok":
        cwd = trap_dir(tmp_path / "c", ANYWHERE + extra)
        exe = home / "a.exe"
        shutil.copyfile(app.exe, exe)
    else:
        cwd = trap_dir(tmp_path / "c", INI_SAFE[::-1] + root_extra)
        exe = home / "devvok.exe"
        shutil.copyfile(BIN / "devvok.exe", exe)
    ran = ran_by(program, app, tmp_path, "report", locale=locale, exe=exe, cwd=cwd, tmp=tmp)
    assert ran.result.status == 0 and ran.result.err == b"", ran.result
    values = hex_report(ran.body())

    enc = encoding_for(locale)
    root = ran.root
    # PHP is handed the root in plain ASCII (its short form where it holds
    # other characters); PHP names its own directory by the long name.
    if program == "vok":
        handed = php_form(tmp, locale) + "\\vok0"
        config = handed + "\\php"
    else:
        handed = php_form(cwd, locale) + "\\pack"
        config = php_form(cwd, locale) + "\\dev"
    assert values.pop("openssl").startswith(b"OpenSSL "), "the extension did not load"
    assert values == {
        "VOK_WINDOWS": WINDOWS_DIR, "VOK_SYSTEM": SYSTEM_DIR,
        "VOK_TEMP": winpath(tmp).encode(enc) + b"\\",
        "VOK_CURRENT": winpath(cwd).encode(enc), "VOK_SELF": winpath(exe).encode(enc),
        "dir": winpath(root).encode(enc), "cwd": winpath(cwd).encode(enc),
        "ini": (config + "\\php.ini").encode(enc),
        "extension_dir": handed.replace("\\", "/").encode(enc) + b"/php/ext",
        "argv0": (handed + "\\index.php").encode(enc)}
    assert not list(tmp_path.rglob("PWNED")), "PHP ran code from a path"


# ---------------------------------------------------------------- $argv

# Arguments as a user gives them, on a command line quoted by the C
# runtime's rules.
ARGUMENTS = ["plain", "two words", "", 'say "hi"', "C:\\data\\", "C:\\my dir\\", 'a\\"b',
             '\\\\"', "\\\\server\\share", "&|<>^()%!", "%PATH%", "!PATH!", "a\tb", " lead",
             "trail ", '"', "*.txt", "x\\\\"]
EXTRA_ARGUMENTS = {DEFAULT_LOCALE: ["café", "ÿ\\", 'ß"'],
                   CP932_LOCALE: ["能", "表\\", '表"', "ソ表 x\\", "日本語"]}


@pytest.mark.parametrize("locale", LOCALES)
def test_argv_byte_for_byte(app, tmp_path, locale):
    enc = encoding_for(locale)
    args = [a.encode(enc) for a in ARGUMENTS + EXTRA_ARGUMENTS[locale]]
    line = crt_line(args, locale == CP932_LOCALE)
    runs = all_three(app, tmp_path, "argv", line, locale)
    for ran in runs.values():
        assert ran.result.status == 0 and ran.result.err == b"", ran.result
        assert hex_lines(ran.body()) == args, ran.program


# Command lines typed by hand, which only the C runtime's splitting reads
# right: 2n backslashes before a quote give n and the quote opens or closes
# a stretch, 2n+1 give n and a literal quote, and "" inside a stretch is a
# quote. a.exe and devvok must split them as PHP itself does.
RAW_LINES = {
    DEFAULT_LOCALE: b'a\\\\"b c" x\\\\\\"y "a""b" "C:\\dir\\\\" \\\\srv\\share\\ "open end',
    CP932_LOCALE: b'a\\\\"b c" \x95\\"a b" "\x94\\" "\x83\\\\\\"x" "open end',
}


@pytest.mark.parametrize("locale", LOCALES)
def test_hand_written_command_lines_split_as_php_splits_them(app, tmp_path, locale):
    runs = all_three(app, tmp_path, "argv", RAW_LINES[locale], locale)
    direct = hex_lines(runs["php"].body())
    assert len(direct) > 3
    for program in PROGRAMS:
        assert hex_lines(runs[program].body()) == direct, program


# ---------------------------------------------------------------- applications

@pytest.mark.parametrize("locale", LOCALES)
def test_multi_file_application_and_phar(app, tmp_path, locale):
    runs = all_three(app, tmp_path, "app", locale=locale)
    for ran in runs.values():
        assert (ran.result.status, ran.result.err) == (0, b""), ran.result
        assert ran.body() == APP_OUTPUT, ran.program
    assert list(runs["vok"].root.parent.iterdir()) == []
    # devvok's application root is pack itself: what the application writes
    # next to its scripts stays there, and the next pkvok would ship it.
    assert (runs["devvok"].root / "written.txt").read_bytes() == b"written\r\n1,2,3"


@pytest.mark.parametrize("locale", LOCALES)
def test_standard_input_through_a_windows_pipe(app, tmp_path, locale):
    # The launcher feeds the file through a Windows pipe: a Linux pipe into
    # Wine gives PHP an empty standard input, with or without vok between.
    data = (bytes(range(256)) + b"\r\n\x1a\n\r") * 1200
    source = tmp_path / "input.bin"
    source.write_bytes(data)
    want = b"%d %s %s\n" % (len(data), hashlib.md5(data).hexdigest().encode(),
                            data[:40].hex().encode())
    for ran in all_three(app, tmp_path, "stdin", locale=locale, stdin=source).values():
        assert (ran.result.status, ran.result.err, ran.body()) == (0, b"", want), ran.program


def big_body() -> bytes:
    block = bytes(range(256)) * 256
    return b"".join(b"[%03d]" % n + block for n in range(160))


@pytest.mark.parametrize("program, sink, locale", [
    ("vok", "file", DEFAULT_LOCALE), ("vok", "pipe", CP932_LOCALE),
    ("devvok", "file", CP932_LOCALE), ("devvok", "pipe", DEFAULT_LOCALE)])
def test_ten_megabytes_of_output_between_banner_and_message(app, tmp_path, program, sink,
                                                            locale):
    cwd = tmp_path / PLACE[locale]
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    env = {"VOK_CASE": "big", "TMP": winpath(tmp)}
    if program == "vok":
        exe, root = app.exe, tmp / "vok0"
        cwd.mkdir()
        name, text, path = "VOK", DIR_NOT_REMOVED, root
    else:
        exe, root = BIN / "devvok.exe", cwd / "pack"
        shutil.copytree(app.pack, root)
        (cwd / "dev").mkdir()
        name, text, path = "DEVVOK", VARS_NOT_DELETED, cwd
    command = launcher_command(exe, cwd=cwd, env=env, locale=locale)
    if sink == "file":
        with open(tmp_path / "out.bin", "wb") as out:
            p = subprocess.run(command, env=wine_env(locale), stdin=subprocess.DEVNULL,
                               stdout=out, stderr=subprocess.PIPE, timeout=300)
        out = (tmp_path / "out.bin").read_bytes()
    else:
        p = subprocess.run(command, env=wine_env(locale), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300)
        out = p.stdout
    assert (p.returncode, p.stderr) == (0, b"")
    expected = (banner(name) + big_body() +
                said(text, winpath(path), encoding_for(locale)))
    assert len(out) == len(expected) and out == expected


EXITS = {
    # argument: PHP's exit status, and what the error that php.ini-development
    # has PHP show on standard output and log to standard error names
    "0": (0, None),
    "1": (1, None),
    "255": (255, None),
    "fatal": (255, [b"no_such_function()", b" in <ROOT\\>\\case_exit.php"]),
    "exception": (255, [b"RuntimeException", b"not caught", b" in <ROOT\\>\\case_exit.php"]),
}


@pytest.mark.parametrize("locale", LOCALES)
@pytest.mark.parametrize("how", EXITS)
def test_exit_status_and_errors_are_phps(app, tmp_path, how, locale):
    status, error = EXITS[how]
    runs = all_three(app, tmp_path, "exit", how.encode(), locale)
    direct = runs["php"]
    out, err = direct.body(), direct.normalized(direct.result.err)
    assert direct.result.status == status and out.startswith(b"before\n")
    if error:
        assert b"\nFatal error: " in out and err.startswith(b"PHP Fatal error:  ")
        assert all(word in out and word in err for word in error)
    else:
        assert (out, err) == (b"before\n", b"")
    for program in PROGRAMS:
        ran = runs[program]
        assert ran.result.status == status, program
        assert (ran.body(), ran.normalized(ran.result.err)) == (out, err), program


# ---------------------------------------------------------------- include_path

# A relative include goes through include_path first, then the including
# script's folder, and last PHP tries the current directory: the user's, who
# started a.exe in, say, Downloads. That folder holds a lib\util.php of its
# own, and a lib\user_only.php that the application lacks.
INCLUDE_ORDERS = {
    # php.ini line: who provides lib\util.php, who lib\user_only.php
    None: ("user's", "user's"),  # PHP's default, ".;C:\php\pear"
    '"<<TEMP>>"': ("application's", "user's"),
    '".;<<TEMP>>"': ("user's", "user's"),
    '"<<TEMP>>;."': ("application's", "user's"),
}
INCLUDING = ("<?php\nrequire_once 'lib/util.php';\n"
             "if (!@include 'lib/user_only.php') echo \"user_only: none\\n\";\n")


def util(whose: str) -> str:
    return f"<?php echo \"util: {whose}\\n\";\n"


@pytest.mark.parametrize("program", PROGRAMS)
@pytest.mark.parametrize("include_path", INCLUDE_ORDERS, ids=lambda v: v or "default")
def test_which_lib_util_php_a_relative_include_loads(tmp_path, program, include_path):
    project = tmp_path / "project"
    pack = project / "pack"
    put_interpreter(pack)
    ini = development_ini(include_path)
    if include_path is None:
        assert b"\ninclude_path" not in ini
    (pack / "php" / "php.ini").write_bytes(ini)
    (pack / "index.php").write_text(INCLUDING, encoding="ascii")
    (pack / "lib").mkdir()
    (pack / "lib" / "util.php").write_text(util("application's"), encoding="ascii")
    # devvok runs in the project folder: that is its user's directory.
    user = project if program == "devvok" else tmp_path / "Downloads"
    (user / "lib").mkdir(parents=True)
    (user / "lib" / "util.php").write_text(util("user's"), encoding="ascii")
    (user / "lib" / "user_only.php").write_text("<?php echo \"user_only: user's\\n\";\n",
                                                encoding="ascii")
    if program == "vok":
        exe, tmp = pack_with_pkvok(project), tmp_path / "tmp"
        tmp.mkdir()
        r = run(exe, cwd=user, env={"TMP": winpath(tmp)})
    else:
        (project / "dev").mkdir()
        r = run(BIN / "devvok.exe", cwd=project)
    name = "VOK" if program == "vok" else "DEVVOK"
    util_from, user_only_from = INCLUDE_ORDERS[include_path]
    assert (r.status, r.err) == (0, b"")
    assert r.out == banner(name) + b"util: %s\nuser_only: %s\n" % (util_from.encode(),
                                                                  user_only_from.encode())


def test_the_example_application_runs_on_real_php(tmp_path):
    project = tmp_path / "project"
    shutil.copytree(ROOT / "example" / "pack", project / "pack")
    put_interpreter(project / "pack")
    exe, tmp, user = pack_with_pkvok(project), tmp_path / "tmp", tmp_path / "user"
    tmp.mkdir()
    user.mkdir()
    r = run(exe, ["hello world", 'say "hi"'], cwd=user, env={"TMP": winpath(tmp)})
    root = winpath(tmp / "vok0")
    assert (r.status, r.err) == (0, b"")
    assert r.out == banner("VOK") + (
        "Hello from a packed PHP application\n"
        "argument 1: [hello world]\n"
        'argument 2: [say "hi"]\n'
        f"running from:   {root}\n"
        f"started in:     {winpath(user)}\n"
        f"executable:     {winpath(exe)}\n"
        f"temporary dir:  {winpath(tmp)}\\\n"
        f"include path:   {root.replace(chr(92), '/')}\n").encode("ascii")
