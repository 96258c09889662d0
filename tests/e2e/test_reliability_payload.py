"""Damaged payloads, seeded and many: a.exe truncated at every byte offset of
a small payload, and thousands of mutations of a valid one (length words,
name fields, hostile names, contents that disagree with their length).
Every case must end, print message 3 or run as a sound payload does, and
create nothing outside its extraction directory: a watched sibling of it in
TMP, everything else below the test's root and the top of drive C: are
compared before and after each case."""
import random
import shutil
import struct
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

from messages import text
from oracles import left_in, said
from scene import Scene
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, NAME_FIELD, banner, dir_record,
                      file_record, message, read_record, run_in, stub_bytes, tree_snapshot,
                      winpath)

NOT_UNPACKED = text("STUB_NOT_UNPACKED")
CONFIG_NOT_READ = message(text("CONFIG_NOT_READ"))
NOT_STARTED = message(text("INTERPRETER_NOT_STARTED"))
VOK = banner("VOK")
CASE_TIMEOUT = 60  # a hang is a failure; a case takes well under a second
CHUNKS = 8         # each group runs as this many tests, spread over the workers


# ---------------------------------------------------------------- the watched place

class Place(Scene):
    """A scene whose TMP lies three levels below root, so that names climbing
    out with ".." land in watched folders; a watched sibling of the
    extraction directory in TMP; a.exe and the stand-in's record in bin,
    apart from what is compared; the cases run in the Wine prefix prefix."""

    def __init__(self, root: Path, prefix: Path):
        super().__init__(root, tmp="up1/up2/tmp", out="bin", snapshots=())
        self.prefix = prefix
        self.exe = self.out / "a.exe"
        (self.tmp / "watch" / "sub").mkdir(parents=True)
        (self.tmp / "watch" / "keep.txt").write_bytes(b"keep")
        (self.tmp / "watch" / "sub" / "deep.txt").write_bytes(b"deep")
        (self.cwd / "here.txt").write_bytes(b"here")
        (self.root / "up1" / "up.txt").write_bytes(b"up")

    def outside(self) -> dict:
        """Everything that no case may change: the root but a.exe, the record
        and the extraction directories, and the names at the top of C:."""
        seen = {k: v for k, v in tree_snapshot(self.root).items()
                if not k.startswith("bin/") and not _in_extraction(k)}
        seen["C:"] = left_in(self.prefix / "drive_c")
        return seen

    def extraction_dirs(self) -> list:
        return sorted(p.name for p in self.tmp.iterdir() if p.name != "watch")

    def run_case(self, payload: bytes, locale: str):
        packed = self.exe.with_name("a.new")
        packed.write_bytes(stub_bytes() + payload)
        packed.replace(self.exe)
        self.record.unlink(missing_ok=True)
        return run_in(self.prefix, self.exe, cwd=self.cwd, timeout=CASE_TIMEOUT, locale=locale,
                      env=self.env())

    def clear(self):
        for name in self.extraction_dirs():
            if (self.tmp / name).is_dir():
                shutil.rmtree(self.tmp / name)
            else:
                (self.tmp / name).unlink()


def _in_extraction(rel: str) -> bool:
    parts = rel.split("/")
    return len(parts) >= 4 and parts[:3] == ["up1", "up2", "tmp"] and parts[3] != "watch"


@pytest.fixture
def place(tmp_path, worker_prefix) -> Place:
    return Place(tmp_path / "w", worker_prefix)


@dataclass
class Seen:
    """What one case did: the stub's output after the banner, its exit
    status, whether the interpreter ran, and the extraction directory it left
    (a Unix path, or None)."""
    rest: bytes
    status: int
    ran: bool
    left: Path


def run_and_watch(place: Place, payload: bytes, label: str,
                  locale: str = DEFAULT_LOCALE) -> Seen:
    before = place.outside()
    try:
        result = place.run_case(payload, locale)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{label}: a.exe did not end within {CASE_TIMEOUT} s")
    assert result.out.startswith(VOK), (label, result.out, result.err)
    names = place.extraction_dirs()
    assert place.outside() == before, f"{label}: something outside the extraction directory changed"
    # At most the one directory of this run, named as the stub names it,
    # with its lock beside it.
    left = [n for n in names if not n.endswith(".lock")]
    assert len(left) <= 1 and all(n[:3] == "vok" and n[3:].isdigit() for n in left), (label, names)
    assert names == sorted(left + [n + ".lock" for n in left]), (label, names)
    return Seen(result.out[len(VOK):], result.status, place.record.exists(),
                place.tmp / left[0] if left else None)


