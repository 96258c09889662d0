"""Reading the settings block that pkvok writes into a.exe's image."""
import struct
from dataclasses import dataclass

SETTINGS_SECTION = b".vokset"
SETTINGS_MAGIC = 0x53544B56
SETTINGS_SIZE = 256
CACHE, COMPRESS, QUIET, WINDOWED, VERIFY = 1, 2, 4, 8, 16
WAIT = {"never": 0, "error": 1, "always": 2}
MESSAGES = {"ja": 0, "en": 1, "auto": 2}
SETTINGS_VERSION = 2


@dataclass
class Settings:
    offset: int
    version: int
    size: int
    flags: int
    wait: int
    messages: int
    payload_length: int
    payload_xxh64: int
    payload_sha256: bytes
    application_id: bytes
    data_name: str
    raw: bytes


def pe_sections(data: bytes) -> list:
    """(name, virtual address, raw size, raw offset) of every section."""
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, nt + 6)[0]
    optional_size = struct.unpack_from("<H", data, nt + 20)[0]
    table = nt + 24 + optional_size
    sections = []
    for i in range(count):
        name, _, va, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + 40 * i)
        sections.append((name.rstrip(b"\0"), va, raw_size, raw_at))
    return sections


def read_settings(data: bytes) -> Settings:
    """The block of a stub or a.exe; version 0 means nothing was set."""
    [offset] = [at for name, _, _, at in pe_sections(data) if name == SETTINGS_SECTION]
    raw = data[offset:offset + SETTINGS_SIZE]
    magic, version, size, flags, wait, messages = struct.unpack_from("<IHHIBB", raw, 0)
    assert magic == SETTINGS_MAGIC
    length, xxh = struct.unpack_from("<QQ", raw, 16)
    data_name = raw[80:208].decode("utf-16-le").split("\0", 1)[0]
    return Settings(offset, version, size, flags, wait, messages, length, xxh, raw[32:64],
                    raw[64:80], data_name, raw)


_P1, _P2, _P3 = 11400714785074694791, 14029467366897019727, 1609587929392839161
_P4, _P5 = 9650029242287828579, 2870177450012600261
_M = (1 << 64) - 1


def _rotl(x: int, r: int) -> int:
    return ((x << r) | (x >> (64 - r))) & _M


def _round(acc: int, lane: int) -> int:
    return (_rotl((acc + lane * _P2) & _M, 31) * _P1) & _M


def _merge(acc: int, v: int) -> int:
    return ((acc ^ _round(0, v)) * _P1 + _P4) & _M


def xxh64(data: bytes, seed: int = 0) -> int:
    """XXH64 as xxHash's reference defines it, to check what pkvok stores."""
    n, i = len(data), 0
    if n >= 32:
        v = [(seed + _P1 + _P2) & _M, (seed + _P2) & _M, seed, (seed - _P1) & _M]
        lanes = struct.unpack_from("<%dQ" % (n // 32 * 4), data)
        for j in range(0, len(lanes), 4):
            v = [_round(v[k], lanes[j + k]) for k in range(4)]
        h = (_rotl(v[0], 1) + _rotl(v[1], 7) + _rotl(v[2], 12) + _rotl(v[3], 18)) & _M
        for k in range(4):
            h = _merge(h, v[k])
        i = n // 32 * 32
    else:
        h = (seed + _P5) & _M
    h = (h + n) & _M
    while i + 8 <= n:
        h = ((_rotl(h ^ _round(0, struct.unpack_from("<Q", data, i)[0]), 27)) * _P1 + _P4) & _M
        i += 8
    if i + 4 <= n:
        h = (_rotl(h ^ (struct.unpack_from("<I", data, i)[0] * _P1 & _M), 23) * _P2 + _P3) & _M
        i += 4
    while i < n:
        h = (_rotl(h ^ (data[i] * _P5 & _M), 11) * _P1) & _M
        i += 1
    h ^= h >> 33
    h = (h * _P2) & _M
    h ^= h >> 29
    h = (h * _P3) & _M
    return h ^ (h >> 32)
