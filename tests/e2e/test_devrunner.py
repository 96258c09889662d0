"""devvok end to end under Wine: what it prints, the files it leaves in the
project directory, what the stand-in interpreter received, and its exit
status."""
import os
import shutil
import stat
from pathlib import Path

import pytest

from messages import text
from oracles import said
from scene import Scene
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, SYSTEM_VARS_CONVERSION, WINEPREFIX, banner,
                      forward_slashes, hold_open, make_app, message, php_form, run, tree_snapshot,
                      winpath)

DEVVOK = BIN / "devvok.exe"

VARS_NOT_WRITTEN = text("DEV_VARS_NOT_WRITTEN", None, "pack", braces=True)
VARS_NOT_DELETED = text("DEV_VARS_NOT_DELETED", None, "pack", braces=True)
CONFIG_NOT_READ = text("CONFIG_NOT_READ")
INTERPRETER_NOT_STARTED = text("INTERPRETER_NOT_STARTED")

# What Wine reports for the Windows and system directories.
WINDOWS_DIR = b"C:\\windows"
SYSTEM_DIR = b"C:\\windows\\system32"


def php_string(value: bytes) -> bytes:
    """value inside a PHP double-quoted string as "__system.php" writes it."""
    out = bytearray()
    for b in value:
        if b in b'\\$"':
            out += b"\\"
        out.append(b)
    return bytes(out)


class Project(Scene):
    """A scene whose current directory is the project name: pack (the
    stand-in application) and dev; TMP as Wine has it; the stand-in's record
    and snapshot in scratch."""

    def __init__(self, base: Path, name="proj", locale: str = DEFAULT_LOCALE):
        super().__init__(base, locale, tmp=None, cwd=name, out="scratch")
        self.pack = self.cwd / "pack"
        self.dev = self.cwd / "dev"
        self.vars_file = self.pack / "__system.php"

    def win(self, below: str = "") -> bytes:
        """The Windows name of the project directory, or of a path below it."""
        return (winpath(self.cwd) + below).encode(self.enc)

    def slash_root(self) -> bytes:
        return forward_slashes(self.win(), self.cp932) + b"/pack"

    def script(self, text: str):
        (self.pack / "index.php").write_text("<?php\n" + text, encoding="ascii")

    def devvok(self, args=None, cmdline: bytes = None, env: dict = None,
               console: bool = False):
        return self.run(DEVVOK, args=args, cmdline=cmdline, env=self.env(env), console=console)


INI = (b"; a comment line\r\n"
       b"\r\n"
       b"extension_dir=\"<<TEMP>>/php/ext\"\r\n"
       b"  ;not a comment: it begins with blanks\r\n"
       b"include_path=<<TEMP>>;<<TEMP>>/lib\n"
       b"x=<<temp>>\r\n"
       b"last=<<TEMP>>")


def rewritten(root: bytes) -> bytes:
    """INI as dev\\php.ini holds it for the forward-slash root."""
    return (b"extension_dir=\"" + root + b"/php/ext\"\r\n"
            b"  ;not a comment: it begins with blanks\r\n"
            b"include_path=" + root + b";" + root + b"/lib\r\n"
            b"x=<<temp>>\r\n"
            b"last=" + root)


def make_project(base: Path, name: str = "proj", locale: str = DEFAULT_LOCALE,
                 script: str = "echo application output\n") -> Project:
    project = Project(base, name, locale)
    make_app(project.pack, script=script, ini=INI)
    project.dev.mkdir()
    return project


@pytest.fixture
def project(tmp_path) -> Project:
    return make_project(tmp_path)


# ---------------------------------------------------------------- success

