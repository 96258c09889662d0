"""A tree deeper than a hundred folders, packed with --cache: the first start
makes and stamps its entry, the second runs from it, and no copy is left."""
import os

from test_cache import SCRIPT, Place, inodes, key_of, pack, said

LEVELS = 150  # as deep as a fresh unpack takes below a long LOCALAPPDATA


def test_a_deep_tree_is_cached_and_leaves_no_copy(tmp_path):
    project = tmp_path / "project"
    deep = project / "pack" / os.path.join(*["d"] * LEVELS)
    deep.mkdir(parents=True)
    (deep / "leaf.php").write_bytes(b"<?php\n")
    exe = pack(project, SCRIPT)
    place = Place(tmp_path / "user")
    key = key_of(exe)
    first = place.run(exe)
    assert (first.status, first.out) == (0, said(place, exe))
    app = place.root / key / "app"
    assert place.ran_cached(app), "the first start did not make the entry"
    assert place.listing() == {key, key + ".lock"}, "a copy was left"
    assert (app / os.path.join(*["d"] * LEVELS) / "leaf.php").read_bytes() == b"<?php\n"
    before = inodes(place.root)
    second = place.run(exe)
    assert (second.status, second.out) == (0, said(place, exe))
    assert place.ran_cached(app)
    assert inodes(place.root) == before, "the entry was made again"
    assert list(place.tmp.iterdir()) == []
