"""The PE checksum as the loader's CheckSumMappedFile defines it, written
again here from its documentation: the file's 16-bit little-endian words
summed with every carry folded back in, the checksum field counted as zero,
an odd last byte as a word of its own, then the file's length added."""
import array
import struct
import sys

SUBSYSTEM_GUI, SUBSYSTEM_CUI = 2, 3


def checksum_at(data: bytes) -> int:
    """The checksum field's offset: the same in PE32 and PE32+."""
    nt, = struct.unpack_from("<I", data, 0x3C)
    assert data[nt:nt + 4] == b"PE\0\0"
    return nt + 24 + 64


def subsystem_at(data: bytes) -> int:
    return checksum_at(data) + 4


def pe_checksum(data: bytes, at: int) -> int:
    words = bytearray(data)
    words[at:at + 4] = bytes(4)
    if len(words) % 2:
        words.append(0)
    units = array.array("H", bytes(words))
    if sys.byteorder != "little":
        units.byteswap()
    total = sum(units)
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def stored_checksum(data: bytes) -> int:
    return struct.unpack_from("<I", data, checksum_at(data))[0]


def has_valid_checksum(data: bytes) -> bool:
    return stored_checksum(data) == pe_checksum(data, checksum_at(data))
