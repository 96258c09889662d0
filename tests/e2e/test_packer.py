"""pkvok end to end under Wine: what it prints, the a.exe it leaves (read
back record by record), its exit status, and the round trip through a.exe
and the stand-in interpreter."""
import os
import random
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from messages import text
from oracles import said
from scene import pkvok, workplace
from conftest import (BIN, BUILD, CP932_LOCALE, DEFAULT_LOCALE, ROOT, STUB_SIZE, WINEPREFIX,
                      banner, dir_record, encoding_for, file_record, hold_open, make_app,
                      message, read_records, run, stub_bytes, tree_snapshot, winpath)

DASHES = b"-" * 32 + b"\r\n"
DONE = text("PACK_DONE", "pack")
NOT_CREATED = text("PACK_NOT_CREATED")
NO_FOLDER = text("PACK_NO_FOLDER", "pack")
ENTRY_FAILED = text("PACK_ENTRY_FAILED", braces=True)
NOT_WRITTEN = text("PACK_NOT_WRITTEN")

DIRECTORY_RECORD = 1028


def walk_output(lines: bytes, total: int, text: str) -> bytes:
    """What pkvok prints once it has a.exe open: the listing between two
    dashed lines, the size of a.exe and the final message."""
    return (banner("ZEVEV") + b"\r\n" + DASHES + lines + DASHES +
            b"  = a.exe (%d)\r\n" % total + message(text))


def refused(entry: str, why: str) -> bytes:
    return b"  ! %s (%s)\r\n" % (entry.encode("ascii"), why.encode("ascii"))


def stored_lines(records) -> bytes:
    return b"".join(b"  + %s (%d)\r\n" % (name, length)
                    for length, name, _ in records if length != -1)


@pytest.fixture
def work(tmp_path) -> Path:
    return workplace(tmp_path)


def seeded_bytes(n: int, seed: int) -> bytes:
    return random.Random(seed).randbytes(n)


def check_payload(work: Path, locale: str = DEFAULT_LOCALE) -> list:
    """Reads a.exe back and checks it against the tree below pack: the stub
    unchanged in front, then one record for every entry, each directory's
    record right before everything inside it, every name field cleared
    behind its text, contents whole. Returns the records."""
    data = (work / "a.exe").read_bytes()
    assert data[:STUB_SIZE] == stub_bytes()
    records = read_records(data)
    rebuilt = b"".join(dir_record(name) if length == -1 else file_record(name, contents)
                       for length, name, contents in records)
    assert data[STUB_SIZE:] == rebuilt, "name fields not cleared behind their text"

    encoding = encoding_for(locale)
    stored = {}
    open_dirs = [""]  # the directories whose entries may still come, innermost last
    for length, name, contents in records:
        if length == -1:
            assert name.startswith(b"pack\\"), name
            below = name[4:].decode(encoding)
        else:
            below = name.decode(encoding)
        assert below.startswith("\\") and below != "\\", name
        # Decoded, a second byte 0x5C of a double-byte character is no separator.
        parent = below.rsplit("\\", 1)[0]
        while open_dirs and open_dirs[-1] != parent:
            open_dirs.pop()
        assert open_dirs, f"{below} does not follow its directory's record"
        if length == -1:
            open_dirs.append(below)
        key = below[1:].replace("\\", "/")
        assert key not in stored, f"{below} stored twice"
        stored[key] = None if length == -1 else contents
    assert stored == tree_snapshot(work / "pack")
    return records


# ---------------------------------------------------------------- packing

def test_listing_names_every_stored_file_and_the_size_of_a_exe(work):
    pack = work / "pack"
    (pack / "php" / "ext").mkdir(parents=True)
    (pack / "index.php").write_bytes(b"<?php echo 1;\n")
    (pack / "php" / "php.ini").write_bytes(b"extension_dir=<<TEMP>>/php/ext\n")
    (pack / ".htaccess").write_bytes(b"deny\n")
    (pack / "a" / "b").mkdir(parents=True)
    (pack / "a" / "b" / "deep.txt").write_bytes(b"deep")
    (pack / "a" / "a-much-longer-name-than-the-next.txt").write_bytes(b"x" * 10)
    (pack / "a" / "c").write_bytes(b"")
    result = pkvok(work)
    records = check_payload(work)
    size = (work / "a.exe").stat().st_size
    assert size == STUB_SIZE + sum(DIRECTORY_RECORD + max(length, 0) for length, _, _ in records)
    assert result.out == walk_output(stored_lines(records), size, DONE)
    assert result.status == 0
    # The console shows the names below the folder, as the records do.
    assert b"  + \\a\\b\\deep.txt (4)\r\n" in result.out


