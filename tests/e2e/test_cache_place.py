"""Where the cache is, as the user's environment gives it, and what a run
says of it under VOK_CACHE=explain: a LOCALAPPDATA without an exact ANSI
form is used through its short form; only an absolute path of a local
folder is a root, also given in the \\\\?\\ form (as TMP may be); a first
start that cannot write its entry runs from a fresh directory; a process
holding the name of a mutex costs a first start nothing; and the one line
of VOK_CACHE=explain says why the cache was or was not used."""
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, Result, banner, encoding_for,
                      make_app, php_form, run, wide_launcher_command, wine_env, winpath)
from test_cache import SCRIPT, Place, damage, edit, key_of, pack, plant_root_link, said


@pytest.fixture(scope="session")
def cached(tmp_path_factory) -> Path:
    return pack(tmp_path_factory.mktemp("place"), SCRIPT)


@pytest.fixture(scope="session")
def plain(tmp_path_factory) -> Path:
    """The default a.exe: no settings block."""
    project = tmp_path_factory.mktemp("plain")
    shutil.copyfile(BIN / "vok.exe", project / "vok.exe")
    make_app(project / "pack", SCRIPT)
    assert run(BIN / "pkvok.exe", cwd=project).status == 0
    return project / "a.exe"


def at_home(tmp_path: Path, home: str, locale: str = DEFAULT_LOCALE) -> Place:
    place = Place(tmp_path, locale)
    place.home = tmp_path / home
    place.home.mkdir(parents=True, exist_ok=True)
    return place


def explained(place: Place, exe: Path, env: dict = None, limited: bool = True):
    """A run with VOK_CACHE=explain, and the line it wrote to stderr."""
    env = dict(env or {}, VOK_CACHE="explain")
    try:
        r = place.run(exe, env=env, limited=limited)
    except UnicodeEncodeError:
        # A home without an ANSI form comes through a UTF-16 environment.
        command = wide_launcher_command(exe, args=["x"], cwd=place.cwd, env={
            k: str(v) for k, v in place.env(env).items()}) + (["limited"] if limited else [])
        p = subprocess.run(command, env=wine_env(place.locale), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        r = Result(p.returncode, p.stdout, p.stderr)
    return r, r.err.decode(encoding_for(place.locale))


def used(place: Place, exe: Path, how: str = "") -> str:
    """The line of a run that used the cache: the entry's app folder as the
    root is used, its exact ANSI form, else its short form."""
    app = place.root / key_of(exe) / "app"
    try:
        winpath(app).encode(encoding_for(place.locale))
        shown = winpath(app)
    except UnicodeEncodeError:
        shown = place.run_form(app)
    return f"vok cache: used {shown}{how}\r\n"


def not_used(why: str) -> str:
    return f"vok cache: not used ({why})\r\n"


FIRST, AGAIN = " (first start, unpacked)", " (entry changed, unpacked again)"


# ---------------------------------------------------------------- a home without an ANSI form

@pytest.mark.parametrize("locale, home", [(DEFAULT_LOCALE, "田中"), (CP932_LOCALE, "José")],
                         ids=["cp1252", "cp932"])
def test_a_home_without_an_ansi_form_is_used_through_its_short_form(cached, tmp_path, locale,
                                                                    home):
    place = at_home(tmp_path, home + "\\AppData\\Local".replace("\\", "/"), locale)
    assert not php_form(place.home, locale).endswith(home + "\\AppData\\Local")
    first, told = explained(place, cached)
    assert (first.status, first.out) == (0, said(place, cached)) and told == used(place, cached,
                                                                                 FIRST)
    app = place.root / key_of(cached) / "app"
    assert place.ran_cached(app)
    before = {p.name: p.stat().st_ino for p in app.rglob("*")}
    second, told = explained(place, cached)
    assert (second.status, second.out, told) == (0, said(place, cached), used(place, cached))
    assert {p.name: p.stat().st_ino for p in app.rglob("*")} == before
    assert list(place.tmp.iterdir()) == []


# ---------------------------------------------------------------- what LOCALAPPDATA may be

@pytest.mark.parametrize("value", [".", "sub", "Z:", "vok\\..", "\\\\server\\share\\home"])
def test_a_home_that_is_no_absolute_local_path_means_a_fresh_unpack(cached, tmp_path, value):
    place = Place(tmp_path)
    (place.cwd / "sub").mkdir()
    r, told = explained(place, cached, env={"LOCALAPPDATA": value})
    assert (r.status, r.out) == (0, said(place, cached, fresh=True)) and place.ran_fresh()
    assert told == not_used("LOCALAPPDATA not a local absolute path")
    assert sorted(p.name for p in place.cwd.rglob("*")) == ["sub"], "a root made where it ran"


def test_home_and_tmp_given_in_the_long_path_form_work(cached, plain, tmp_path):
    place = Place(tmp_path)
    long_tmp = "\\\\?\\" + winpath(place.tmp)
    # The default a.exe too: its directory below such a TMP.
    r = run(plain, args=["x"], cwd=place.cwd, env={"TMP": long_tmp})
    assert (r.status, r.out) == (0, said(place, plain, fresh=True))
    assert list(place.tmp.iterdir()) == []
    env = {"LOCALAPPDATA": "\\\\?\\" + winpath(place.home), "TMP": long_tmp}
    for how in (FIRST, ""):
        r, told = explained(place, cached, env=env)
        assert (r.status, r.out, told) == (0, said(place, cached), used(place, cached, how))
        assert place.ran_cached(place.root / key_of(cached) / "app")


# ---------------------------------------------------------------- VOK_CACHE=explain

def test_explain_says_why_the_cache_was_or_was_not_used(cached, plain, tmp_path):
    place = Place(tmp_path)
    runs = [
        (plain, {}, True, not_used("not packed with --cache")),
        (cached, {"VOK_CACHE": "off"}, True, None),
        (cached, {}, False, not_used("elevated token")),
        (cached, {}, True, used(place, cached, FIRST)),
        (cached, {}, True, used(place, cached)),
    ]
    for exe, env, limited, told in runs:
        if told is None:  # turned off: explain is a value of the same variable
            r = place.run(exe, env=env)
            assert (r.status, r.err) == (0, b"")
            continue
        r, said_ = explained(place, exe, env, limited)
        assert (r.status, said_) == (0, told), (exe, env, limited)
    edit(place.root / key_of(cached) / "app")
    r, told = explained(place, cached)
    assert (r.status, r.out, told) == (0, said(place, cached), used(place, cached, AGAIN))
    # A damaged copy finds a good entry of its key and runs from it; with
    # none there it says why it stops.
    r, told = explained(Place(tmp_path / "other"), damage(cached, "flipped_byte"))
    assert (r.status, told) == (3, not_used("payload damaged"))


def test_explain_names_a_refused_root(cached, tmp_path):
    place = Place(tmp_path)
    assert place.run(cached).status == 0
    plant_root_link(place, tmp_path / "outside" / "planted")
    r, told = explained(place, cached)
    assert (r.status, r.out) == (0, said(place, cached, fresh=True))
    assert told == not_used("root refused: no plain folder")


# ---------------------------------------------------------------- an entry that cannot be written

@pytest.fixture
def small_home(tmp_path):
    where = tmp_path / "small"
    where.mkdir()
    # Room for the root, its lock and a few files, not for the interpreter.
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(where)],
                       capture_output=True, text=True)
    if p.returncode != 0:
        pytest.skip(f"cannot mount a small tmpfs here: {p.stderr.strip()}")
    yield where
    subprocess.run(["umount", "-l", str(where)], check=False)