def test_success_runs_in_place_and_leaves_pack_as_it_was(project):
    (project.dev / "php.ini").write_bytes(b"an older run configuration, longer than the new one\r\n" * 20)
    before = tree_snapshot(project.pack)

    result = project.devvok()

    # The banner is out before the application speaks; no message after it.
    assert result.out == banner("DEVVOK") + b"application output\n"
    assert result.status == 0
    # pack holds exactly what it held: php.ini unchanged, no php.def, no __system.php.
    assert tree_snapshot(project.pack) == before
    assert tree_snapshot(project.dev) == {"php.ini": rewritten(project.slash_root())}

    record = project.read_record()
    assert record.args == [project.win("\\pack\\php\\php.exe"), b"-c" + project.win("\\dev"),
                           project.win("\\pack\\index.php")]
    assert record.cwd == project.win()
    assert record.config == project.win("\\dev")
    assert record.ini == rewritten(project.slash_root())


def test_read_only_source_configuration_still_runs_and_stays_replaceable(project):
    # Wine shows a file without write bits as read-only and CopyFileA carries
    # that over. Run as root, Wine would still open such a copy for writing,
    # where Windows refuses: so the copy's attribute is what shows the fault.
    source = project.pack / "php" / "php.ini"
    source.chmod(0o444)

    for _ in range(2):  # the second run replaces the first one's copy
        result = project.devvok()
        assert result.out == banner("DEVVOK") + b"application output\n"
        assert result.status == 0
        assert (project.dev / "php.ini").read_bytes() == rewritten(project.slash_root())
        assert (project.dev / "php.ini").stat().st_mode & stat.S_IWUSR
    assert source.read_bytes() == INI
    assert not source.stat().st_mode & stat.S_IWUSR


@pytest.mark.parametrize("old_file", [None, b"<?php $VOK_SELF = 'from an earlier run'; ?>\r\n" * 50],
                         ids=["fresh", "old file replaced"])
def test_system_vars_file_exists_only_while_the_application_runs(tmp_path, old_file):
    # A blank and a dollar in the project directory: both reach PHP unharmed.
    project = make_project(tmp_path, name="my $proj")
    if old_file:
        project.vars_file.write_bytes(old_file)
    temp = tmp_path / "temp"
    temp.mkdir()

    result = project.devvok(env={"TMP": winpath(temp)})

    assert result.status == 0
    assert result.out == banner("DEVVOK") + b"application output\n"
    seen = (project.snapshot / "__system.php").read_bytes()
    assert seen == (b"<?php\r\n"
                    b"\t$VOK_WINDOWS = \"" + php_string(WINDOWS_DIR) + b"\";\r\n"
                    b"\t$VOK_SYSTEM = \"" + php_string(SYSTEM_DIR) + b"\";\r\n"
                    b"\t$VOK_TEMP = \"" + php_string(winpath(temp).encode() + b"\\") + b"\";\r\n"
                    b"\t$VOK_CURRENT = \"" + php_string(project.win()) + b"\";\r\n"
                    b"\t$VOK_SELF = \"" + php_string(winpath(DEVVOK).encode()) + b"\";\r\n"
                    + SYSTEM_VARS_CONVERSION + b"?>\r\n")
    assert b'my \\$proj";' in seen
    assert not project.vars_file.exists()


# ---------------------------------------------------------------- failures before the run

def removed(folder: str):
    def setup(project):
        shutil.rmtree(project.cwd / folder)
    return setup


def replaced_by_a_file(folder: str):
    def setup(project):
        shutil.rmtree(project.cwd / folder)
        (project.cwd / folder).write_bytes(b"not a folder")
    return setup


no_pack = removed("pack")
no_dev = removed("dev")


def old_vars_file_held_open(project):
    # Wine lets root write a read-only file; a file held open without sharing
    # refuses the open as Windows would for a read-only one.
    project.vars_file.write_bytes(b"<?php /* from an earlier run */ ?>\r\n")
    hold_open(project.vars_file, ms=30000)


def vars_file_is_a_folder(project):
    project.vars_file.mkdir()
    (project.vars_file / "inside").write_bytes(b"kept")


def no_source_configuration(project):
    (project.pack / "php" / "php.ini").unlink()


def earlier_run_configuration(project):
    (project.dev / "php.ini").write_bytes(b"from an earlier run\r\n")


