"""a.exe packed by pkvok with options, for the tests of what the options do."""
import shutil
import struct
from pathlib import Path

from conftest import BIN, make_app, run_wide

IMAGE_SUBSYSTEM_WINDOWS_GUI, IMAGE_SUBSYSTEM_WINDOWS_CUI = 2, 3


def set_subsystem(exe: Path, subsystem: int):
    """Writes the PE optional header's subsystem field, as pkvok --windowed
    does (the packer's part, done here where it is not yet)."""
    data = bytearray(exe.read_bytes())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    struct.pack_into("<H", data, pe + 4 + 20 + 68, subsystem)
    exe.write_bytes(bytes(data))


def subsystem_of(exe: Path) -> int:
    data = exe.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, pe + 4 + 20 + 68)[0]


def pack_with(project: Path, script: str, *options: str, name: str = "a.exe",
              app=make_app) -> Path:
    """a.exe packed in project with options from a stand-in application
    running script (or what app puts in project\\pack); --windowed gets the
    GUI subsystem."""
    project.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(BIN / "vok.exe", project / "vok.exe")
    if not (project / "pack").exists():
        app(project / "pack", script)
    # In UTF-16, so that a --data name need not have an ANSI form.
    r = run_wide(BIN / "pkvok.exe", args=list(options), cwd=project)
    assert r.status == 0, r
    exe = project / name
    if name != "a.exe":
        shutil.move(project / "a.exe", exe)
    if "--windowed" in options and subsystem_of(exe) != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        set_subsystem(exe, IMAGE_SUBSYSTEM_WINDOWS_GUI)
    return exe