def assert_not_unpacked(seen: Seen, label: str):
    """Message 3 for the directory that stays, exit status 3, and the
    application never started."""
    assert seen.left is not None, label
    assert seen.rest == said(NOT_UNPACKED, winpath(seen.left)), (label, seen.rest)
    assert seen.status == 3, (label, seen.status)
    assert not seen.ran, f"{label}: the application ran from a damaged payload"
    assert (seen.left / "__system.php").is_file(), label


def assert_sound(seen: Seen, label: str):
    """What a payload that the stub accepts may lead to: message 3, or the
    application ran (its output and status are its own) and the directory
    is gone, or the php.ini or php.exe message for a payload that lacks
    them, with the directory left for inspection."""
    if seen.ran:
        assert seen.rest in (b"", b"ran\n"), (label, seen.rest)
        assert seen.left is None, f"{label}: the directory stayed after a run"
    elif seen.rest in (CONFIG_NOT_READ, NOT_STARTED):
        assert seen.left is not None and seen.status in (5, 6, 7, 8), (label, seen.status)
    else:
        assert_not_unpacked(seen, label)


def case_chunks() -> list:
    return [pytest.param(k, id=f"chunk{k}") for k in range(CHUNKS)]


# ---------------------------------------------------------------- truncation

# A small payload of both record kinds: a directory, then a file in it.
SMALL_DIR = dir_record(b"pack\\d", tail=b"tail of an earlier name")
SMALL_FILE = file_record(b"\\d\\f", b"xyz")
SMALL = SMALL_DIR + SMALL_FILE
BOUNDARIES = (0, len(SMALL_DIR), len(SMALL))


def truncation_expectation(cut: int):
    """(outcomes allowed, entries the directory must hold, entries it may
    hold) for SMALL cut to cut bytes. At a record boundary the payload is sound and lacks
    php.ini; fewer than four bytes after one are no length word, the end by
    the format's own rule, though a reader may call them damage too."""
    whole = [b for b in BOUNDARIES if b <= cut][-1]
    holds = {0: set(), len(SMALL_DIR): {"d"}, len(SMALL): {"d", "d/f"}}[whole]
    if cut == whole:
        return {"config"}, holds, holds
    if cut - whole < 4:
        return {"config", "damaged"}, holds, holds
    # Cut inside a record: what came before it stays; of the file record's
    # contents, a first piece may have been written.
    may = holds | ({"d/f"} if cut >= len(SMALL_DIR) + 4 + NAME_FIELD else set())
    return {"damaged"}, holds, may


@pytest.mark.parametrize("chunk", case_chunks())
def test_truncation_at_every_offset(place, chunk):
    cuts = list(range(len(SMALL) + 1))[chunk::CHUNKS]
    for cut in cuts:
        label = f"cut at {cut} of {len(SMALL)}"
        seen = run_and_watch(place, SMALL[:cut], label)
        allowed, must, may = truncation_expectation(cut)
        if seen.rest == CONFIG_NOT_READ:
            assert "config" in allowed and seen.status == 5, (label, seen.status)
        else:
            assert "damaged" in allowed, (label, seen.rest)
            assert_not_unpacked(seen, label)
        assert seen.left is not None, label
        held = set(tree_snapshot(seen.left)) - {"__system.php"}
        assert must <= held <= may, (label, held)
        if "d/f" in held:
            assert b"xyz".startswith((seen.left / "d" / "f").read_bytes()), label
        place.clear()


# ---------------------------------------------------------------- mutations

SCRIPT = b"<?php\necho ran\n"
INI = b"x=<<TEMP>>\n"


def base_records() -> list:
    """A payload that runs: the stand-in as php.exe, echoing "ran"."""
    return [dir_record(b"pack\\php"),
            file_record(b"\\php\\php.exe", (BIN / "php_standin.exe").read_bytes()),
            file_record(b"\\php\\php.ini", INI),
            file_record(b"\\index.php", SCRIPT),
            dir_record(b"pack\\sub"),
            file_record(b"\\sub\\data.txt", b"data")]


