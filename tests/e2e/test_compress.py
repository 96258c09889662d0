"""pkvok --compress: file contents as compressed records of LZ4 blocks.
Every kind of file comes back byte for byte through a.exe, and the payload
is read here by a decoder of our own (LZ4's block format, XXH32), so the
layout is what common/payload.h says, not only what the stub accepts. A
damaged block (its size, kind, checksum, data, or the file cut short in it)
is message 3 before the application runs, with nothing changed outside the
extraction directory. A signed compressed a.exe runs as the unsigned one."""
import random
import shutil
import struct
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from messages import text
from oracles import left_in
from scene import pkvok
from conftest import (BIN, NAME_FIELD, STUB_SIZE, banner, make_app, message, run, tree_snapshot,
                      winpath)
from test_reliability_payload import assert_not_unpacked, place, run_and_watch  # noqa: F401
from test_signing import security_entry, signer  # noqa: F401

DONE = message(text("PACK_DONE", "pack"))
VOK = banner("VOK")
BLOCK = 65536
COMPRESSED = -2
STORED, LZ4 = 0, 1
MIB = 1024 * 1024


# ---------------------------------------------------------------- an independent reader

def xxh32(data: bytes, seed: int = 0) -> int:
    p1, p2, p3, p4, p5 = 2654435761, 2246822519, 3266489917, 668265263, 374761393
    mask = 0xFFFFFFFF

    def rotl(x, r):
        return ((x << r) | (x >> (32 - r))) & mask

    def round_(acc, lane):
        return (rotl((acc + lane * p2) & mask, 13) * p1) & mask

    n, i = len(data), 0
    if n >= 16:
        v = [(seed + p1 + p2) & mask, (seed + p2) & mask, seed, (seed - p1) & mask]
        while i + 16 <= n:
            lanes = struct.unpack_from("<4I", data, i)
            v = [round_(a, b) for a, b in zip(v, lanes)]
            i += 16
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & mask
    else:
        h = (seed + p5) & mask
    h = (h + n) & mask
    while i + 4 <= n:
        h = (rotl((h + struct.unpack_from("<I", data, i)[0] * p3) & mask, 17) * p4) & mask
        i += 4
    while i < n:
        h = (rotl((h + data[i] * p5) & mask, 11) * p1) & mask
        i += 1
    h ^= h >> 15
    h = (h * p2) & mask
    h ^= h >> 13
    h = (h * p3) & mask
    return h ^ (h >> 16)


def lz4_block_decode(src: bytes) -> bytes:
    """LZ4's raw block format: sequences of a token, literals and a match."""
    out = bytearray()
    i = 0

    def length(start, i):
        n = start
        if start == 15:
            while True:
                b = src[i]
                i += 1
                n += b
                if b != 255:
                    break
        return n, i

    while True:
        token = src[i]
        i += 1
        n, i = length(token >> 4, i)
        out += src[i:i + n]
        i += n
        if i >= len(src):
            return bytes(out)
        offset = src[i] | src[i + 1] << 8
        i += 2
        n, i = length(token & 15, i)
        n += 4
        assert 0 < offset <= len(out)
        for _ in range(n):  # copies may overlap what they make
            out.append(out[-offset])


@dataclass
class Block:
    at: int  # offset in the file of its header
    stored: int
    kind: int
    checksum: int


@dataclass
class Entry:
    at: int  # offset in the file of the record
    length: int  # the length word
    name: bytes
    original: int = 0
    body: int = 0
    blocks: list = field(default_factory=list)

    def span(self) -> int:
        if self.length == COMPRESSED:
            return 4 + NAME_FIELD + 8 + self.body
        return 4 + NAME_FIELD + max(self.length, 0)


