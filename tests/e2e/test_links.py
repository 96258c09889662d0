"""Links in the extraction directory lead nowhere: the cleanup removes a
link, never what it points at, whether the application made it through
Win32 or it appeared while the application ran.

Wine 8 can make neither a junction (FSCTL_SET_REPARSE_POINT fails with
error 50) nor a directory symbolic link (CreateSymbolicLinkA reports success
and makes nothing): the first table skips there. What Wine can show of
links is a Unix symbolic link to a directory, which it lists as a directory
reparse point, the form a junction has on Windows: the second table plants
such links while the application runs. Links to files and to empty
directories are no stand-in: Wine lists the one as a plain file, and
removing either through Win32 reaches its target, where Windows removes
the link."""
import os
import threading
import time
from pathlib import Path

import pytest

from messages import text
from oracles import printed
from conftest import banner, tree_snapshot, winpath
from scene import Scene

DIR_NOT_REMOVED = text("STUB_DIR_NOT_REMOVED")


def outside(s: Scene) -> Path:
    """A folder beside TMP that no cleanup may reach."""
    target = s.root / "outside"
    for d in ("sub", "inner", "empty"):
        (target / d).mkdir(parents=True)
    (target / "f.txt").write_bytes(b"keep")
    (target / "sub" / "g.txt").write_bytes(b"keep")
    (target / "inner" / "deep.txt").write_bytes(b"must stay too")
    return target


@pytest.mark.parametrize("kind", ["junction", "symlink"])
def test_links_the_application_makes_are_removed_without_following_them(tmp_path, kind):
    """A link of kind to a folder outside, and a file written through it."""
    s = Scene(tmp_path, snapshots=())
    target = outside(s)
    before = tree_snapshot(target)
    exe = s.pack(f"{kind} link {winpath(target)}\nwrite link\\by_{kind}.txt x\n")
    r = s.run(exe)
    if r.status == 96:
        pytest.skip(f"Wine cannot make a {kind} through Win32: "
                    + r.err.decode("ascii", "replace").strip())
    assert tree_snapshot(target) == dict(before, **{f"by_{kind}.txt": b"x"})
    assert (r.status, r.out) == (0, banner("VOK")), r.err
    assert s.left() == []


# Links planted below the extraction directory: name -> folder of outside.
PLANTED = {
    "at the top and below php": {"dirlink": "", "php/nested": ""},
    "at the top and in a folder of the application": {"dir_link": "", "d/nested_link": "sub"},
}


@pytest.mark.parametrize("case", list(PLANTED))
def test_links_planted_while_the_application_runs_are_never_followed(tmp_path, case):
    s = Scene(tmp_path, snapshots=())
    target = outside(s)
    before = tree_snapshot(target)
    exe = s.pack("mkdir d\nwrite d\\own.txt x\nsleep 3000\n")
    done = {}
    runner = threading.Thread(target=lambda: done.setdefault("result", s.run(exe)))
    runner.start()
    extraction = s.extraction_dir()
    deadline = time.monotonic() + 120
    while not (extraction / "d" / "own.txt").exists():
        assert runner.is_alive() and time.monotonic() < deadline, "the application never ran"
        time.sleep(0.05)
    links = PLANTED[case]
    for name, folder in links.items():
        os.symlink(target / folder, extraction / name)
    runner.join()
    r = done["result"]

    assert tree_snapshot(target) == before, "cleanup reached outside the extraction directory"
    assert s.read_record().args[3:] == []
    # Wine's RemoveDirectoryA cannot remove a Unix link without its target
    # (Windows removes a junction so): the links stay, with the folders that
    # hold one, and message 2 says so.
    assert (r.status, r.out) == (0, printed(DIR_NOT_REMOVED, s.extraction())), r.err
    left = {p.relative_to(extraction).as_posix() for p in extraction.rglob("*")}
    assert left == set(links) | {name.rpartition("/")[0] for name in links if "/" in name}
