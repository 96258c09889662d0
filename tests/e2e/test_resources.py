"""a.exe's own icon and version resource (pkvok --icon, --name, --company,
--version, --description, --copyright), read back through Windows' own
calls by tests/tools/resource_probe.cc: LoadLibraryExW as an image
resource, FindResource, LookupIconIdFromDirectoryEx,
CreateIconFromResourceEx, ExtractIconExW, GetFileVersionInfoW and
VerQueryValueW; before and after signing, with the payload where it always
was. The .ico files are made here: bitmap frames and a PNG frame."""
import functools
import re
import shutil
import struct
import subprocess
import zlib
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from messages import text
from oracles import left_in
from scene import pkvok as pkvok_in, workplace
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, STUB_SIZE, banner, message, run,
                      stub_bytes, tree_records, winpath)
from conftest_settings import SETTINGS_VERSION, WAIT, read_settings
from pe_checksum import pe_checksum
from test_signing import RT_MANIFEST, RT_VERSION, read_pe, resources, signer  # noqa: F401

RT_ICON, RT_GROUP_ICON = 3, 14
WINDRES = "i686-w64-mingw32-windres"
ENTRY_FAILED = text("PACK_ENTRY_FAILED", braces=True)
BAD_OPTION = text("PACK_BAD_OPTION", braces=True)
DONE = text("PACK_DONE", "pack")
# A soft hyphen, an umlaut and kanji: no single ANSI code page holds them all.
NAME = "Rechnungs\u00adtool Müller 田中"
STRING_KEYS = ("CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
               "OriginalFilename", "ProductName", "ProductVersion")


# ---------------------------------------------------------------- .ico files

def bitmap_frame(size: int, bits: int = 32, mask: bool = True) -> bytes:
    """A DIB as an icon holds it: header (height doubled), colour table,
    rows of pixels, transparency mask."""
    row = (size * bits + 31) // 32 * 4
    table = bytes(i % 256 for i in range(4 << bits)) if bits <= 8 else b""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
    pixels = bytes((i * 7 + size) % 251 for i in range(row * size))
    return header + table + pixels + (b"\0" * ((size + 31) // 32 * 4 * size) if mask else b"")


def png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_frame(size: int, filler: int = 0) -> bytes:
    """An RGBA PNG; filler adds a private chunk of that many bytes (12 more
    for its frame) that decoders skip."""
    rows = b"".join(b"\0" + bytes([size % 256, 60, 120, 255]) * size for _ in range(size))
    extra = png_chunk(b"vkPd", bytes(filler)) if filler else b""
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(rows)) + extra + png_chunk(b"IEND", b""))


@dataclass
class Frame:
    size: int       # pixels; 256 is stored as 0
    bits: int
    data: bytes
    colours: int = 0


def ico_file(frames, kind: int = 1) -> bytes:
    out = struct.pack("<HHH", 0, kind, len(frames))
    at = 6 + 16 * len(frames)
    for f in frames:
        out += struct.pack("<BBBBHHII", f.size % 256, f.size % 256, f.colours, 0, 1, f.bits,
                           len(f.data), at)
        at += len(f.data)
    return out + b"".join(f.data for f in frames)


def standard_frames() -> list:
    """16, 24, 32 and 48 px at 32 bits, 32 px at 8 bits with its palette,
    and 256 px as PNG: what an icon editor writes."""
    return ([Frame(s, 32, bitmap_frame(s)) for s in (16, 24, 32, 48)] +
            [Frame(32, 8, bitmap_frame(32, 8)), Frame(256, 32, png_frame(256))])


# ---------------------------------------------------------------- reading back

@dataclass
class Probe:
    icons: dict = field(default_factory=dict)    # id -> bytes
    groups: dict = field(default_factory=dict)   # id -> bytes
    picks: dict = field(default_factory=dict)    # size -> (id, width, height, bits)
    extract: tuple = None                        # (count, width, height, bits)
    fixed: tuple = None
    translations: list = field(default_factory=list)
    strings: dict = field(default_factory=dict)  # key -> text or None
    errors: list = field(default_factory=list)