def hostile_names(root_win: str) -> list:
    """Names that would leave the extraction directory, or reach a device,
    or cannot name a file: each a file name (with its leading backslash)."""
    outside = root_win + "\\ESC"           # absolute, into the watched root
    bare = outside[2:]                     # the same without its drive
    return [
        # "." and ".." components, also as Windows trims them
        "\\..\\ESC", "\\..\\..\\ESC", "\\..\\..\\..\\ESC", "\\..\\..\\..\\..\\ESC",
        "\\sub\\..\\..\\ESC", "\\..", "\\sub\\..", "\\.\\ESC", "\\sub\\.", "\\.",
        "\\...\\ESC", "\\.. \\ESC", "\\. \\ESC", "\\..\\..\\..\\up.txt",
        "\\..\\watch\\keep.txt",
        # streams and drives
        "\\ESC:stream", "\\index.php:x", "\\x:", "\\:ESC", "\\C:\\ESC", "C:\\ESC",
        "\\C:ESC", "\\Z:ESC", "\\" + outside, outside, "\\Z:" + bare,
        # the other separator
        "\\sub/..\\ESC", "/../ESC", "\\a/b", "\\..//ESC", "\\sub/../../ESC",
        "/" + bare.replace("\\", "/"),
        # UNC and device namespaces
        "\\\\server\\share\\ESC", "\\\\localhost\\C$\\ESC", "\\\\?\\" + outside,
        "\\\\.\\" + outside, "\\\\?\\UNC\\server\\share\\ESC", "\\\\.\\CON",
        "\\\\?\\C:\\ESC", bare,
        # devices
        "\\CON", "\\sub\\NUL.txt", "\\COM1", "\\LPT1.log", "\\AUX", "\\PRN", "\\CONOUT$",
        "\\nul", "\\Con .txt",
        # empty components
        "\\sub\\\\ESC", "\\\\", "", "\\",
    ]


def field_without_nul(rng: random.Random, kind: str) -> bytes:
    text = {"long": b"\\" + b"a" * (NAME_FIELD - 1),
            "random": bytes(rng.randrange(1, 256) for _ in range(NAME_FIELD)),
            "name then garbage": b"\\index.php" + bytes(rng.randrange(1, 256)
                                                       for _ in range(NAME_FIELD - 10))}[kind]
    assert len(text) == NAME_FIELD and b"\0" not in text
    return text


def raw_record(length: int, name_field: bytes, contents: bytes = b"") -> bytes:
    return struct.pack("<i", length) + name_field.ljust(NAME_FIELD, b"\0") + contents


@dataclass
class Mutation:
    label: str
    payload: bytes
    damaged: bool  # True: must give message 3; False: any sound outcome


def insert(records: list, position: int, record: bytes) -> bytes:
    return b"".join(records[:position] + [record] + records[position:])


DAMAGED_KINDS = ["hostile file", "hostile directory", "short directory", "no NUL",
                 "below -1", "beyond the end", "cut short", "too long", "directory twice",
                 "file onto a directory", "file in no directory"]


