"""The cached mode of an a.exe packed with pkvok --cache: the entry below
%LOCALAPPDATA%\\vok made by the first run and reused by the next, checked
against its stamp, made once by many first runs at once, never taken from
a planted place, never published from a damaged a.exe, replaced by a new
version, and not used when turned off or elevated.

Wine gives every process an administrator's elevated token, which never
uses the cache; the runs that are to use it start with the linked limited
token (the launcher's "limited"), as Windows starts a standard user's
programs. Each test has a LOCALAPPDATA and a TMP of its own."""
import os
import re
import shutil
import time
from pathlib import Path

import pytest

from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, STUB_SIZE,
                      banner, encoding_for,
                      forward_slashes, make_app, message, php_form, read_record, run, start,
                      winpath)
from conftest_settings import read_settings
from data_vars import CONVERSION_WITH_DATA, DATA_READ
from messages import text
from oracles import hex_report, left_in
from scene import Scene, finish_all

LOCALES = [pytest.param(DEFAULT_LOCALE, id="cp1252"), pytest.param(CP932_LOCALE, id="cp932")]
# A LOCALAPPDATA with a blank and letters beyond ASCII in each code page.
HOME = {DEFAULT_LOCALE: "Données locales", CP932_LOCALE: "ローカル データ"}
NOT_UNPACKED = text("STUB_NOT_UNPACKED", braces=True)

# Prints a greeting and the run's own values, which reach a shared tree
# through the environment.
SCRIPT = "echo hello\ngetenv VOK_CURRENT\ngetenv VOK_SELF\n"
READER = (b"<?php\r\n" + b"".join(
    b'\t$%s = isset($_SERVER["%s"]) ? $_SERVER["%s"] : getenv("%s");\r\n' % (n, n, n, n) for n in (
    b"VOK_WINDOWS", b"VOK_SYSTEM", b"VOK_TEMP", b"VOK_CURRENT", b"VOK_SELF")) +
    DATA_READ + CONVERSION_WITH_DATA + b"?>\r\n")


def pack(project: Path, script: str) -> Path:
    """a.exe packed with --cache in project from an application running
    script; --name with project's folder name and --company give its
    identity."""
    project.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(BIN / "vok.exe", project / "vok.exe")
    make_app(project / "pack", script)
    r = run(BIN / "pkvok.exe", args=["--cache", "--name", project.name, "--company", "vok tests"],
            cwd=project)
    assert r.status == 0, r
    return project / "a.exe"


@pytest.fixture(scope="session")
def hello(tmp_path_factory) -> Path:
    return pack(tmp_path_factory.mktemp("hello"), SCRIPT)


def key_of(exe: Path) -> str:
    return read_settings(exe.read_bytes()).payload_sha256[:8].hex()


class Place(Scene):
    """A user's LOCALAPPDATA (home), current directory and TMP; root is the
    cache's root in home, as these tests name it."""

    def __init__(self, base: Path, locale: str = DEFAULT_LOCALE):
        super().__init__(base, locale, snapshots=())
        self.home = base / HOME[locale]
        self.home.mkdir(parents=True, exist_ok=True)

    @property
    def root(self) -> Path:
        return self.home / "vok"

    @root.setter
    def root(self, base: Path):
        self.base = base

    def env(self, extra: dict = None) -> dict:
        return super().env({"LOCALAPPDATA": winpath(self.home), **(extra or {})})

    def run(self, exe: Path, env: dict = None, limited: bool = True, cwd: Path = None):
        return super().run(exe, args=["x"], cwd=cwd, env=self.env(env), limited=limited)

    def start(self, exe: Path, cwd: Path):
        return super().start(exe, args=["x"], cwd=cwd, env=self.env(), limited=True)

    def ran_from(self) -> str:
        """The application root of the last run as PHP was handed it, from
        the stand-in's record."""
        interpreter = read_record(self.record).args[0].decode(encoding_for(self.locale))
        return interpreter.rsplit("\\", 2)[0]

    def run_form(self, app: Path) -> str:
        """An entry's app folder as PHP is handed it: the root's ASCII form
        and the entry's own ASCII names."""
        return php_form(self.root, self.locale) + "\\" + app.parent.name + "\\app"

    def ran_cached(self, app: Path) -> bool:
        return self.ran_from() == self.run_form(app)

    def ran_fresh(self) -> bool:
        return self.ran_from() == php_form(self.tmp / "vok0", self.locale)

    def listing(self) -> set:
        return {p.name for p in self.root.iterdir()} if self.root.exists() else set()