def probe(exe: Path) -> Probe:
    r = run(BIN / "resource_probe.exe", args=[winpath(exe)])
    assert r.status == 0, r.out
    p = Probe()
    for line in r.out.decode("ascii").splitlines():
        kind, *words = line.split(" ")
        if kind in ("icon", "group"):
            (p.icons if kind == "icon" else p.groups)[int(words[0])] = bytes.fromhex(words[1])
        elif kind == "pick":
            p.picks[int(words[0])] = tuple(int(w) if w != "-" else None for w in words[1:])
        elif kind == "extract":
            p.extract = tuple(int(w) if w != "-" else None for w in words)
        elif kind == "fixed":
            p.fixed = tuple(int(w, 16) for w in words)
        elif kind == "translation":
            p.translations.append(tuple(int(w, 16) for w in words))
        elif kind == "string":
            p.strings[words[0]] = None if words[1] == "-" else bytes.fromhex(words[1]).decode(
                "utf-16-le", "surrogatepass")
        else:
            p.errors.append(line)
    return p


def group_entries(data: bytes) -> list:
    reserved, kind, count = struct.unpack_from("<HHH", data)
    assert (reserved, kind) == (0, 1) and len(data) == 6 + 14 * count
    return [struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i) for i in range(count)]


def version_strings(name=None, company=None, version=None, description=None,
                    copyright=None) -> dict:
    """What a.exe's StringFileInfo says for the options given."""
    return {"CompanyName": company, "FileDescription": description or name,
            "FileVersion": version, "InternalName": "a", "LegalCopyright": copyright,
            "OriginalFilename": "a.exe", "ProductName": name, "ProductVersion": version}


@dataclass
class Headers:
    sections: int
    size_of_initialized_data: int
    size_of_image: int
    checksum_at: int
    checksum: int
    section_table: list  # (name, virtual size, virtual address, raw size, raw offset)


def headers(data: bytes) -> Headers:
    nt, = struct.unpack_from("<I", data, 0x3C)
    count, = struct.unpack_from("<H", data, nt + 6)
    optional_size, = struct.unpack_from("<H", data, nt + 20)
    optional = nt + 24
    table = []
    for i in range(count):
        at = optional + optional_size + 40 * i
        table.append(struct.unpack_from("<8sIIII", data, at))
    return Headers(count, struct.unpack_from("<I", data, optional + 8)[0],
                   struct.unpack_from("<I", data, optional + 56)[0], optional + 64,
                   struct.unpack_from("<I", data, optional + 64)[0], table)


def tree_is_sorted(data: bytes) -> bool:
    """Every level of the resource tree lists its IDs in ascending order."""
    pe = read_pe(data)
    rva, _ = pe.directory(2)
    base = pe.at_rva(rva)

    def level(table: int, depth: int) -> bool:
        named, numbered = struct.unpack_from("<HH", data, base + table + 12)
        entries = [struct.unpack_from("<II", data, base + table + 16 + 8 * i)
                   for i in range(named + numbered)]
        ids = [name for name, _ in entries]
        return (named == 0 and ids == sorted(set(ids)) and
                all(depth == 2 or level(target & 0x7FFFFFFF, depth + 1) for _, target in entries))

    return level(0, 0)


# ---------------------------------------------------------------- packing

# pkvok started with a UTF-16 command line: texts outside the ANSI code page reach it whole.
pkvok = functools.partial(pkvok_in, wide=True)
SCRIPT = "echo packed with resources\nexit 7\n"


def refused_output(what: str, why: str) -> bytes:
    return (banner("ZEVEV") + f"  ! {what} ({why})\r\n".encode("ascii") +
            message(ENTRY_FAILED.format(what)))


FULL_OPTIONS = {"name": NAME, "company": "Müller & Söhne GmbH", "version": "2.3.1",
                "description": "Rechnungen schreiben – 請求書", "copyright": "© 2026 Müller"}


@dataclass
class Packed:
    work: Path
    frames: list
    unsigned: Path
    signed: Path
    probes: dict  # "unsigned"/"signed" -> Probe


@pytest.fixture(scope="module")
def packed(tmp_path_factory, signer) -> Packed:
    """One a.exe with every option, packed under code page 932, and its
    signed copy: built once, read by several tests."""
    root = tmp_path_factory.mktemp("resources")
    work = workplace(root, SCRIPT)
    frames = standard_frames()
    (work / "Müller 田中.ico").write_bytes(ico_file(frames))
    args = ["--icon", "Müller 田中.ico"]
    for option, value in FULL_OPTIONS.items():
        args += [f"--{option}", value]
    r = pkvok(work, *args, locale=CP932_LOCALE)
    assert r.status == 0, r.out
    assert r.out.endswith(message(DONE))
    signed = signer.sign(work / "a.exe", root / "signed.exe")
    verified = signer.verify(signed)
    assert b"Signature verification: ok" in verified.stdout, verified.stdout
    return Packed(work, frames, work / "a.exe", signed,
                  {"unsigned": probe(work / "a.exe"), "signed": probe(signed)})