@pytest.mark.parametrize("setups, status", [
    # __system.php cannot be written: nothing else is done, nothing deleted,
    # so an earlier __system.php stays as it was.
    ([earlier_run_configuration, no_pack], 1),
    ([earlier_run_configuration, replaced_by_a_file("pack")], 1),
    ([earlier_run_configuration, old_vars_file_held_open], 1),
    ([earlier_run_configuration, vars_file_is_a_folder], 1),
    # dev\php.ini cannot be made: __system.php is written and deleted again.
    ([no_dev], 3),
    ([replaced_by_a_file("dev")], 3),
    ([no_source_configuration], 3),
], ids=["no pack", "pack is a file", "old file held open", "vars file is a folder",
        "no dev", "dev is a file", "no php.ini in pack"])
def test_failure_before_the_run_leaves_the_project_as_it_was(project, setups, status):
    for setup in setups:
        setup(project)
    before = tree_snapshot(project.cwd)

    result = project.devvok()

    expected = (said(VARS_NOT_WRITTEN, project.win()) if status == 1
                else message(CONFIG_NOT_READ))
    assert result.out == banner("DEVVOK") + expected
    assert result.status == status
    assert tree_snapshot(project.cwd) == before
    assert not project.ran()


def no_interpreter(project):
    (project.pack / "php" / "php.exe").unlink()


def test_interpreter_missing_is_reported(project):
    no_interpreter(project)

    result = project.devvok()

    assert result.out == banner("DEVVOK") + message(INTERPRETER_NOT_STARTED)
    assert result.status == 6
    assert not project.vars_file.exists()
    # The configuration was ready before the start was tried.
    assert (project.dev / "php.ini").read_bytes() == rewritten(project.slash_root())


# ---------------------------------------------------------------- __system.php that cannot be deleted

def test_system_vars_held_open_by_the_application_is_reported_after_its_output(project):
    project.script("echo application output\nhold __system.php 5000\nexit 7\n")

    result = project.devvok()

    assert result.out == (banner("DEVVOK") + b"application output\n" +
                          said(VARS_NOT_DELETED, project.win()))
    assert result.status == 7  # the application's, though message 2 follows
    assert project.vars_file.read_bytes() == (project.snapshot / "__system.php").read_bytes()
    assert (project.dev / "php.ini").read_bytes() == rewritten(project.slash_root())


@pytest.mark.parametrize("setup", [no_dev, no_source_configuration, no_interpreter])
def test_deletion_failure_replaces_the_earlier_failure(project, setup):
    # Held by another program that lets devvok write the file but not delete it.
    setup(project)
    project.vars_file.write_bytes(b"from an earlier run\r\n")
    hold_open(project.vars_file, ms=30000, shared=True)

    result = project.devvok()

    assert result.out == banner("DEVVOK") + said(VARS_NOT_DELETED, project.win())
    assert result.status == 2
    assert project.vars_file.read_bytes().startswith(b"<?php\r\n\t$VOK_WINDOWS = ")
    assert not project.ran()


# ---------------------------------------------------------------- arguments and exit statuses

@pytest.mark.parametrize("args", [
    [],
    ["plain", "with blank", "tab\there", "", "  ", "last"],
    ['say "hi"', '"', '""', 'a\\"b', '\\"'],
    ["back\\slash", "trailing\\", "two trailing\\\\", "\\\\server\\share\\", "C:\\"],
    ["&", "|", "<", ">", "^", "(", ")", "a & b | c", "x^&y", "(echo hi)", "> out.txt"],
    ["%PATH%", "!PATH!", "%", "!", "100%", "%%", "^%PATH^%"],
], ids=["none", "blanks and empty", "quotes", "backslashes", "shell syntax", "expansions"])
def test_arguments_reach_the_application_unchanged(project, args):
    result = project.devvok(args=args)

    assert result.status == 0
    record = project.read_record()
    assert record.args[3:] == [a.encode() for a in args]
    assert len(record.args) == 3 + len(args)