def greeted(place: Place, exe: Path, cwd: Path = None, fresh: bool = False) -> bytes:
    """The output of a run of SCRIPT; a fresh run writes its values into its
    own __system.php and sets no variables."""
    enc = encoding_for(place.locale)
    if fresh:
        return banner("VOK") + b"hello\nVOK_CURRENT -\nVOK_SELF -\n"
    return (banner("VOK") + b"hello\n" +
            b"VOK_CURRENT " + winpath(cwd or place.cwd).encode(enc).hex().encode() + b"\n" +
            b"VOK_SELF " + winpath(exe).encode(enc).hex().encode() + b"\n")


said = greeted  # the name under which other files import it


def inodes(folder: Path) -> dict:
    return {p.relative_to(folder).as_posix(): p.stat().st_ino for p in folder.rglob("*")}


@pytest.mark.parametrize("locale", LOCALES)
def test_first_run_makes_the_entry_and_the_second_reuses_it(hello, tmp_path, locale):
    place = Place(tmp_path, locale)
    key = key_of(hello)
    first = place.run(hello)
    assert (first.status, first.out, first.err) == (0, greeted(place, hello), b"")
    app = place.root / key / "app"
    assert place.ran_cached(app)
    assert place.listing() == {key, key + ".lock"}
    assert left_in(place.root / key) == ["app", "stamp"]
    # Read-only, configured once for this place, and nothing of one run in it.
    files = [p for p in app.rglob("*") if p.is_file()]
    assert files and all(p.stat().st_mode & 0o222 == 0 for p in files)
    enc = encoding_for(locale)
    slash = forward_slashes(place.run_form(app).encode(enc), locale == CP932_LOCALE)
    assert (app / "php" / "php.ini").read_bytes() == b"extension_dir=" + slash + b"/php/ext\r\n"
    assert (app / "php" / "php.def").read_bytes() == b"extension_dir=<<TEMP>>/php/ext\n"
    assert (app / "__system.php").read_bytes() == READER
    before = inodes(place.root)

    other_cwd = tmp_path / "elsewhere"
    other_cwd.mkdir()
    second = place.run(hello, cwd=other_cwd)
    assert (second.status, second.out) == (0, greeted(place, hello, other_cwd))
    assert place.ran_cached(app)
    assert inodes(place.root) == before, "the entry was made again"
    assert left_in(place.tmp) == []


def test_first_runs_at_once_make_one_entry_and_each_sees_its_own_values(hello, tmp_path):
    place = Place(tmp_path)
    cwds = [tmp_path / f"user{i}" for i in range(32)]
    for cwd in cwds:
        cwd.mkdir()
    results = finish_all([place.start(hello, cwd) for cwd in cwds])
    for cwd, r in zip(cwds, results):
        assert (r.status, r.out, r.err) == (0, greeted(place, hello, cwd), b"")
    key = key_of(hello)
    assert place.listing() == {key, key + ".lock"}, "a copy was left, or two entries made"
    assert left_in(place.tmp) == [], "a run fell back to a fresh directory"


def edit(app: Path):
    (app / "index.php").chmod(0o644)
    (app / "index.php").write_text("<?php\necho changed\n", encoding="ascii")