# ---------------------------------------------------------------- what Windows reads

@pytest.mark.parametrize("which", ["unsigned", "signed"])
def test_windows_reads_every_icon_image_and_picks_each_size(packed, which):
    p = packed.probes[which]
    assert p.errors == []
    frames = packed.frames
    # Every image unchanged, PNG too, under the IDs the group names.
    assert p.icons == {i + 1: f.data for i, f in enumerate(frames)}
    [(group_id, group)] = p.groups.items()
    assert group_entries(group) == [(f.size % 256, f.size % 256, f.colours, 0, 1, f.bits,
                                     len(f.data), i + 1) for i, f in enumerate(frames)]
    # Windows chooses the 32-bit image of each size (not the 8-bit 32 px one)
    # and makes an icon of it.
    assert p.picks == {16: (1, 16, 16, 32), 24: (2, 24, 24, 32), 32: (3, 32, 32, 32),
                       48: (4, 48, 48, 32), 256: (6, 256, 256, 32)}
    assert p.extract[:3] == (1, 32, 32)


@pytest.mark.parametrize("which", ["unsigned", "signed"])
def test_windows_reads_the_version_texts_exactly(packed, which):
    p = packed.probes[which]
    # 2.3.1 as file and product version, an application for Windows NT.
    assert p.fixed == (0x00020003, 0x00010000, 0x00020003, 0x00010000, 0x3F, 0, 0x40004, 1, 0)
    assert p.translations == [(0x0409, 1200)]
    assert p.strings == version_strings(**FULL_OPTIONS)


def rc_text(text: str) -> str:
    """text as a wide string of a resource script, every UTF-16 unit
    escaped, so that no code page comes between."""
    units = struct.unpack(f"<{len(text.encode('utf-16-le')) // 2}H", text.encode("utf-16-le"))
    return 'L"' + "".join(f"\\x{u:04x}" for u in units) + '"'


def res_resource(res: bytes, kind: int) -> bytes:
    """The data of the first resource of type kind in a .res file."""
    at = 0
    while at < len(res):
        data_size, header_size = struct.unpack_from("<II", res, at)
        if struct.unpack_from("<HH", res, at + 8) == (0xFFFF, kind):
            return res[at + header_size:at + header_size + data_size]
        at = (at + header_size + data_size + 3) & ~3
    raise AssertionError(f"no resource of type {kind}")


@pytest.mark.skipif(not shutil.which(WINDRES), reason="no windres")
def test_the_version_resource_is_what_windres_compiles_from_the_same_texts(packed, tmp_path):
    # binutils' resource compiler, an implementation of its own, as the
    # reference for every length, padding and type word.
    strings = version_strings(**FULL_OPTIONS)
    numbers = ",".join((FULL_OPTIONS["version"].split(".") + ["0"] * 4)[:4])
    script = tmp_path / "version.rc"
    script.write_text("\n".join(
        ["#include <windows.h>", "1 VERSIONINFO", f"FILEVERSION {numbers}",
         f"PRODUCTVERSION {numbers}", "FILEFLAGSMASK VS_FFI_FILEFLAGSMASK", "FILEFLAGS 0",
         "FILEOS VOS_NT_WINDOWS32", "FILETYPE VFT_APP", "FILESUBTYPE VFT2_UNKNOWN", "BEGIN",
         'BLOCK "StringFileInfo"', "BEGIN", 'BLOCK "040904B0"', "BEGIN"] +
        [f'VALUE "{key}", {rc_text(text)}' for key, text in strings.items() if text] +
        ["END", "END", 'BLOCK "VarFileInfo"', "BEGIN", 'VALUE "Translation", 0x0409, 1200',
         "END", "END", ""]), encoding="ascii")
    subprocess.run([WINDRES, str(script), "-O", "res", "-o", str(tmp_path / "version.res")],
                   check=True)
    [ours] = [v for k, v in resources(packed.unsigned.read_bytes()).items() if k[0] == RT_VERSION]
    assert ours == res_resource((tmp_path / "version.res").read_bytes(), RT_VERSION)