def damaged_mutation(rng: random.Random, kind: str, place: Place) -> Mutation:
    """One record of damage, put at a random place of a sound payload: the
    stub must refuse it with message 3."""
    records = base_records()
    position = rng.randrange(len(records) + 1)
    if kind == "hostile file":
        record = file_record(rng.choice(hostile_names(winpath(place.root))).encode("ascii"),
                             b"escaped")
    elif kind == "hostile directory":
        prefix = rng.choice([b"pack", b"XXXX", b"\\..\\"])
        record = dir_record(prefix + rng.choice(hostile_names(winpath(place.root))).encode("ascii"))
    elif kind == "short directory":
        # Fewer than 4 bytes, exactly the folder, or no separator after it
        # (which would make a sibling of the extraction directory).
        record = dir_record(rng.choice([b"", b"p", b"pa", b"pac", b"pack", b"packESC",
                                        b"pack.ESC", b"pac\\", b"pa\\x", b"XXXX", b"pack ",
                                        b"pack/x", b"pack:x"]))
    elif kind == "no NUL":
        field_kind = rng.choice(["long", "random", "name then garbage"])
        length = rng.choice([-1, 4])
        record = raw_record(length, field_without_nul(rng, field_kind),
                            b"" if length == -1 else b"abcd")
        kind += f" ({field_kind})"
    elif kind == "below -1":
        length = rng.choice([-2, -3, -1028, -65535, -2 ** 31, rng.randrange(-2 ** 31, -1)])
        record = raw_record(length, b"\\below.txt", b"abcd")
    elif kind == "beyond the end":
        # The length counts more bytes than the rest of the file holds.
        behind = len(b"".join(records[position:]))
        extra = rng.choice([1, 2, 1027, 1028, 65536, rng.randrange(1, 2 ** 31 - behind)])
        record = raw_record(min(behind + extra, 2 ** 31 - 1), b"\\beyond.txt")
    elif kind == "cut short":
        # A last record whose header or contents the end of the file cuts.
        whole = file_record(b"\\cut.txt", b"contents")
        position, record = len(records), whole[:rng.randrange(4, len(whole))]
    elif kind == "too long":
        # Targets longer than a path buffer, or a component beyond the
        # platform's limit.
        room = 1023 - len(winpath(place.tmp) + "\\vok0")
        name = rng.choice(["\\" + "a" * 300,
                           "\\" + "\\".join(["b" * 100] * ((room + 1) // 101 + 1)),
                           "\\" + "c" * (NAME_FIELD - 2)]).encode("ascii")
        record = dir_record(b"pack" + name) if rng.random() < 0.5 else file_record(name, b"long")
    elif kind == "directory twice":
        position = rng.randrange(1, len(records) + 1)
        record = dir_record(b"pack\\php")
    elif kind == "file onto a directory":
        position = rng.randrange(1, len(records) + 1)
        record = file_record(rng.choice([b"\\php", b"\\php\\"]), b"x")
    else:  # "file in no directory"
        record = file_record(b"\\nodir\\f.txt", b"x")
    return Mutation(f"{kind} at {position}: {record[:48]!r}", insert(records, position, record),
                    True)


SOUND_KINDS = ["length off", "contents off", "header bytes", "random name", "garbage tail"]
HOSTILE_BYTES = b"\\\\\\...:/ CZcz~$ab\x81\x5c\xe0\x00\xff\x01"


def sound_mutation(rng: random.Random, kind: str) -> Mutation:
    """Damage whose outcome depends on how it falls: the stub may refuse the
    payload or run it, but nothing may leave the extraction directory."""
    records = base_records()
    index = rng.randrange(len(records))
    record = bytearray(records[index])
    (length,) = struct.unpack_from("<i", record)
    if kind == "garbage tail":
        # Bytes after a name's terminator mean nothing.
        for n, r in enumerate(records):
            r = bytearray(r)
            end = r.index(b"\0", 4)
            r[end + 1:4 + NAME_FIELD] = rng.randbytes(NAME_FIELD + 3 - end)
            records[n] = bytes(r)
        return Mutation(kind, b"".join(records), False)
    if kind == "length off" and length >= 0:
        # The length word disagrees with the contents behind it.
        delta = rng.choice([-1, 1, -4, 4, 1028, -1028, rng.randrange(-length, 4096)]) or 1
        struct.pack_into("<i", record, 0, max(0, length + delta))
    elif kind == "contents off" and length > 0:
        at = 4 + NAME_FIELD + rng.randrange(length)
        n = rng.randrange(1, 9)
        if rng.random() < 0.5:
            record[at:at] = rng.randbytes(n)
        else:
            del record[at:at + n]
    elif kind == "random name":
        name = bytes(rng.choice(HOSTILE_BYTES) for _ in range(rng.randrange(1, 24)))
        record[4:4 + NAME_FIELD] = (name + b"\0").ljust(NAME_FIELD, b"\0")[:NAME_FIELD]
    else:
        # A few bytes of the length word or of the name text changed.
        kind = "header bytes"
        text_end = record.index(b"\0", 4)
        for _ in range(rng.randrange(1, 4)):
            record[rng.randrange(text_end + 1)] = rng.randrange(256)
    records[index] = bytes(record)
    return Mutation(f"{kind} in record {index}: {bytes(record[:48])!r}", b"".join(records), False)


DAMAGED_COUNT = 1400
SOUND_COUNT = 800
SEED = 20260505


def mutation(i: int, place: Place) -> Mutation:
    """Case i of the seeded mutations, from a seed of its own: the same in
    every run, whichever chunk builds it."""
    rng = random.Random(f"{SEED}:{i}")
    if i < DAMAGED_COUNT:
        case = damaged_mutation(rng, DAMAGED_KINDS[i % len(DAMAGED_KINDS)], place)
    else:
        case = sound_mutation(rng, SOUND_KINDS[i % len(SOUND_KINDS)])
    case.label = f"mutation {i}: {case.label}"
    return case


@pytest.mark.parametrize("chunk", case_chunks())
def test_seeded_mutations(place, chunk):
    for i in range(chunk, DAMAGED_COUNT + SOUND_COUNT, CHUNKS):
        case = mutation(i, place)
        seen = run_and_watch(place, case.payload, case.label)
        if case.damaged:
            assert_not_unpacked(seen, case.label)
        else:
            assert_sound(seen, case.label)
        place.clear()


# Double-byte characters of code page 932 whose second byte is 0x5C: under
# that code page no separator, under 1252 two characters, a backslash last.
DOUBLE = ["ソ", "表", "能", "十"]
DOUBLE_BYTE_COUNT = 240


def double_byte_mutation(rng: random.Random, i: int) -> tuple:
    """(case, whether it must run) under code page 932: names that hold
    double-byte characters, refused when a component is "..", empty or
    holds a colon, run when they are plain names; or random ones."""
    records = base_records()
    d = [c.encode("cp932") for c in rng.sample(DOUBLE, 2)]
    if i % 3 == 0:
        name = rng.choice([b"\\%s\\..\\ESC", b"\\%s\\..\\..\\..\\up.txt", b"\\%s/..\\ESC",
                           b"\\%s:x", b"\\%s\\\\x", b"\\%s\\", b"\\..\\%s", b"\\%s\\.",
                           b"\\sub\\%s\\..\\..\\ESC"]) % d[0]
        records.append(file_record(name, b"escaped") if rng.random() < 0.5
                       else dir_record(b"pack" + name))
        return Mutation(f"refused {name!r}", b"".join(records), True), False
    if i % 3 == 1:
        # A directory and a file in it, named with those characters.
        records += [dir_record(b"pack\\" + d[0]), file_record(b"\\" + d[0] + b"\\" + d[1], b"db"),
                    file_record(b"\\sub\\" + d[1] + b".txt", b"db")]
        return Mutation(f"plain {d!r}", b"".join(records), False), True
    name = b"\\" + b"".join(rng.choice(d + [b"\\", b".", b":", b" ", b"a", b"\x81"])
                            for _ in range(rng.randrange(1, 10)))
    records.insert(rng.randrange(len(records) + 1), file_record(name, b"random"))
    return Mutation(f"random {name!r}", b"".join(records), False), False


@pytest.mark.parametrize("chunk", [0, 1])
def test_seeded_double_byte_names(place, chunk):
    for i in range(chunk, DOUBLE_BYTE_COUNT, 2):
        case, runs = double_byte_mutation(random.Random(f"{SEED}:double:{i}"), i)
        label = f"double-byte {i}: {case.label}"
        seen = run_and_watch(place, case.payload, label, CP932_LOCALE)
        if case.damaged:
            assert_not_unpacked(seen, label)
        elif runs:
            assert (seen.rest, seen.status, seen.ran, seen.left) == (b"ran\n", 0, True, None), label
        else:
            assert_sound(seen, label)
        place.clear()


def test_double_byte_names_read_under_code_page_1252_are_refused(place):
    """The same bytes under code page 1252: a 0x5C is a separator there, so
    a name that ends in one has an empty last component."""
    for char in DOUBLE:
        name = b"\\" + char.encode("cp932")
        seen = run_and_watch(place, b"".join(base_records()) + file_record(name, b"x"), repr(name))
        assert_not_unpacked(seen, repr(name))
        place.clear()


def test_garbage_after_every_name_changes_nothing(place):
    """Readers ignore the bytes after a name's terminator: with all of them
    garbage the application runs as from a clean payload."""
    rng = random.Random(SEED + 1)
    records = []
    for r in base_records():
        r = bytearray(r)
        end = r.index(b"\0", 4)
        r[end + 1:4 + NAME_FIELD] = bytes(rng.randrange(1, 256) for _ in range(NAME_FIELD + 3 - end))
        records.append(bytes(r))
    seen = run_and_watch(place, b"".join(records), "garbage tails")
    assert (seen.rest, seen.status, seen.ran, seen.left) == (b"ran\n", 0, True, None)
    assert read_record(place.record).args[3:] == []
