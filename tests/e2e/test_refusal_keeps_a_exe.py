"""Every option, icon and text is checked before a.exe is touched: a
refused command line, icon or version text leaves the previous a.exe byte
for byte as it was."""
import shutil

import pytest

from scene import pkvok
from conftest import BIN, STUB_SIZE, make_app
from test_resources import Frame, bitmap_frame, ico_file, png_frame

GOOD_ICON = ico_file([Frame(32, 32, bitmap_frame(32))])
ICONS = {
    "missing": None,
    "not an icon": png_frame(16),
    "directory cut short": GOOD_ICON[:14],
    "image cut short": GOOD_ICON[:-2000],
    "neither bitmap nor PNG": ico_file([Frame(32, 32, b"GIF89a" + bytes(200))]),
    "larger than the room": ico_file([Frame(256, 32, png_frame(256, filler=STUB_SIZE // 2))]),
}
# (arguments, pkvok's outcome)
REFUSALS = {f"icon {case}": (["--icon", "app.ico", "--name", "Kept"], 6) for case in ICONS}
REFUSALS.update({
    "version texts too long": (["--name", "Kept", "--description", "x" * 20000], 6),
    "bad version": (["--icon", "good.ico", "--version", "1.2.x"], 5),
    "unknown option": (["--icon", "good.ico", "--bogus"], 5),
    "windowed with wait": (["--windowed", "--icon", "good.ico", "--wait", "error"], 5),
})


@pytest.fixture(scope="module")
def previous(tmp_path_factory):
    """A project folder with a good a.exe of its own, built with options."""
    work = tmp_path_factory.mktemp("previous") / "work"
    make_app(work / "pack", "echo previous\n")
    shutil.copyfile(BIN / "vok.exe", work / "vok.exe")
    (work / "good.ico").write_bytes(GOOD_ICON)
    r = pkvok(work, "--icon", "good.ico", "--cache")
    assert r.status == 0, r.out
    return work


@pytest.mark.parametrize("case", list(REFUSALS))
def test_a_refusal_leaves_the_previous_a_exe_as_it_was(previous, tmp_path, case):
    work = tmp_path / "work"
    shutil.copytree(previous, work)
    before = (work / "a.exe").read_bytes()
    icon = ICONS.get(case[len("icon "):]) if case.startswith("icon ") else None
    if icon is not None:
        (work / "app.ico").write_bytes(icon)
    args, outcome = REFUSALS[case]
    r = pkvok(work, *args)
    assert r.status == outcome, r.out
    assert (work / "a.exe").read_bytes() == before
    assert not (work / "a.exe.blocks").exists()