def test_the_signed_a_exe_runs_its_payload_like_the_unsigned_one(packed, tmp_path):
    payload = tree_records(packed.work / "pack")
    unsigned = packed.unsigned.read_bytes()
    assert len(unsigned) == STUB_SIZE + len(payload)
    assert unsigned[STUB_SIZE:] == payload
    # Signing sums the whole file again, the certificate table too.
    signed = packed.signed.read_bytes()
    assert headers(signed).checksum == pe_checksum(signed, headers(signed).checksum_at)
    for exe in (packed.unsigned, packed.signed):
        copy = tmp_path / exe.name
        shutil.copyfile(exe, copy)
        tmp = tmp_path / f"tmp-{exe.stem}"
        tmp.mkdir()
        r = run(copy, args=["one", "two words"], cwd=tmp_path, env={"TMP": winpath(tmp)})
        assert (r.status, r.out, r.err) == (7, banner("VOK") + b"packed with resources\n", b"")
        assert left_in(tmp) == []


def test_the_stub_gains_one_section_in_its_padding_and_nothing_else_moves(packed):
    stub = stub_bytes()
    whole = packed.unsigned.read_bytes()
    data = whole[:STUB_SIZE]
    before, after = headers(stub), headers(data)
    # Both sums cover the whole file: vok.exe's its padding, a.exe's the payload.
    image_end = max(s[4] + s[3] for s in before.section_table)
    assert before.checksum == pe_checksum(stub, before.checksum_at)
    assert after.checksum == pe_checksum(whole, after.checksum_at)
    assert after.sections == before.sections + 1
    name, vsize, va, raw_size, raw_at = after.section_table[-1]
    assert name.rstrip(b"\0") == b".rsrc"
    assert [s[0].rstrip(b"\0") for s in after.section_table[:-1]] == [
        b".rsrc0" if s[0].rstrip(b"\0") == b".rsrc" else s[0].rstrip(b"\0")
        for s in before.section_table]
    # Behind the last section in memory and in the file, inside the stub size.
    assert va == before.size_of_image and after.size_of_image == va + (vsize + 0xFFF) // 0x1000 * 0x1000
    assert raw_at == (image_end + 0x1FF) // 0x200 * 0x200 and raw_at + raw_size <= STUB_SIZE
    assert after.size_of_initialized_data == before.size_of_initialized_data + raw_size
    # Between the headers and the new section, every byte is vok's.
    assert data[0x400:raw_at] == stub[0x400:raw_at]
    assert data[raw_at + raw_size:] == stub[raw_at + raw_size:] == bytes(STUB_SIZE - raw_at - raw_size)
    found = resources(data)
    assert tree_is_sorted(data)
    # The loader reads the manifest from the new tree: vok's own, unchanged.
    manifests = {k: v for k, v in found.items() if k[0] == RT_MANIFEST}
    assert manifests == {k: v for k, v in resources(stub).items() if k[0] == RT_MANIFEST}
    assert sorted({k[0] for k in found}) == [RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST]


# ---------------------------------------------------------------- options given alone

ICON_ONLY = "icon only"
CASES = {
    ICON_ONLY: [],
    "version only": ["--version", "1"],
    "four parts, largest": ["--version", "65535.0.65535.9"],
    "name only": ["--name", "Invoice tool"],
    "description and copyright": ["--description", "Writes invoices", "--copyright",
                                  "(c) ACME"],
}


@pytest.mark.parametrize("case", list(CASES))
def test_options_not_given_keep_vok_s_resources_or_their_defaults(tmp_path, case):
    work = workplace(tmp_path, SCRIPT)
    args = list(CASES[case])
    if case == ICON_ONLY:
        (work / "app.ico").write_bytes(ico_file([Frame(32, 32, bitmap_frame(32))]))
        args = ["--icon", "app.ico"]
    r = pkvok(work, *args)
    assert r.status == 0, r.out
    data = (work / "a.exe").read_bytes()
    assert data[STUB_SIZE:] == tree_records(work / "pack")
    p = probe(work / "a.exe")
    found, stub = resources(data), resources(stub_bytes())
    versions = lambda tree: {k: v for k, v in tree.items() if k[0] == RT_VERSION}
    if case == ICON_ONLY:
        # The version resource stays vok's, byte for byte.
        assert versions(found) == versions(stub)
        assert p.strings["ProductName"] == "vok" and list(p.icons) == [1]
        return
    assert p.icons == {} and p.groups == {}
    options = dict(zip((a[2:] for a in args[::2]), args[1::2]))
    assert p.strings == version_strings(**options)
    parts = [int(n) for n in options.get("version", "0").split(".")] + [0, 0, 0]
    assert p.fixed[:4] == (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]) * 2