def edit_keeping_size_and_time(app: Path):
    """The same file, its bytes changed in place: its size, time and file
    ID stay, so only a check of contents could see it (the stamp does not
    read contents); used where the entry must not be run at all."""
    script = app / "index.php"
    st = script.stat()
    script.chmod(0o644)
    data = script.read_bytes()
    with open(script, "r+b") as f:
        f.write(data.replace(b"echo hello", b"echo PWNED"))
    script.chmod(0o444)
    os.utime(script, ns=(st.st_atime_ns, st.st_mtime_ns))


CHANGES = {
    "edited": edit,
    "deleted": lambda app: (app / "index.php").unlink(),
    "added": lambda app: (app / "extra.php").write_text("<?php\n", encoding="ascii"),
    "folder_added": lambda app: (app / "php" / "ext").mkdir(),
    "time_changed": lambda app: os.utime(app / "php" / "php.exe", (1e9, 1e9)),
    "replaced_by_a_copy": lambda app: shutil.copyfile(app / "index.php", app / "copy") or
    (app / "index.php").unlink() or (app / "copy").rename(app / "index.php"),
    "stamp_deleted": lambda app: (app.parent / "stamp").unlink(),
}


@pytest.mark.parametrize("change", CHANGES)
def test_an_entry_changed_by_hand_is_replaced(hello, tmp_path, change):
    place = Place(tmp_path)
    assert place.run(hello).status == 0
    app = place.root / key_of(hello) / "app"
    CHANGES[change](app)
    r = place.run(hello)
    assert (r.status, r.out) == (0, greeted(place, hello))
    assert place.ran_cached(app)
    assert not (app / "extra.php").exists() and not (app / "php" / "ext").exists()
    assert (app / "index.php").read_text(encoding="ascii") == "<?php\n" + SCRIPT
    assert place.listing() == {key_of(hello), key_of(hello) + ".lock"}


def plant_root_link(place: Place, planted: Path):
    """vok as a Unix symbolic link to a valid entry that runs other code
    (Wine cannot make junctions; it lists the link as a reparse point)."""
    planted.parent.mkdir(parents=True, exist_ok=True)
    place.root.rename(planted)
    place.root.symlink_to(planted)


def plant_entry_link(place: Place, key: str, planted: Path):
    planted.parent.mkdir(parents=True, exist_ok=True)
    (place.root / key).rename(planted)
    (place.root / key).symlink_to(planted)


@pytest.mark.parametrize("where", ["root", "entry"])
def test_a_linked_root_or_entry_is_never_used(hello, tmp_path, where):
    place = Place(tmp_path)
    key = key_of(hello)
    assert place.run(hello).status == 0
    outside = tmp_path / "outside" / "planted"
    if where == "root":
        plant_root_link(place, outside)
        edit_keeping_size_and_time(outside / key / "app")
    else:
        plant_entry_link(place, key, outside)
        edit_keeping_size_and_time(outside / "app")
    planted = sorted(p.relative_to(outside).as_posix() for p in outside.rglob("*"))
    r = place.run(hello)
    assert (r.status, r.out) == (0, greeted(place, hello, fresh=True)), "ran what was planted"
    assert place.ran_fresh(), "not run from a fresh directory"
    assert sorted(p.relative_to(outside).as_posix() for p in outside.rglob("*")) == planted
    assert place.root.is_symlink() if where == "root" else (place.root / key).is_symlink()


def damage(exe: Path, how: str) -> Path:
    data = bytearray(exe.read_bytes())
    if how == "truncated":
        del data[-100:]
    elif how == "cut_to_the_stub":
        del data[STUB_SIZE + 7:]
    else:
        at = data.index(b"echo hello", STUB_SIZE)
        data[at + 5] ^= 0x01  # "echo iello": a payload that still parses
    damaged = exe.parent / f"damaged-{how}.exe"
    damaged.write_bytes(bytes(data))
    return damaged