def read_payload(data: bytes) -> list:
    """The records of a packed file, compressed ones with their blocks,
    checked against the layout as they are read."""
    entries, at = [], STUB_SIZE
    while len(data) - at >= 4:
        (length,) = struct.unpack_from("<i", data, at)
        field_ = data[at + 4:at + 4 + NAME_FIELD]
        entry = Entry(at, length, field_[:field_.index(b"\0")])
        if length == COMPRESSED:
            entry.original, entry.body = struct.unpack_from("<II", data, at + 4 + NAME_FIELD)
            block_at, left = at + 4 + NAME_FIELD + 8, entry.original
            while left > 0:
                stored, kind, checksum = struct.unpack_from("<III", data, block_at)
                piece = min(left, BLOCK)
                assert (kind == STORED and stored == piece) or (kind == LZ4 and 0 < stored < piece), \
                    (entry.name, kind, stored, piece)
                entry.blocks.append(Block(block_at, stored, kind, checksum))
                block_at += 12 + stored
                left -= piece
            assert block_at == at + entry.span(), "the body length is the blocks' length"
        else:
            assert length >= -1
        entries.append(entry)
        at += entry.span()
    assert at == len(data), "bytes left behind the last record"
    return entries


def contents(data: bytes, entry: Entry) -> bytes:
    """A compressed record's file, decoded and every block checked here."""
    out = bytearray()
    left = entry.original
    for block in entry.blocks:
        stored = data[block.at + 12:block.at + 12 + block.stored]
        piece = stored if block.kind == STORED else lz4_block_decode(stored)
        assert len(piece) == min(left, BLOCK)
        assert xxh32(piece) == block.checksum
        out += piece
        left -= len(piece)
    return bytes(out)


# ---------------------------------------------------------------- inputs