@pytest.mark.parametrize("locale", [DEFAULT_LOCALE, CP932_LOCALE])
def test_a_name_in_no_single_code_page_round_trips(tmp_path, locale):
    work = workplace(tmp_path, SCRIPT)
    r = pkvok(work, "--name", NAME, "--company", "株式会社 Müller", locale=locale)
    assert r.status == 0, r.out
    p = probe(work / "a.exe")
    assert (p.strings["ProductName"], p.strings["FileDescription"]) == (NAME, NAME)
    assert p.strings["CompanyName"] == "株式会社 Müller"


def test_resources_and_the_settings_block_go_in_together(tmp_path):
    work = workplace(tmp_path, SCRIPT)
    (work / "app.ico").write_bytes(ico_file([Frame(16, 32, bitmap_frame(16))]))
    r = pkvok(work, "--wait", "error", "--icon", "app.ico", "--version", "3.1")
    assert r.status == 0, r.out
    data = (work / "a.exe").read_bytes()
    block = read_settings(data)
    assert (block.version, block.wait, block.payload_length) == (SETTINGS_VERSION, WAIT["error"],
                                                                 len(data) - STUB_SIZE)
    # The block is written last, and the checksum of the whole a.exe after it.
    assert headers(data).checksum == pe_checksum(data, headers(data).checksum_at)
    p = probe(work / "a.exe")
    assert list(p.icons) == [1] and p.strings["FileVersion"] == "3.1"
    assert p.fixed[:2] == (0x00030001, 0)


def test_without_options_a_exe_is_the_stub_and_the_payload(tmp_path):
    work = workplace(tmp_path, SCRIPT)
    assert pkvok(work).status == 0
    assert (work / "a.exe").read_bytes() == stub_bytes() + tree_records(work / "pack")


# ---------------------------------------------------------------- refused

def room_numbers(out: bytes) -> tuple:
    line = out.split(b"\r\n")[4].decode("ascii")
    assert line.startswith("  ! app.ico (icon of ") and line.endswith(")"), line
    words = line[len("  ! app.ico ("):-1].split(" ")
    assert words[0:2] == ["icon", "of"] and words[3:6] == ["bytes,", "room", "for"], line
    return int(words[2]), int(words[6])