@pytest.mark.parametrize("how", ["truncated", "cut_to_the_stub", "flipped_byte"])
def test_a_damaged_exe_never_publishes_an_entry_and_says_so(hello, tmp_path, how):
    place = Place(tmp_path)
    exe = damage(hello, how)
    r = place.run(exe)
    shown = re.escape(winpath(place.root / key_of(hello))) + r"\.\d+\.part"
    text = message(NOT_UNPACKED.format("\0")).split(b"\0")
    assert r.status == 3 and r.out.startswith(banner("VOK") + text[0]), r.out
    assert re.fullmatch(shown.encode(encoding_for(place.locale)), r.out[len(banner("VOK") + text[0]):-len(text[1])])
    assert not place.record.exists(), "PHP ran"
    assert place.listing() <= {key_of(hello) + ".lock"}
    # The good a.exe still makes its entry.
    assert place.run(hello).status == 0 and place.ran_cached(place.root / key_of(hello) / "app")


def test_a_damaged_exe_run_without_its_cache_is_checked_too(hello, tmp_path):
    place = Place(tmp_path)
    r = place.run(damage(hello, "flipped_byte"), env={"VOK_CACHE": "off"})
    assert (r.status, r.out) == (3, banner("VOK") + message(NOT_UNPACKED.format(
        winpath(place.tmp / "vok0"))))
    assert not place.record.exists(), "PHP ran"


def test_a_new_version_keeps_the_last_one_others_stay_until_unused(tmp_path):
    place = Place(tmp_path / "user")
    project = tmp_path / "project"
    old = pack(project, SCRIPT)
    shutil.copyfile(old, tmp_path / "old.exe")
    old = tmp_path / "old.exe"
    other = pack(tmp_path / "other", SCRIPT + "echo other\n")
    unused = pack(tmp_path / "unused", SCRIPT + "echo unused\n")
    for exe in (old, other, unused):
        assert place.run(exe).status == 0
    month_ago = time.time() - 31 * 24 * 3600
    os.utime(place.root / (key_of(unused) + ".lock"), (month_ago, month_ago))

    (project / "pack" / "index.php").write_text("<?php\n" + SCRIPT + "echo two\n",
                                                encoding="ascii")
    new = project / "a.exe"
    assert run(BIN / "pkvok.exe", args=["--cache", "--name", "project", "--company", "vok tests"],
               cwd=project).status == 0
    assert key_of(new) != key_of(old)
    r = place.run(new)
    assert r.status == 0 and r.out.endswith(b"two\n")
    # The version before stays (an older a.exe may still be started); the
    # one before that goes.
    assert place.listing() == {key_of(new), key_of(new) + ".lock", key_of(old), key_of(old) + ".lock",
                               key_of(other), key_of(other) + ".lock"}
    shutil.copyfile(new, tmp_path / "second.exe")
    (project / "pack" / "index.php").write_text("<?php\n" + SCRIPT + "echo three\n",
                                                encoding="ascii")
    assert run(BIN / "pkvok.exe", args=["--cache", "--name", "project", "--company", "vok tests"],
               cwd=project).status == 0
    third = place.run(new)
    assert third.status == 0 and third.out.endswith(b"three\n")
    assert place.listing() == {key_of(new), key_of(new) + ".lock",
                               key_of(tmp_path / "second.exe"), key_of(tmp_path / "second.exe") + ".lock",
                               key_of(other), key_of(other) + ".lock"}


def test_a_copy_a_killed_first_run_left_goes_after_the_next_run(hello, tmp_path):
    place = Place(tmp_path)
    assert place.run(hello).status == 0
    left = place.root / (key_of(hello) + ".4000000.part")
    (left / "app").mkdir(parents=True)
    (left / "app" / "index.php").write_text("<?php\n", encoding="ascii")
    (left / "app" / "index.php").chmod(0o444)
    assert place.run(hello).status == 0
    assert place.listing() == {key_of(hello), key_of(hello) + ".lock"}


