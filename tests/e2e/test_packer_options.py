"""pkvok's command line: the list of options, refused words, and the
settings block an option writes into a.exe. Without an option a.exe is the
stub and the payload, as always (test_packer.py holds those bytes)."""
import struct
from pathlib import Path

import pytest

from messages import text
from scene import pkvok, workplace
from conftest import STUB_SIZE, banner, message, stub_bytes
from conftest_settings import SETTINGS_VERSION, WAIT, read_settings

BAD_OPTION = text("PACK_BAD_OPTION", braces=True)


@pytest.fixture
def work(tmp_path) -> Path:
    return workplace(tmp_path, "")


def test_stub_as_built_has_an_empty_block():
    block = read_settings(stub_bytes())
    assert block.version == 0 and block.raw[4:] == bytes(252)


def test_help_lists_every_option_and_packs_nothing(work):
    r = pkvok(work, "--help")
    assert r.status == 0
    assert r.out.startswith(banner("ZEVEV") + b"usage: pkvok [options]\r\n")
    for option in (b"--cache", b"--compress", b"--wait", b"--icon", b"--name", b"--company",
                   b"--version", b"--description", b"--copyright", b"--help"):
        assert b"\r\n  " + option + b" " in r.out
    assert not (work / "a.exe").exists()


# The line names the option and the form it takes; the final message, as
# always, the word refused.
@pytest.mark.parametrize("args, word, line", [
    (["--bogus"], "--bogus", "--bogus (unknown option: pkvok --help lists them)"),
    (["pack"], "pack", "pack (unknown option: pkvok --help lists them)"),
    (["--wait"], "--wait", "--wait (needs error, always or never)"),
    (["--wait", "sometimes"], "sometimes", "--wait sometimes (error, always or never)"),
    (["--wait=maybe"], "maybe", "--wait maybe (error, always or never)"),
    (["--messages", "de"], "de", "--messages de (ja, en or auto)"),
    (["--messages"], "--messages", "--messages (needs ja, en or auto)"),
    (["--name="], "", '--name "" (a text, not empty: "Invoice tool")'),
    (["--cache", "--icon"], "--icon", "--icon (needs an icon file: app.ico)"),
    (["--version", "2.3-beta"], "2.3-beta", "--version 2.3-beta (one to four numbers 0-65535: 2.3.1)"),
    (["--data"], "--data", "--data (needs one or two folder names: Acme\\Invoices)"),
])
def test_refused_command_lines_touch_nothing(work, args, word, line):
    (work / "a.exe").write_bytes(b"older")
    r = pkvok(work, *args)
    assert r.status == 5
    assert r.out == (banner("ZEVEV") + b"  ! %s\r\n" % line.encode() +
                     message(BAD_OPTION.format(word)))
    assert (work / "a.exe").read_bytes() == b"older"


@pytest.mark.parametrize("args, flags, wait", [
    (["--wait", "error"], 0, WAIT["error"]),
    (["--wait=always", "--cache"], 1, WAIT["always"]),
    (["--compress", "--wait", "never"], 2, WAIT["never"]),
    (["--quiet", "--verify"], 4 | 16, WAIT["never"]),
])
def test_settings_block_is_written_and_nothing_else_changes(work, args, flags, wait):
    r = pkvok(work, *args)
    assert r.status == 0, r.out
    packed = (work / "a.exe").read_bytes()
    block = read_settings(packed)
    assert (block.version, block.size, block.flags, block.wait) == (SETTINGS_VERSION, 256, flags, wait)
    assert block.payload_length == len(packed) - STUB_SIZE
    stub = stub_bytes()
    # Outside the block and the checksum that covers it, the stub's bytes
    # are as built.
    checksum_at = struct.unpack_from("<I", stub, 0x3C)[0] + 24 + 64
    def without_checksum(data):
        return data[:checksum_at] + data[checksum_at + 4:]
    assert without_checksum(packed[:block.offset]) == without_checksum(stub[:block.offset])
    assert packed[block.offset + 256:STUB_SIZE] == stub[block.offset + 256:]


def test_a_stub_whose_block_is_written_is_refused(work):
    assert pkvok(work, "--wait", "error").status == 0
    # The stub part alone: of the stub size and unsigned, its block written.
    (work / "vok.exe").write_bytes((work / "a.exe").read_bytes()[:STUB_SIZE])
    r = pkvok(work, "--wait", "error")
    assert r.status == 1
    assert b"  ! vok.exe (no settings block: a stub of an earlier release)\r\n" in r.out
    assert not (work / "a.exe").exists()


def test_sums_cover_the_payload_and_the_identity_stays_with_the_application(work):
    import hashlib
    from conftest_settings import xxh64
    (work / "pack" / "data.bin").write_bytes(bytes(range(256)) * 300)
    assert pkvok(work, "--cache", "--data", "Acme\\Invoices").status == 0
    first = (work / "a.exe").read_bytes()
    block = read_settings(first)
    payload = first[STUB_SIZE:]
    assert block.payload_sha256 == hashlib.sha256(payload).digest()
    assert block.payload_xxh64 == xxh64(payload)
    assert block.application_id != bytes(16)
    # A rebuild with other contents: another key, the same application.
    (work / "pack" / "data.bin").write_bytes(b"changed")
    assert pkvok(work, "--cache", "--data", "Acme\\Invoices").status == 0
    second = read_settings((work / "a.exe").read_bytes())
    assert second.payload_sha256 != block.payload_sha256
    assert second.application_id == block.application_id
    # Without --cache, no SHA-256 is spent; without --data, --name or
    # --company, no identity is stored (test_packer_identity.py).
    assert pkvok(work, "--wait", "error").status == 0
    plain = read_settings((work / "a.exe").read_bytes())
    assert plain.payload_sha256 == bytes(32) and plain.application_id == bytes(16)
    assert plain.payload_xxh64 == xxh64((work / "a.exe").read_bytes()[STUB_SIZE:])
