"""Which old entries a cached start removes once PHP has ended: without an
identity (application_id all zero) only those unused for 30 days; with one,
all of that application but this run's entry and the most recently used
other one, so that an older a.exe started after a newer one never takes the
newer's entry for good. The identity is written into each a.exe's settings
block here, whatever pkvok derives it from."""
import os
import time
from pathlib import Path

import pytest

from conftest_settings import read_settings
from test_cache import SCRIPT, Place, inodes, key_of, pack

APP_A, APP_B, NONE = b"A" * 16, b"B" * 16, bytes(16)


def build(tmp_path: Path, name: str, identity: bytes) -> Path:
    """An a.exe of its own payload (its own key) with identity."""
    exe = pack(tmp_path / name, SCRIPT + f"echo {name}\n")
    data = bytearray(exe.read_bytes())
    at = read_settings(bytes(data)).offset + 64
    data[at:at + 16] = identity
    exe.write_bytes(bytes(data))
    assert read_settings(bytes(data)).application_id == identity
    return exe


def entries(place: Place, *exes: Path) -> set:
    return {n for exe in exes for n in (key_of(exe), key_of(exe) + ".lock")}


def set_back(place: Place, exe: Path, days: int):
    then = time.time() - days * 24 * 3600
    os.utime(place.root / (key_of(exe) + ".lock"), (then, then))


@pytest.fixture(scope="module")
def builds(tmp_path_factory) -> dict:
    base = tmp_path_factory.mktemp("builds")
    return {"a1": build(base, "a1", APP_A), "a2": build(base, "a2", APP_A),
            "a3": build(base, "a3", APP_A), "b": build(base, "b", APP_B),
            "plain1": build(base, "plain1", NONE), "plain2": build(base, "plain2", NONE)}


@pytest.mark.parametrize("names", [("a1", "b"), ("plain1", "plain2"), ("a1", "plain1")])
def test_applications_of_other_identities_keep_their_entries(builds, tmp_path, names):
    place = Place(tmp_path)
    exes = [builds[n] for n in names]
    for exe in exes + exes:
        assert place.run(exe).status == 0
    assert place.listing() == entries(place, *exes)


def test_an_older_build_run_after_a_newer_leaves_the_newer_entry(builds, tmp_path):
    place = Place(tmp_path)
    a1, a2, a3 = builds["a1"], builds["a2"], builds["a3"]
    for exe in (a2, a1):
        assert place.run(exe).status == 0
    assert place.listing() == entries(place, a1, a2)
    kept = inodes(place.root / key_of(a2))
    r = place.run(a2)
    assert r.status == 0 and r.out.endswith(b"a2\n")
    assert place.ran_cached(place.root / key_of(a2) / "app")
    assert inodes(place.root / key_of(a2)) == kept, "the newer entry was made again"
    # A third build: a1, used least recently, goes.
    assert place.run(a3).status == 0
    assert place.listing() == entries(place, a2, a3)


@pytest.mark.parametrize("identity", ["with", "without"])
def test_an_entry_unused_for_30_days_goes(builds, tmp_path, identity):
    place = Place(tmp_path)
    old, other, runner = ((builds["b"], builds["plain1"], builds["a1"]) if identity == "with" else
                          (builds["plain1"], builds["b"], builds["plain2"]))
    for exe in (old, other):
        assert place.run(exe).status == 0
    set_back(place, old, 31)
    set_back(place, other, 29)
    assert place.run(runner).status == 0
    assert place.listing() == entries(place, other, runner)