def test_vok_cache_off_and_an_elevated_token_unpack_afresh(hello, tmp_path):
    place = Place(tmp_path)
    for env, limited in (({"VOK_CACHE": "off"}, True), ({"VOK_CACHE": "OFF"}, True), ({}, False)):
        r = place.run(hello, env=env, limited=limited)
        assert (r.status, r.out) == (0, greeted(place, hello, fresh=True))
        assert place.ran_fresh()
        assert not place.root.exists()
        assert left_in(place.tmp) == []


@pytest.fixture(scope="session")
def writer(tmp_path_factory) -> Path:
    return pack(tmp_path_factory.mktemp("writer"),
                "echo start\nwrite index.php changed\necho not reached\n")


def test_an_application_writing_beside_its_scripts_gets_an_error_not_a_changed_next_run(
        writer, tmp_path):
    place = Place(tmp_path)
    first = place.run(writer)
    app = place.root / key_of(writer) / "app"
    if os.geteuid() != 0:
        # The stand-in stops at the write that fails, as PHP reports
        # "failed to open stream: Permission denied".
        assert first.status == 96 and first.out == banner("VOK") + b"start\n"
        assert re.fullmatch(rb"standin: write .*\\index\.php failed \(error 5\)\r?\n",
                            first.err)
    else:
        # Wine keeps read-only as the Unix mode, which does not stop root.
        assert first.status == 0 and first.out.endswith(b"not reached\n")
    made = inodes(place.root)
    second = place.run(writer)
    # The script as packed ran again: the write did not carry over.
    assert (second.status, second.out, second.err) == (first.status, first.out, first.err)
    if os.geteuid() != 0:
        assert (app / "index.php").read_text(encoding="ascii").endswith("echo not reached\n")
        assert inodes(place.root) == made


# ---------------------------------------------------------------- a real PHP

@pytest.fixture(scope="session")
def real_app(tmp_path_factory) -> Path:
    """The real-PHP tests' application, packed with --cache."""
    # Skips, as that module does, where there is no PHP for Windows.
    from test_real_php import development_ini, write_application
    project = tmp_path_factory.mktemp("real-cache")
    write_application(project / "pack", development_ini('"<<TEMP>>"'))
    shutil.copyfile(BIN / "vok.exe", project / "vok.exe")
    r = run(BIN / "pkvok.exe", args=["--cache"], cwd=project, timeout=300)
    assert r.status == 0, r
    return project / "a.exe"


def report(place: Place, exe: Path, limited: bool) -> dict:
    r = run(exe, cwd=place.cwd, env=place.env({"VOK_CASE": "report"}), locale=place.locale,
            limited=limited, timeout=300)
    assert r.status == 0 and r.err == b"" and r.out.startswith(banner("VOK")), r
    return hex_report(r.out[len(banner("VOK")):])


@pytest.mark.parametrize("locale", LOCALES)
def test_real_php_gets_the_same_values_from_the_cache(real_app, tmp_path, locale):
    place = Place(tmp_path, locale)
    exe = place.cwd / HOME[locale] / "a.exe"
    exe.parent.mkdir()
    shutil.copyfile(real_app, exe)
    fresh = report(place, exe, limited=False)
    first, second = report(place, exe, limited=True), report(place, exe, limited=True)
    assert first == second
    app = place.root / key_of(exe) / "app"
    enc = encoding_for(locale)
    run_app = place.run_form(app)
    # __DIR__ is the long form: PHP resolves the script's path.
    where = {"dir": winpath(app).encode(enc), "argv0": (run_app + "\\index.php").encode(enc),
             "ini": (run_app + "\\php\\php.ini").encode(enc),
             "extension_dir": forward_slashes(run_app.encode(enc), locale == CP932_LOCALE)
             + b"/php/ext"}
    assert {name: first.pop(name) for name in where} == where
    for name in where:
        fresh.pop(name)
    assert first == fresh and first["openssl"].startswith(b"OpenSSL ")
    assert first["VOK_SELF"] == winpath(exe).encode(enc)