def test_empty_folder_gives_the_bare_stub(work):
    (work / "pack").mkdir()
    result = pkvok(work)
    assert result.out == walk_output(b"", STUB_SIZE, DONE)
    assert result.status == 0
    assert (work / "a.exe").read_bytes() == stub_bytes()


def test_an_old_a_exe_is_replaced_not_appended_to(work):
    (work / "pack").mkdir()
    (work / "pack" / "new.txt").write_bytes(b"new")
    (work / "a.exe").write_bytes(stub_bytes() + file_record(b"\\old.txt", b"old"))
    result = pkvok(work)
    assert result.status == 0
    assert [name for _, name, _ in check_payload(work)] == [b"\\new.txt"]


def test_a_read_only_stub_gives_a_writable_a_exe(work):
    # The copy takes the read-only bit along; the next run could not replace it.
    (work / "pack").mkdir()
    os.chmod(work / "vok.exe", 0o444)
    result = pkvok(work)
    assert result.out == walk_output(b"", STUB_SIZE, DONE)
    assert (work / "a.exe").stat().st_mode & 0o200


def test_the_same_tree_packed_twice_gives_the_same_bytes(tmp_path):
    # Nothing of the working directory's place or of earlier, longer names
    # may reach the payload.
    outputs = []
    for place in ("first", "second/deeper/down"):
        directory = tmp_path / place
        directory.mkdir(parents=True)
        shutil.copyfile(BIN / "vok.exe", directory / "vok.exe")
        pack = directory / "pack"
        for depth, name in enumerate(["a-rather-long-directory-name", "b", "cc"]):
            pack = pack / name
            pack.mkdir(parents=True)
            (pack / ("f" * (8 - depth))).write_bytes(b"%d" % depth)
        assert pkvok(directory).status == 0
        outputs.append((directory / "a.exe").read_bytes())
    assert outputs[0] == outputs[1]


def test_the_total_shows_an_a_exe_past_2_gib_in_full(tmp_path):
    # Two sparse files that each fit a length word; a.exe holds them for real,
    # in memory where there is room (a disk takes a minute to write it).
    size = 2 ** 30 + 4096
    total = STUB_SIZE + 2 * (DIRECTORY_RECORD + size)
    assert total > 2 ** 31
    shm = Path("/dev/shm")
    base = shm if shm.is_dir() and shutil.disk_usage(shm).free > 2 * total else tmp_path
    with tempfile.TemporaryDirectory(dir=base) as scratch:
        work = Path(scratch)
        shutil.copyfile(BIN / "vok.exe", work / "vok.exe")
        (work / "pack").mkdir()
        for name in ("one.bin", "two.bin"):
            with open(work / "pack" / name, "wb") as f:
                f.truncate(size)
        result = pkvok(work)
        assert (work / "a.exe").stat().st_size == total
    assert result.out.endswith(b"  = a.exe (%d)\r\n" % total + message(DONE))
    assert result.status == 0


# ---------------------------------------------------------------- round trip

ROUND_TRIP_FILES = {
    "empty.bin": 0,
    "piece.bin": 65535,
    "piece-and-one.bin": 65536,
    "two-pieces.bin": 2 * 65535,
    ".dotfile": 7,  # Wine lists names beginning with a dot as hidden
    ".dotdir/inside.txt": 3,
    "a/b/c/nested.txt": 11,
    # 0x95 0x5C and 0x83 0x5C: the second byte is the backslash byte.
    "表/表.txt": 5,
    "ソ": 1,
}


@pytest.fixture
def japanese_locale():
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if "ja_JP.utf8" not in listed:
        pytest.skip("locale ja_JP.UTF-8 is not generated: Wine cannot name files in code page 932")
    return CP932_LOCALE