def text_bytes(n: int, seed: int) -> bytes:
    """PHP-like lines: compress well, but not to nothing."""
    rng = random.Random(seed)
    words = [b"$this->", b"return ", b"function ", b"array(", b"null", b";\n", b"    ", b"=> ",
             b"if (", b") {\n", b"}\n", b"$value"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + str(rng.randrange(1000)).encode()
    return bytes(out[:n])


def random_bytes(n: int, seed: int) -> bytes:
    return random.Random(seed).randbytes(n)


# name -> contents: every size around a block's edge, and blocks of both kinds.
FILE_KINDS = {
    "empty.txt": b"",
    "one.bin": b"\x00",
    "block-less-one.php": text_bytes(BLOCK - 1, 1),
    "block.php": text_bytes(BLOCK, 2),
    "block-and-one.php": text_bytes(BLOCK + 1, 3),
    "noise.bin": random_bytes(3 * BLOCK + 100, 4),
    "mixed.dll": text_bytes(BLOCK, 5) + random_bytes(BLOCK, 6) + text_bytes(5000, 7),
    "sub/deeper/small.txt": b"hello\r\n",
}


def new_work(root: Path, files: dict, script: str = "echo ran\n") -> Path:
    work = root / "work"
    pack = make_app(work / "pack", script=script)
    for name, data in files.items():
        (pack / name).parent.mkdir(parents=True, exist_ok=True)
        (pack / name).write_bytes(data)
    shutil.copyfile(BIN / "vok.exe", work / "vok.exe")
    return work


def pkvok_compress(work: Path):
    result = pkvok(work, "--compress")
    assert result.status == 0, result.out
    return result


def run_snapshot(exe: Path, root: Path) -> tuple:
    """Runs exe with the stand-in's copy of the extraction directory in
    root/snapshot; the result, the copy without what the stub writes itself,
    and what is left in TMP."""
    temp, snapshot = root / "temp", root / "snapshot"
    for d in (temp, snapshot):
        shutil.rmtree(d, ignore_errors=True)
    temp.mkdir(parents=True)
    result = run(exe, cwd=exe.parent,
                 env={"TMP": winpath(temp), "VOK_STANDIN_SNAPSHOT": winpath(snapshot)})
    tree = {k: v for k, v in tree_snapshot(snapshot).items()
            if k not in ("__system.php", "php/php.ini", "php/php.def")}
    return result, tree, list(temp.iterdir())


def packed_tree(pack: Path) -> dict:
    return {k: v for k, v in tree_snapshot(pack).items() if k != "php/php.ini"}


# ---------------------------------------------------------------- round trips

def test_every_kind_of_file_comes_back_byte_for_byte(tmp_path):
    work = new_work(tmp_path, FILE_KINDS)
    listing = pkvok_compress(work).out
    data = (work / "a.exe").read_bytes()
    entries = read_payload(data)
    files = {e.name: e for e in entries if e.length != -1}
    assert all(e.length == COMPRESSED for e in files.values())
    pack = work / "pack"
    for rel, expected in tree_snapshot(pack).items():
        if expected is not None:
            entry = files[b"\\" + rel.replace("/", "\\").encode()]
            assert entry.original == len(expected) and contents(data, entry) == expected, rel

    # A block that does not shrink is stored, and only such a block.
    kinds = {name: [b.kind for b in e.blocks] for name, e in files.items()}
    assert kinds[b"\\empty.txt"] == [] and kinds[b"\\one.bin"] == [STORED]
    assert kinds[b"\\noise.bin"] == [STORED] * 4
    assert kinds[b"\\mixed.dll"] == [LZ4, STORED, LZ4]
    assert kinds[b"\\block-and-one.php"] == [LZ4, STORED]

    # Each file's line shows its size and what its record holds behind the
    # name; the line below them the totals and their ratio.
    lines = listing.split(b"\r\n")
    for name, e in files.items():
        assert b"  + %s (%d -> %d)" % (name, e.original, 8 + e.body) in lines
    total = sum(e.original for e in files.values())
    stored = sum(8 + e.body for e in files.values())
    tenths = stored * 1000 // total
    assert b"  ~ %d -> %d (%d.%d %%)" % (total, stored, tenths // 10, tenths % 10) in lines
    assert listing.endswith(b"  = a.exe (%d)\r\n" % len(data) + DONE)
    # The blocks waited beside a.exe only while pkvok ran.
    assert left_in(work) == ["a.exe", "pack", "vok.exe"]

    result, tree, left = run_snapshot(work / "a.exe", tmp_path)
    assert (result.status, result.out) == (0, VOK + b"ran\n")
    assert tree == packed_tree(pack) and left == []


@pytest.fixture(scope="session")
def hundred_mb(tmp_path_factory) -> Path:
    """One file of 100 MiB, made once: text and noise in turns, so that both
    kinds of block run through the spill file of pkvok."""
    root = tmp_path_factory.mktemp("hundred")
    text, noise = text_bytes(4 * MIB, 11), random_bytes(MIB, 12)
    work = new_work(root, {})
    with open(work / "pack" / "big.bin", "wb") as f:
        for _ in range(20):
            f.write(text)
            f.write(noise)
    return work


def test_a_file_of_100_mib_comes_back_byte_for_byte(hundred_mb, tmp_path):
    work = hundred_mb
    pkvok_compress(work)
    big = (work / "pack" / "big.bin").stat().st_size
    assert big == 100 * MIB
    data = (work / "a.exe").read_bytes()
    entry = [e for e in read_payload(data) if e.name == b"\\big.bin"][0]
    assert len(entry.blocks) == 1600 and entry.original == big
    assert {b.kind for b in entry.blocks} == {STORED, LZ4}
    assert len(data) < 0.8 * big
    del data
    result, tree, left = run_snapshot(work / "a.exe", tmp_path)
    assert (result.status, result.out, left) == (0, VOK + b"ran\n", [])
    assert tree == packed_tree(work / "pack")


# ---------------------------------------------------------------- damage

@pytest.fixture(scope="module")
def damage_target(tmp_path_factory) -> tuple:
    """A compressed a.exe whose data.bin has blocks of both kinds, with a
    record behind it, and the entry of data.bin."""
    root = tmp_path_factory.mktemp("damage")
    work = new_work(root, {})
    # One listing per folder: data.bin alone in its own, then a later file.
    (work / "pack" / "a").mkdir()
    (work / "pack" / "a" / "data.bin").write_bytes(
        text_bytes(BLOCK, 21) + random_bytes(BLOCK, 22) + text_bytes(7000, 23))
    (work / "pack" / "z.txt").write_bytes(b"after")
    pkvok_compress(work)
    data = (work / "a.exe").read_bytes()
    names = [e.name for e in read_payload(data)]
    entry = read_payload(data)[names.index(b"\\a\\data.bin")]
    assert [b.kind for b in entry.blocks] == [LZ4, STORED, LZ4]
    assert names.index(b"\\z.txt") > names.index(b"\\a\\data.bin")
    return data, entry


def put_word(data: bytes, at: int, value: int) -> bytes:
    return data[:at] + struct.pack("<I", value & 0xFFFFFFFF) + data[at + 4:]


def damages(data: bytes, entry: Entry, rng: random.Random) -> list:
    """(label, damaged file) for every field of the record and its blocks,
    values drawn from rng."""
    words = entry.at + 4 + NAME_FIELD
    cases = [
        ("original size + 1", put_word(data, words, entry.original + 1)),
        ("original size - 1", put_word(data, words, entry.original - 1)),
        ("original size 2 GiB", put_word(data, words, 0x80000000)),
        ("body length + 1", put_word(data, words + 4, entry.body + 1)),
        ("body length - 1", put_word(data, words + 4, entry.body - 1)),
        ("body length huge", put_word(data, words + 4, 0xFFFFFFF0)),
    ]
    for i, block in enumerate(entry.blocks):
        name = f"block {i} ({'lz4' if block.kind == LZ4 else 'stored'})"
        other = STORED if block.kind == LZ4 else LZ4
        for label, at, value in [
            ("size + 1", block.at, block.stored + 1),
            ("size - 1", block.at, block.stored - 1),
            ("size 0", block.at, 0),
            (f"size {BLOCK + 1}", block.at, BLOCK + 1),
            ("size random", block.at, rng.randrange(1 << 32)),
            ("kind flipped", block.at + 4, other),
            ("kind 2", block.at + 4, 2),
            ("kind random", block.at + 4, rng.randrange(2, 1 << 32)),
            ("checksum one bit", block.at + 8, block.checksum ^ (1 << rng.randrange(32))),
        ]:
            cases.append((f"{name}: {label}", put_word(data, at, value)))
        for _ in range(3):
            at = block.at + 12 + rng.randrange(block.stored)
            flipped = data[:at] + bytes([data[at] ^ rng.randrange(1, 256)]) + data[at + 1:]
            cases.append((f"{name}: data byte {at - block.at - 12}", flipped))
        # The file cut in the block's header and in its data.
        for cut in (block.at + rng.randrange(12), block.at + 12 + rng.randrange(block.stored)):
            cases.append((f"{name}: cut at {cut - block.at}", data[:cut]))
    cases.append(("cut in the sizes", data[:words + rng.randrange(8)]))
    return cases


@pytest.mark.parametrize("seed", [1, 2])
def test_a_damaged_block_is_message_3_before_the_application_runs(damage_target, place, seed):
    data, entry = damage_target
    cases = damages(data, entry, random.Random(seed))
    assert len(cases) == 6 + 3 * 14 + 1
    for label, damaged in cases:
        seen = run_and_watch(place, damaged[STUB_SIZE:], label)
        assert_not_unpacked(seen, label)
        # What came before the damaged file was unpacked; nothing of what follows it.
        assert not (seen.left / "z.txt").exists(), label
        place.clear()


# ---------------------------------------------------------------- signing

def test_a_signed_compressed_a_exe_runs_as_the_unsigned_one(tmp_path, signer):  # noqa: F811
    # The signed-file walk must step over compressed records to find where
    # the payload ends: for every padding signing may add.
    work = new_work(tmp_path, {"data/table.php": text_bytes(3 * BLOCK, 31),
                               "data/noise.bin": random_bytes(70000, 32)})
    filler = work / "pack" / "zfill.bin"
    filler.write_bytes(b"\x01")
    pkvok_compress(work)
    # zfill.bin's one block is stored: each byte more in it is one more in a.exe.
    first_padding = -(work / "a.exe").stat().st_size % 8
    for padding in (0, 7):
        filler.write_bytes(random_bytes(1 + (first_padding - padding) % 8, padding))
        pkvok_compress(work)
        unsigned = (work / "a.exe").read_bytes()
        assert -len(unsigned) % 8 == padding
        signed_path = signer.sign(work / "a.exe", tmp_path / f"signed{padding}.exe")
        verified = signer.verify(signed_path)
        assert verified.returncode == 0, verified.stdout.decode(errors="replace")
        assert security_entry(signed_path.read_bytes())[0] == len(unsigned) + padding
        for exe in (work / "a.exe", signed_path):
            result, tree, left = run_snapshot(exe, tmp_path / "run")
            assert (result.status, result.out, left) == (0, VOK + b"ran\n", []), (padding, exe)
            assert tree == packed_tree(work / "pack"), (padding, exe)
