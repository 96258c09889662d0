"""a.exe signed after packing, and what the three programs declare about
themselves. Signing (Debian's osslsigncode, with a certificate made here by
openssl) pads the file to a multiple of 8 bytes and appends a certificate
table that the PE security directory points at: the stub must stop its
payload there, whatever the padding, and refuse a table entry that makes no
sense before it unpacks anything. The manifest, the Terminal-Server flag and
the version resource are read back from the built files by a small PE
reader of our own."""
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from pathlib import Path

import pytest

from messages import text
from oracles import left_in, said
from scene import Scene, pkvok
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, STUB_SIZE, banner, make_app, message,
                      read_record, tree_records, tree_snapshot)

NOT_UNPACKED = text("STUB_NOT_UNPACKED")
VOK = banner("VOK")

IMAGE_DIRECTORY_ENTRY_RESOURCE = 2
IMAGE_DIRECTORY_ENTRY_SECURITY = 4
IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE = 0x8000
RT_VERSION = 16
RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1


# ---------------------------------------------------------------- a PE reader

@dataclass
class Pe:
    data: bytes
    directories: int         # file offset of the data directory array
    dll_characteristics: int
    sections: list           # (virtual address, virtual size, file offset, file size)

    def directory(self, index: int) -> tuple:
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def at_rva(self, rva: int) -> int:
        for va, vsize, raw, rawsize in self.sections:
            if va <= rva < va + max(vsize, rawsize):
                return raw + rva - va
        raise AssertionError(f"RVA {rva:#x} in no section")


def read_pe(data: bytes) -> Pe:
    assert data[:2] == b"MZ"
    (nt,) = struct.unpack_from("<I", data, 0x3C)
    assert data[nt:nt + 4] == b"PE\0\0"
    sections_count, = struct.unpack_from("<H", data, nt + 6)
    optional_size, = struct.unpack_from("<H", data, nt + 20)
    optional = nt + 24
    magic, = struct.unpack_from("<H", data, optional)
    assert magic == 0x10B, "a PE32 image"
    dll_characteristics, = struct.unpack_from("<H", data, optional + 70)
    sections = []
    for i in range(sections_count):
        at = optional + optional_size + 40 * i
        vsize, va, rawsize, raw = struct.unpack_from("<IIII", data, at + 8)
        sections.append((va, vsize, raw, rawsize))
    return Pe(data, optional + 96, dll_characteristics, sections)


def resources(data: bytes) -> dict:
    """(type, id, language) -> bytes of every resource with numeric ids."""
    pe = read_pe(data)
    rva, _ = pe.directory(IMAGE_DIRECTORY_ENTRY_RESOURCE)
    assert rva, "no resource directory"
    base = pe.at_rva(rva)
    found = {}

    def walk(table: int, path: tuple):
        named, numbered = struct.unpack_from("<HH", data, base + table + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + table + 16 + 8 * i)
            key = path + (None if name & 0x80000000 else name,)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, key)
            else:
                data_rva, size = struct.unpack_from("<II", data, base + target)
                found[key] = data[pe.at_rva(data_rva):pe.at_rva(data_rva) + size]

    walk(0, ())
    return found