def test_round_trip_recreates_the_tree_byte_for_byte(work, tmp_path, japanese_locale):
    pack = make_app(work / "pack", script="echo packed\n")
    for index, (name, size) in enumerate(ROUND_TRIP_FILES.items()):
        (pack / name).parent.mkdir(parents=True, exist_ok=True)
        (pack / name).write_bytes(seeded_bytes(size, index))
    (pack / "empty-dir").mkdir()
    (pack / "a" / "b" / "empty-too").mkdir()
    (pack / "表" / "空").mkdir()

    result = pkvok(work, locale=japanese_locale)
    assert result.status == 0
    records = check_payload(work, japanese_locale)
    size = (work / "a.exe").stat().st_size
    assert result.out == walk_output(stored_lines(records), size, DONE)
    assert (65535, b"\\piece.bin") in [(length, name) for length, name, _ in records]
    assert (5, "\\表\\表.txt".encode("cp932")) in [(length, name) for length, name, _ in records]

    temp, snapshot = tmp_path / "temp", tmp_path / "snapshot"
    temp.mkdir()
    ran = run(work / "a.exe", cwd=work, locale=japanese_locale,
              env={"TMP": winpath(temp), "VOK_STANDIN_SNAPSHOT": winpath(snapshot)})
    assert ran.status == 0, ran.out
    unpacked = tree_snapshot(snapshot)
    packed = tree_snapshot(pack)
    # What the stub adds for the run: the system variables, and the packed
    # php.ini kept as php.def beside the one rewritten for the run.
    assert unpacked.pop("php/php.def") == packed["php/php.ini"]
    for added in ("__system.php", "php/php.ini"):
        unpacked.pop(added)
    packed.pop("php/php.ini")
    assert unpacked == packed


# ---------------------------------------------------------------- failures

def remove_stub(work):
    (work / "vok.exe").unlink()


def old_a_exe(work):
    (work / "a.exe").write_bytes(stub_bytes() + file_record(b"\\old.txt", b"old"))


def no_stub_but_old_a_exe(work):
    remove_stub(work)
    old_a_exe(work)


def unreadable_stub_and_old_a_exe(work):
    hold_open(work / "vok.exe")
    old_a_exe(work)


def pack_is_a_file(work):
    (work / "pack").write_bytes(b"not a folder")


NO_PACK = b"  ! pack (not found: make a folder pack beside vok.exe that holds index.php and php\\php.exe)\r\n"
PACK_A_FILE = b"  ! pack (a file, not a folder: the application goes into a folder pack)\r\n"
NO_STUB = b"  ! vok.exe (not found: copy the stub vok.exe, as built, into this folder)\r\n"
HELD = b" (in use by another program: close it and pack again)\r\n"


@pytest.mark.parametrize("setup, expected, status", [
    (lambda work: None, walk_output(NO_PACK, STUB_SIZE, NO_FOLDER), 2),
    (pack_is_a_file, walk_output(PACK_A_FILE, STUB_SIZE, NO_FOLDER), 2),
    (remove_stub, banner("ZEVEV") + NO_STUB + message(NOT_CREATED), 1),
    (no_stub_but_old_a_exe, banner("ZEVEV") + NO_STUB + message(NOT_CREATED), 1),
    (unreadable_stub_and_old_a_exe, banner("ZEVEV") + b"  ! vok.exe" + HELD + message(NOT_CREATED),
     1),
], ids=["no pack", "pack is a file", "no vok.exe, no a.exe", "no vok.exe, old a.exe",
        "vok.exe unreadable, old a.exe"])
def test_failure_before_the_walk_leaves_no_a_exe(work, setup, expected, status):
    setup(work)
    result = pkvok(work)
    assert result.out == expected
    assert result.status == status
    assert not (work / "a.exe").exists()


def test_a_exe_in_use_is_left_as_it_was(work):
    # Another program holds it unshared: it can be neither replaced nor deleted.
    (work / "pack").mkdir()
    old_a_exe(work)
    hold_open(work / "a.exe")
    before = (work / "a.exe").read_bytes()
    result = pkvok(work)
    assert result.out == banner("ZEVEV") + b"  ! a.exe" + HELD + message(NOT_CREATED)
    assert result.status == 1
    assert (work / "a.exe").read_bytes() == before