def test_ctrl_c_is_the_applications_and_the_system_vars_file_still_goes(project):
    """Ctrl+C reaches every process of the console; devvok outlives it and
    deletes "__system.php", which the next a.exe would carry otherwise."""
    project.script("ctrlc\nexit 7\n")

    result = project.devvok(console=True)

    if result.status == 250 and b"cannot make a console" in result.err:
        pytest.skip("Wine gives the launcher no console here")
    assert (result.status, result.out, result.err) == \
        (7, banner("DEVVOK") + b"ctrl-c received\n", b"")
    assert not project.vars_file.exists()


@pytest.mark.parametrize("status", [0, 1, 42, 255])
def test_exit_status_is_the_applications(project, status):
    project.script(f"exit {status}\n")

    result = project.devvok()

    assert result.out == banner("DEVVOK")
    assert result.status == status
    assert not project.vars_file.exists()


# ---------------------------------------------------------------- where the project lies

@pytest.fixture
def drive_root(tmp_path):
    """A Wine drive whose root is a fresh directory: R:\\."""
    root = tmp_path / "drive"
    root.mkdir()
    link = WINEPREFIX / "dosdevices" / "r:"
    assert not os.path.lexists(link), "drive R: is taken"
    link.symlink_to(root)
    yield root
    link.unlink()


def test_project_at_a_drive_root_uses_the_paths_as_formed(tmp_path, drive_root):
    project = Project(tmp_path, drive_root)
    make_app(project.pack, script="echo at the root\n", ini=INI)
    project.dev.mkdir()

    result = run(DEVVOK, cwd="R:\\", env={"VOK_STANDIN_RECORD": winpath(project.record),
                                         "VOK_STANDIN_SNAPSHOT": winpath(project.snapshot)})

    assert result.out == banner("DEVVOK") + b"at the root\n"
    assert result.status == 0
    assert (project.dev / "php.ini").read_bytes() == rewritten(b"R://pack")
    record = project.read_record()
    assert record.args == [b"R:\\\\pack\\php\\php.exe", b"-cR:\\\\dev", b"R:\\\\pack\\index.php"]
    assert b"\t$VOK_CURRENT = \"R:\\\\\";\r\n" in (project.snapshot / "__system.php").read_bytes()
    assert not project.vars_file.exists()


# 0x95 0x5C is a double-byte character whose second byte is the backslash byte.
CP932_NAME = "表"


def test_cp932_project_directory_keeps_its_characters_whole(tmp_path):
    project = make_project(tmp_path, name=CP932_NAME, locale=CP932_LOCALE)
    args = [CP932_NAME, CP932_NAME + " " + CP932_NAME, "予\\", 'ソ"']

    result = project.devvok(args=args)

    assert result.out == banner("DEVVOK") + b"application output\n"
    assert result.status == 0
    win = project.win()
    assert win.endswith(b"\\\x95\x5c")
    # PHP is handed the project's short form, plain ASCII: no second byte
    # 0x5C for PHP 5 to split at, the same bytes in UTF-8.
    short = php_form(project.cwd, CP932_LOCALE).encode("ascii")
    assert (project.dev / "php.ini").read_bytes() == rewritten(short.replace(b"\\", b"/") + b"/pack")
    record = project.read_record()
    assert record.cwd == win
    assert record.args[:3] == [short + b"\\pack\\php\\php.exe", b"-c" + short + b"\\dev",
                               short + b"\\pack\\index.php"]
    assert record.args[3:] == [a.encode("cp932") for a in args]
    # Escaped byte by byte too: PHP reads the doubled byte back as one.
    assert (b"\t$VOK_CURRENT = \"" + win.replace(b"\\", b"\\\\") + b"\";\r\n"
            in (project.snapshot / "__system.php").read_bytes())


def test_cp932_project_directory_in_a_message(tmp_path):
    project = make_project(tmp_path, name=CP932_NAME, locale=CP932_LOCALE)
    no_pack(project)

    result = project.devvok()

    assert result.out == banner("DEVVOK") + said(VARS_NOT_WRITTEN, project.win())
    assert b"\\\x95\x5c\\pack\\__system.php" in result.out
    assert result.status == 1