def version_block(data: bytes, at: int = 0) -> tuple:
    """One node of a version resource: (key, value bytes, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        node = version_block(data, child)
        children.append(node)
        child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
    return key, value, children


def version_info(data: bytes) -> tuple:
    """The fixed file information's four version words and file type, and
    the strings of every string table."""
    key, fixed, children = version_block(data)
    assert key == "VS_VERSION_INFO"
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == 0xFEEF04BD
    file_type, = struct.unpack_from("<I", fixed, 36)
    strings = {}
    for name, _, tables in children:
        if name == "StringFileInfo":
            for _, _, entries in tables:
                for entry, text, _ in entries:
                    strings[entry] = text.decode("utf-16-le").rstrip("\0")
    words = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return words(file_ms, file_ls), words(product_ms, product_ls), file_type, strings


def security_entry(data: bytes) -> tuple:
    return read_pe(data).directory(IMAGE_DIRECTORY_ENTRY_SECURITY)


def with_security_entry(data: bytes, offset: int, size: int) -> bytes:
    at = read_pe(data).directories + 8 * IMAGE_DIRECTORY_ENTRY_SECURITY
    return data[:at] + struct.pack("<II", offset, size) + data[at + 8:]


# ---------------------------------------------------------------- signing

@dataclass
class Signer:
    cert: Path
    key: Path

    def sign(self, unsigned: Path, signed: Path) -> Path:
        subprocess.run(["osslsigncode", "sign", "-certs", str(self.cert), "-key", str(self.key),
                        "-n", "vok test application", "-h", "sha256",
                        "-in", str(unsigned), "-out", str(signed)],
                       check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return signed

    def verify(self, signed: Path) -> subprocess.CompletedProcess:
        # The certificate signs itself: trusted here as its own authority.
        return subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.cert),
                               "-in", str(signed)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


@pytest.fixture(scope="session")
def signer(tmp_path_factory) -> Signer:
    directory = tmp_path_factory.mktemp("signer")
    s = Signer(directory / "cert.pem", directory / "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", str(s.key), "-out", str(s.cert), "-days", "2",
                    "-subj", "/CN=vok test signer", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return s


def align8(n: int) -> int:
    return (n + 7) // 8 * 8


# ---------------------------------------------------------------- the place of a run

@dataclass
class Place(Scene):
    """A scene whose a.exe is bin\\a.exe, written afresh for each run."""

    def __init__(self, root: Path):
        super().__init__(root)
        (self.cwd / "here.txt").write_bytes(b"here")
        self.exe = self.root / "bin" / "a.exe"
        self.exe.parent.mkdir()

    def run_image(self, data: bytes, args=(), locale: str = DEFAULT_LOCALE):
        """Runs data as bin\\a.exe from cwd."""
        return self.run(self.put(data, "bin/a.exe"), args=list(args), locale=locale)


@pytest.fixture
def place(tmp_path) -> Place:
    return Place(tmp_path / "place")


def unpacked(snapshot: Path) -> dict:
    """The stand-in's copy of the extraction directory without what the stub
    writes itself."""
    return {k: v for k, v in tree_snapshot(snapshot).items()
            if k not in ("__system.php", "php/php.ini", "php/php.def")}


def packed(pack: Path) -> dict:
    return {k: v for k, v in tree_snapshot(pack).items() if k != "php/php.ini"}


# ---------------------------------------------------------------- signed a.exe runs

@pytest.mark.parametrize("locale", [DEFAULT_LOCALE, CP932_LOCALE])
def test_a_signed_a_exe_verifies_and_runs_as_the_unsigned_one(tmp_path, signer, locale):
    work = tmp_path / "work"
    pack = make_app(work / "pack", "echo signed or not\nexit 42\n")
    if locale == CP932_LOCALE:
        (pack / "表").mkdir()
        (pack / "表" / "ソ.txt").write_bytes(b"so")
    (pack / "data").mkdir()
    (pack / "data" / "table.bin").write_bytes(bytes(range(256)) * 40)
    (pack / "data" / "empty").mkdir()
    (pack / "zeros.bin").write_bytes(b"z" + b"\0" * 20)
    shutil.copyfile(BIN / "vok.exe", work / "vok.exe")
    assert pkvok(work, locale=locale).status == 0
    unsigned = (work / "a.exe").read_bytes()

    signed_path = signer.sign(work / "a.exe", tmp_path / "signed.exe")
    verified = signer.verify(signed_path)
    assert verified.returncode == 0, verified.stdout.decode(errors="replace")
    assert b"Signature verification: ok" in verified.stdout
    signed = signed_path.read_bytes()
    assert security_entry(signed)[0] >= len(unsigned)

    # Both from the same place, so that every path the application sees is the same.
    place = Place(tmp_path / "place")
    seen = []
    args = ["one", "two words", "", 'a "quoted" one']
    if locale == CP932_LOCALE:
        args.append("表 ソ")
    for data in (unsigned, signed):
        r = place.run_image(data, args, locale)
        assert (r.status, r.out, r.err) == (42, VOK + b"signed or not\n", b"")
        assert left_in(place.tmp) == []
        seen.append((read_record(place.record), unpacked(place.snapshot)))
        shutil.rmtree(place.out)
        place.out.mkdir()
    (rec_unsigned, tree_unsigned), (rec_signed, tree_signed) = seen
    assert rec_signed.args == rec_unsigned.args
    assert rec_signed.args[3:] == [a.encode("cp932") for a in args]
    assert rec_signed.ini == rec_unsigned.ini
    assert tree_signed == tree_unsigned == packed(pack)


def app_with_length(root: Path, remainder: int, last: str) -> tuple:
    """An application folder whose packed a.exe is 8k + remainder bytes
    long, its last record (walked in sorted order) last: a file ending in
    more zero bytes than any padding, an empty file or an empty directory.
    Returns the folder and its payload."""
    pack = make_app(root / "pack", "echo ran\n")

    def payload(filler: int) -> bytes:
        (pack / "fill.bin").write_bytes(b"f" * filler)
        return tree_records(pack)

    if last == "zeros":
        (pack / "zz.bin").write_bytes(b"contents then zeros" + b"\0" * 9)
    elif last == "empty file":
        (pack / "zz.bin").write_bytes(b"")
    else:
        (pack / "zz").mkdir()
    data = payload((remainder - STUB_SIZE - len(payload(0))) % 8 + 8)
    assert (STUB_SIZE + len(data)) % 8 == remainder
    return pack, data


PADDINGS = [(r, "zeros") for r in range(8)] + [(1, "empty file"), (1, "empty directory"),
                                               (4, "empty directory")]


@pytest.mark.parametrize("remainder, last", PADDINGS,
                         ids=[f"8k+{r}, {last}" for r, last in PADDINGS])
def test_a_signed_a_exe_runs_whatever_padding_signing_added(place, signer, remainder, last):
    # A last record ending in zero bytes looks like padding: none of it may
    # be cut, and none of the padding taken for a record.
    pack, payload = app_with_length(place.root, remainder, last)
    unsigned = place.root / "unsigned.exe"
    unsigned.write_bytes((BIN / "vok.exe").read_bytes() + payload)
    signed = signer.sign(unsigned, place.root / "signed.exe").read_bytes()
    length = STUB_SIZE + len(payload)
    table, size = security_entry(signed)
    assert (table, table + size) == (align8(length), len(signed))
    assert signed[length:table] == b"\0" * (table - length)

    r = place.run_image(signed)
    assert (r.status, r.out, r.err) == (0, VOK + b"ran\n", b"")
    assert unpacked(place.snapshot) == packed(pack)
    assert left_in(place.tmp) == []


@pytest.mark.parametrize("remainder, last", PADDINGS,
                         ids=[f"8k+{r}, {last}" for r, last in PADDINGS])
def test_a_signed_then_unsigned_a_exe_runs_with_the_padding_left_behind(place, signer,
                                                                         remainder, last):
    # Removing the signature empties the security entry and drops the
    # table, but keeps the zero bytes that brought the file to a multiple of 8.
    pack, payload = app_with_length(place.root, remainder, last)
    unsigned = place.root / "unsigned.exe"
    unsigned.write_bytes((BIN / "vok.exe").read_bytes() + payload)
    signer.sign(unsigned, place.root / "signed.exe")
    subprocess.run(["osslsigncode", "remove-signature", "-in", str(place.root / "signed.exe"),
                    "-out", str(place.root / "unsigned-again.exe")],
                   check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    again = (place.root / "unsigned-again.exe").read_bytes()
    length = STUB_SIZE + len(payload)
    assert security_entry(again) == (0, 0)
    assert len(again) == align8(length) and again[length:] == b"\0" * (len(again) - length)

    r = place.run_image(again)
    assert (r.status, r.out, r.err) == (0, VOK + b"ran\n", b"")
    assert unpacked(place.snapshot) == packed(pack)
    assert left_in(place.tmp) == []


# ---------------------------------------------------------------- damaged entries

def signed_vok_then_packed(place: Place, signer, payload: bytes) -> bytes:
    """A payload behind a vok.exe that was signed first, as an earlier pkvok
    packed it (pkvok now refuses such a stub): the payload lands behind the
    certificate table."""
    signed = signer.sign(BIN / "vok.exe", place.root / "signed-vok.exe").read_bytes()
    return signed + payload


def test_pkvok_refuses_a_signed_vok_exe(tmp_path, signer):
    work = tmp_path / "work"
    make_app(work / "pack")
    signer.sign(BIN / "vok.exe", work / "vok.exe")
    (work / "a.exe").write_bytes(b"an older a.exe")
    r = pkvok(work)
    assert (r.status, r.err) == (1, b"")
    assert r.out == banner("ZEVEV") + \
        b"  ! vok.exe (signed: sign a.exe after packing, not the stub)\r\n" + \
        message(text("PACK_NOT_CREATED"))
    assert not (work / "a.exe").exists()


# How each case changes a signed a.exe whose unsigned length is 8k + 3:
# (table offset, table size, file length) -> the new entry.
ENTRY_DAMAGE = {
    "table past the end": lambda t, s, n: (n + 8, s),
    "table before the payload": lambda t, s, n: (STUB_SIZE - 8, n - STUB_SIZE + 8),
    "table at offset 0": lambda t, s, n: (0, n),
    "size short of the end": lambda t, s, n: (t, s - 8),
    "size past the end": lambda t, s, n: (t, s + 8),
    "size 0": lambda t, s, n: (t, 0),
    "table inside the last record": lambda t, s, n: (t - 8, s + 8),
    "table 8 bytes after the padding": lambda t, s, n: (t + 8, s - 8),
}


@pytest.mark.parametrize("case", list(ENTRY_DAMAGE) + ["padding not zero", "stub signed first"])
def test_a_damaged_security_entry_gives_message_3_before_unpacking(place, signer, case):
    pack, payload = app_with_length(place.root, 3, "zeros")
    if case == "stub signed first":
        data = signed_vok_then_packed(place, signer, payload)
    else:
        unsigned = place.root / "unsigned.exe"
        unsigned.write_bytes((BIN / "vok.exe").read_bytes() + payload)
        data = signer.sign(unsigned, place.root / "signed.exe").read_bytes()
        table, size = security_entry(data)
        if case == "padding not zero":
            data = data[:table - 1] + b"\1" + data[table:]
        else:
            data = with_security_entry(data, *ENTRY_DAMAGE[case](table, size, len(data)))
    place.exe.write_bytes(data)
    before = place.outside()
    r = place.run_image(data)
    assert (r.status, r.out, r.err) == (3, VOK + said(NOT_UNPACKED, place.extraction()), b"")
    # Only the system variables file, written before the payload is read.
    assert tree_snapshot(place.extraction_dir()).keys() == {"__system.php"}
    assert place.outside() == before
    assert not place.record.exists()


# ---------------------------------------------------------------- what the programs declare

PROGRAMS = {
    "vok": "The stub that unpacks and runs a packed PHP application",
    "devvok": "Runs a PHP application in place for development",
    "pkvok": "Packs a PHP application folder into a.exe",
}

SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"


@pytest.mark.parametrize("program", list(PROGRAMS))
def test_the_program_is_terminal_server_aware_and_runs_as_invoker(program):
    data = (BIN / f"{program}.exe").read_bytes()
    assert read_pe(data).dll_characteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE
    manifests = {k: v for k, v in resources(data).items() if k[0] == RT_MANIFEST}
    # The loader reads a program's manifest only under this id.
    assert [k[1] for k in manifests] == [CREATEPROCESS_MANIFEST_RESOURCE_ID]
    root = ET.fromstring(next(iter(manifests.values())))
    assert root.tag == ASM_V1 + "assembly"
    levels = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                          f"{ASM_V3}requestedExecutionLevel")
    assert [(e.get("level"), e.get("uiAccess")) for e in levels] == [("asInvoker", "false")]
    ids = [e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")]
    assert sorted(ids) == sorted(SUPPORTED_OS)
    # Nothing that would change how the programs name files or which code
    # page they speak: no activeCodePage, longPathAware or any other setting.
    tags = {e.tag.split("}")[-1] for e in root.iter()}
    assert tags == {"assembly", "trustInfo", "security", "requestedPrivileges",
                    "requestedExecutionLevel", "compatibility", "application", "supportedOS"}
    assert b"activeCodePage" not in data


@pytest.mark.parametrize("program", list(PROGRAMS))
def test_the_program_describes_itself_in_its_version_resource(program):
    data = (BIN / f"{program}.exe").read_bytes()
    versions = [v for k, v in resources(data).items() if k[0] == RT_VERSION]
    assert len(versions) == 1
    file_version, product_version, file_type, strings = version_info(versions[0])
    assert file_version == product_version == (0, 7, 0, 0)
    assert file_type == 1  # VFT_APP
    assert strings == {
        "FileDescription": PROGRAMS[program],
        "FileVersion": "0.07",
        "ProductVersion": "0.07",
        "ProductName": "vok",
        "InternalName": program,
        "OriginalFilename": f"{program}.exe",
        "LegalCopyright": "Copyright (C) 2026 the vok developers",
    }


def test_the_stub_with_its_resources_is_still_the_stub_size():
    assert (BIN / "vok.exe").stat().st_size == STUB_SIZE
    assert security_entry((BIN / "vok.exe").read_bytes()) == (0, 0)