def kernel_file_in_pack(work, name: str, readable: bool) -> Path:
    """Links pack\\name to a kernel attribute file that claims 4096 bytes:
    one that gives fewer (readable), or one whose read fails. Returns the
    file; skips when this kernel has none."""
    candidates = (["/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                   "/sys/kernel/profiling"] if readable else
                  ["/sys/devices/software/power/autosuspend_delay_ms",
                   "/sys/devices/system/cpu/power/autosuspend_delay_ms"])
    for candidate in map(Path, candidates):
        try:
            if candidate.stat().st_size != 4096:
                continue
            data = candidate.read_bytes()
        except OSError:
            if readable or not candidate.exists():
                continue
        else:
            if not readable or not 0 < len(data) < 4096:
                continue
        (work / "pack").mkdir()
        (work / "pack" / name).symlink_to(candidate)
        return candidate
    pytest.skip("no kernel file here that " +
                ("gives fewer bytes than its size" if readable else "fails to be read"))


def held_file(work):
    (work / "pack" / "sub").mkdir(parents=True)
    (work / "pack" / "sub" / "locked.txt").write_bytes(b"locked")
    hold_open(work / "pack" / "sub" / "locked.txt")
    return "pack\\sub\\locked.txt", "cannot be opened", DIRECTORY_RECORD


def unreadable_file(work):
    kernel_file_in_pack(work, "broken", readable=False)
    # Its record was begun when the read failed.
    return "pack\\broken", "cannot be read", DIRECTORY_RECORD


def file_of_2_gib(work):
    (work / "pack").mkdir()
    with open(work / "pack" / "huge.bin", "wb") as f:
        f.truncate(2 ** 31)  # sparse: it costs no disk
    return "pack\\huge.bin", "2 GiB or more", 0


def directory_beyond_the_record_limit(work):
    # Paths past MAX_PATH are walked; one past the 1023 bytes a name field
    # holds cannot be stored.
    levels = ["d%d" % i + "a" * 198 for i in range(6)]
    deep = work.joinpath("pack", *levels)
    deep.mkdir(parents=True)
    (deep / "f.txt").write_bytes(b"f")
    return "pack\\" + "\\".join(levels), "path too long", 5 * DIRECTORY_RECORD


@pytest.mark.parametrize("setup", [held_file, unreadable_file, file_of_2_gib,
                                   directory_beyond_the_record_limit])
def test_an_entry_that_cannot_be_stored_fails_the_packing(work, setup):
    entry, why, written = setup(work)
    result = pkvok(work)
    assert result.out == walk_output(refused(entry, why), STUB_SIZE + written,
                                     ENTRY_FAILED.format(entry))
    assert result.status == 3
    assert not (work / "a.exe").exists()


def test_a_file_shorter_than_its_size_fails_the_packing(work):
    target = kernel_file_in_pack(work, "short", readable=True)
    result = pkvok(work)
    written = DIRECTORY_RECORD + len(target.read_bytes())
    assert result.out == walk_output(refused("pack\\short", "shorter than its size"),
                                     STUB_SIZE + written, NOT_WRITTEN)
    assert result.status == 4
    assert not (work / "a.exe").exists()


# ---------------------------------------------------------------- names Windows cannot keep apart

TRIMMED = "Windows drops its trailing dots and blanks"

# Pairs of names that one folder holds (Linux folders tell case; Wine's
# drive Z: shows the Unix names) but Windows takes for one file: the second
# the listing gives is refused, whichever that is. A name that Win32 would
# change is refused by itself, the other one with it or not.
COLLIDING = {
    "case": ("A.php", "a.php", None),
    "case beyond ASCII": ("\u00c9t\u00e9.txt", "\u00e9T\u00c9.txt", None),
    "case in a subfolder": ("sub/Index.PHP", "sub/index.php", None),
    "trailing dot": ("b.txt", "b.txt.", TRIMMED),
    "trailing blank": ("c.txt", "c.txt ", TRIMMED),
}


def listed(name: str) -> bytes:
    """A name below pack as pkvok prints it, in code page 1252."""
    return ("pack\\" + name.replace("/", "\\")).encode("cp1252")


@pytest.mark.parametrize("first, second, why", COLLIDING.values(), ids=COLLIDING.keys())
def test_two_names_that_windows_takes_for_one_file_fail_the_packing(work, first, second, why):
    for name in (first, second):
        path = work / "pack" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(name.encode("utf-8"))
    result = pkvok(work)
    same = lambda other: f"the same file as {other.split('/')[-1]} for Windows".encode("cp1252")
    allowed = {b"  ! %s (%s)" % (listed(second), why.encode() if why else same(first)): second}
    if not why:
        allowed[b"  ! %s (%s)" % (listed(first), same(second))] = first
    refusals = [line for line in result.out.split(b"\r\n") if line.startswith(b"  !")]
    assert len(refusals) == 1 and refusals[0] in allowed, result.out
    assert result.out.endswith(said(ENTRY_FAILED, listed(allowed[refusals[0]])))
    assert result.status == 3
    assert not (work / "a.exe").exists()


STUB_REFUSES = {
    "aux.php": "a device name for Windows",
    "nul": "a device name for Windows",
    "lpt1.log": "a device name for Windows",
    "CON": "a device name for Windows",
    "sub/com9.txt": "a device name for Windows",
    "x.": TRIMMED,
    "sub/y ": TRIMMED,
}


@pytest.mark.parametrize("name, why", STUB_REFUSES.items(), ids=STUB_REFUSES.keys())
def test_a_name_that_the_stub_refuses_or_win32_changes_fails_the_packing(work, name, why):
    path = work / "pack" / name
    path.parent.mkdir(parents=True)
    path.write_bytes(b"x")
    result = pkvok(work)
    entry = "pack\\" + name.replace("/", "\\")
    written = DIRECTORY_RECORD if "/" in name else 0
    assert result.out == walk_output(refused(entry, why), STUB_SIZE + written,
                                     ENTRY_FAILED.format(entry))
    assert result.status == 3
    assert not (work / "a.exe").exists()


def test_names_alike_in_different_folders_or_only_near_a_device_are_packed(work):
    names = ["A.php", "sub/a.php", "b.txt", "b.txt.bak", "CONSOLE.txt", "nul2", "lpt00.log",
             "com10.txt", "com.txt", ".x", "a b"]
    for name in names:
        path = work / "pack" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(name.encode())
    result = pkvok(work)
    assert result.status == 0, result.out
    check_payload(work)


@pytest.mark.parametrize("length", [STUB_SIZE - 1, STUB_SIZE + 8])
def test_a_vok_exe_not_of_the_stub_size_is_refused(work, length):
    data = stub_bytes()
    (work / "vok.exe").write_bytes(data[:length].ljust(length, b"\0"))
    make_app(work / "pack")
    result = pkvok(work)
    assert result.out == banner("ZEVEV") + \
        b"  ! vok.exe (%d bytes, not the stub size %d)\r\n" % (length, STUB_SIZE) + \
        message(NOT_CREATED)
    assert result.status == 1
    assert not (work / "a.exe").exists()


@pytest.fixture
def small_disk(tmp_path):
    """A working directory on a 200 KiB file system; what it packs lies
    outside and is reached through links, so only a.exe takes room there."""
    mount_point = tmp_path / "disk"
    mount_point.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs",
                              str(mount_point)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a small tmpfs here: " + mounted.stderr.decode(errors="replace"))
    try:
        (mount_point / "vok.exe").symlink_to(BIN / "vok.exe")
        (mount_point / "pack").mkdir()
        yield mount_point
    finally:
        subprocess.run(["umount", "-l", str(mount_point)], check=False)


@pytest.mark.parametrize("size", [256 * 1024, 2 ** 31 - 1],
                         ids=["256 KiB", "largest length word"])
def test_a_full_disk_fails_the_packing(small_disk, tmp_path, size):
    source = tmp_path / "source.bin"
    with open(source, "wb") as f:
        if size < 2 ** 31 - 1:
            f.write(seeded_bytes(size, 1))
        else:
            f.truncate(size)  # sparse; not refused for its size, only for the disk
    (small_disk / "pack" / "data.bin").symlink_to(source)
    result = pkvok(small_disk)
    head, _, tail = result.out.partition(b"  = a.exe (")
    assert head == banner("ZEVEV") + b"\r\n" + DASHES + DASHES
    total, _, end = tail.partition(b")\r\n")
    assert int(total) > STUB_SIZE
    assert end == message(NOT_WRITTEN)
    assert result.status == 4
    assert not (small_disk / "a.exe").exists()


# ---------------------------------------------------------------- the demo

def test_the_readme_demo_packs_the_example_and_runs_it(japanese_locale):
    env = dict(os.environ, VOK_BUILD=str(BUILD), WINEPREFIX=str(WINEPREFIX))
    demo = subprocess.run(["bash", str(ROOT / "scripts" / "demo.sh")], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    assert demo.returncode == 0, demo.stderr
    out = demo.stdout.decode("utf-8").replace("\r\n", "\n")
    example = ROOT / "example" / "pack"
    stored = [("\\index.php", example / "index.php"),
              ("\\php\\php.exe", BIN / "php_standin.exe"),
              ("\\php\\php.ini", example / "php" / "php.ini")]
    for name, source in stored:
        assert f"  + {name} ({source.stat().st_size})\n" in out
    assert DONE in out
    for line in ["  argument 1:    [hello world]", '  argument 2:    [say "hi"]',
                 "  argument 3:    [C:\\data\\]", "== a.exe ended with exit status 0;"]:
        assert line in out