def test_a_first_start_that_cannot_write_its_entry_runs_afresh(cached, tmp_path, small_home):
    assert (BIN / "php_standin.exe").stat().st_size > 64 * 1024
    place = Place(tmp_path)
    env = {"LOCALAPPDATA": winpath(small_home)}
    for _ in range(2):
        r, told = explained(place, cached, env=env)
        assert (r.status, r.out) == (0, said(place, cached, fresh=True)) and place.ran_fresh()
        assert told == not_used("entry not writable")
        assert sorted(p.name for p in (small_home / "vok").iterdir()) == [key_of(cached) +
                                                                          ".lock"]
        assert list(place.tmp.iterdir()) == []


# ---------------------------------------------------------------- no named object

def test_a_process_holding_the_old_mutex_name_does_not_delay_a_first_start(cached, tmp_path):
    place = Place(tmp_path)
    script = tmp_path / "hold.php"
    script.write_text(f"mutex Local\\vok-cache-{key_of(cached)} 60000\n", encoding="ascii")
    holder = subprocess.Popen(["wine", str(BIN / "php_standin.exe"), "-c.", winpath(script)],
                              env=wine_env(DEFAULT_LOCALE), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        assert holder.stdout.readline() == b"held\n"
        began = time.monotonic()
        r, told = explained(place, cached)
        took = time.monotonic() - began
        assert (r.status, r.out, told) == (0, said(place, cached), used(place, cached, FIRST))
        # The old mutex made a first start wait 20 s for its holder.
        assert took < 15, f"a first start waited {took:.0f} s"
    finally:
        holder.kill()
        holder.wait()