def test_an_icon_larger_than_the_room_is_refused_with_both_sizes(tmp_path):
    work = workplace(tmp_path, SCRIPT)
    small = [Frame(s, 32, bitmap_frame(s)) for s in (16, 24, 32, 48)]
    big = small + [Frame(256, 32, png_frame(256, filler=STUB_SIZE // 2))]
    (work / "app.ico").write_bytes(ico_file(big))
    (work / "a.exe").write_bytes(b"older")
    r = pkvok(work, "--icon", "app.ico", "--version", "2.3.1")
    assert r.status == 6
    size, room = room_numbers(r.out)
    # The icon's size is its images and their group directory.
    assert size == sum(len(f.data) for f in big) + 6 + 14 * len(big) > room
    assert r.out == refused_output("app.ico", f"icon of {size} bytes, room for {room}")
    assert (work / "a.exe").read_bytes() == b"older"

    # A 256 px bitmap, larger than the stub itself: the same room, but for
    # the padding behind each image, which is not measured then.
    huge = small + [Frame(256, 32, bitmap_frame(256))]
    (work / "app.ico").write_bytes(ico_file(huge))
    r = pkvok(work, "--icon", "app.ico", "--version", "2.3.1")
    assert r.status == 6
    huge_size, huge_room = room_numbers(r.out)
    assert huge_size == sum(len(f.data) for f in huge) + 6 + 14 * len(huge) > STUB_SIZE
    assert room <= huge_room < room + 8 * len(huge)

    # The room is exact to the alignment of the images: 8 bytes. The PNG is
    # grown by multiples of 8, so the padding behind it stays the same.
    def pack_with(extra: int):
        frames = small + [Frame(256, 32, png_frame(256, filler=extra))]
        (work / "app.ico").write_bytes(ico_file(frames))
        return pkvok(work, "--icon", "app.ico", "--version", "2.3.1")

    base = sum(len(f.data) for f in small) + len(png_frame(256, filler=8)) + 6 + 14 * 5
    fits = 8 + (room - base) // 8 * 8
    r = pack_with(fits)
    assert r.status == 0, r.out
    assert len((work / "a.exe").read_bytes()) == STUB_SIZE + len(tree_records(work / "pack"))
    r = pack_with(fits + 8)
    assert r.status == 6 and room_numbers(r.out)[1] == room


def test_version_texts_larger_than_the_room_are_refused_with_both_sizes(tmp_path):
    work = workplace(tmp_path, SCRIPT)
    # As long as a command line can carry: more than the room in UTF-16.
    r = run(BIN / "pkvok.exe", args=["--name", "Invoice tool", "--description", "x" * 20000],
            cwd=work)
    assert r.status == 6
    line = r.out.split(b"\r\n")[4].decode("ascii")
    size, room = map(int, re.fullmatch(r"  ! version resource \((\d+) bytes, room for (\d+)\)",
                                       line).groups())
    # The description alone takes 40,000 bytes in UTF-16.
    assert size > 2 * 20000 > room
    assert r.out == refused_output("version resource", f"{size} bytes, room for {room}")
    assert not (work / "a.exe").exists()


DAMAGED = {
    "missing": (None, "cannot be opened"),
    "a folder": ("folder", "cannot be opened"),
    "empty file": (b"", "not an icon file"),
    "a PNG file": (png_frame(16), "not an icon file"),
    "a cursor": (ico_file([Frame(32, 32, bitmap_frame(32))], kind=2), "not an icon file"),
    "no images": (struct.pack("<HHH", 0, 1, 0), "not an icon file"),
    "directory cut short": (ico_file([Frame(32, 32, bitmap_frame(32))])[:14],
                            "damaged: its directory is cut short"),
    "image cut short": (ico_file([Frame(32, 32, bitmap_frame(32))])[:-2000],
                        "damaged: an image lies beyond the end of the file"),
    "bitmap smaller than its header says": (
        ico_file([Frame(32, 32, bitmap_frame(32)[:1000])]), "damaged: an image is cut short"),
    "neither bitmap nor PNG": (ico_file([Frame(32, 32, b"GIF89a" + bytes(200))]),
                               "damaged: an image is neither a bitmap nor a PNG"),
    "PNG without its end": (ico_file([Frame(256, 32, png_frame(256)[:-12])]),
                            "damaged: an image is cut short"),
}


@pytest.mark.parametrize("case", list(DAMAGED))
def test_a_missing_or_damaged_icon_is_refused_with_why(tmp_path, case):
    work = workplace(tmp_path, SCRIPT)
    contents, why = DAMAGED[case]
    if contents == "folder":
        (work / "app.ico").mkdir()
    elif contents is not None:
        (work / "app.ico").write_bytes(contents)
    r = pkvok(work, "--icon", "app.ico", "--name", "Invoice tool")
    assert (r.status, r.out) == (6, refused_output("app.ico", why))
    assert not (work / "a.exe").exists()


@pytest.mark.parametrize("version", ["", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "1.-2",
                                     "v1.2", "1.2 beta", "１.２"])
def test_a_version_that_is_not_one_to_four_numbers_is_refused(tmp_path, version):
    work = workplace(tmp_path, SCRIPT)
    (work / "a.exe").write_bytes(b"older")
    r = pkvok(work, f"--version={version}")
    # What has no form in the code page shows as "?".
    shown = version.encode("cp1252", errors="replace").decode("ascii")
    # The line holds the value exactly, in UTF-8 where the code page lacks it.
    line = f"  ! --version {version}" if version else '  ! --version ""'
    assert (r.status, r.out) == (5, banner("ZEVEV") + (line + " (one to four numbers 0-65535: "
                                 "2.3.1)\r\n").encode("utf-8") + message(BAD_OPTION.format(shown)))
    assert (work / "a.exe").read_bytes() == b"older"


def test_a_stub_signed_before_packing_takes_no_resources(tmp_path, signer):
    work = workplace(tmp_path, SCRIPT)
    (work / "vok.exe").unlink()
    signer.sign(BIN / "vok.exe", work / "vok.exe")
    r = pkvok(work, "--name", "Invoice tool")
    # Refused as every signed stub is, before anything is copied.
    assert (r.status, r.out) == (1, banner("ZEVEV") +
                                 b"  ! vok.exe (signed: sign a.exe after packing, not the stub)\r\n"
                                 + message(text("PACK_NOT_CREATED")))
    assert not (work / "a.exe").exists()
