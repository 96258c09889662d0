"""pkvok's look at the interpreter it packs, end to end under Wine: the lines
after the listing for the real PHPs of ../shared/php-win (5.6 for x86 needs
msvcr110.dll, 7.1 for x64 vcruntime140.dll and is 64-bit), none once a file
of that name lies beside php.exe, none for the stand-in, the extensions that
php.ini loads, and packing that goes on as before whatever the lines say.
The real PHP folders are copied into the test's own directory only."""
import os
import re
import shutil
from pathlib import Path

import pytest

from messages import text
from scene import pkvok, workplace
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, ROOT, encoding_for, make_app, message,
                      read_records)

DONE = message(text("PACK_DONE", "pack"))
SHARED_PHP = ROOT.parent / "shared" / "php-win"
X64 = b"  ? pack\\php\\php.exe is 64-bit: it does not run on 32-bit Windows\r\n"


def needs(dll: str, who: str, encoding: str = "ascii") -> bytes:
    """The one line for a missing DLL: dll with its runtime, who the
    importers as the line names them."""
    return b"  ? %s is needed by %s: copy it into pack\\php\r\n" % (dll.encode(),
                                                                   who.encode(encoding))


VC2012 = "msvcr110.dll (Visual C++ 2012 runtime)"
VC2015 = "vcruntime140.dll (Visual C++ 2015-2022 runtime)"


def shared_php(name: str) -> Path:
    """The folder name of ../shared/php-win, also found as or beside
    VOK_TEST_PHP_DIR (the tests that run real PHP look there first)."""
    candidates = [SHARED_PHP / name]
    chosen = os.environ.get("VOK_TEST_PHP_DIR")
    if chosen:
        candidates[:0] = [Path(chosen), Path(chosen).parent / name]
    for folder in candidates:
        if folder.name == name and (folder / "php.exe").is_file():
            return folder
    pytest.skip(f"no {name}: neither ../shared/php-win nor VOK_TEST_PHP_DIR holds it")


@pytest.fixture
def work(tmp_path) -> Path:
    directory = workplace(tmp_path)
    (directory / "pack").mkdir()
    (directory / "pack" / "index.php").write_bytes(b"<?php echo 1;\n")
    return directory


def put_php(work: Path, folder: Path, ini: bytes = None):
    shutil.copytree(folder, work / "pack" / "php", copy_function=shutil.copyfile)
    if ini is not None:
        (work / "pack" / "php" / "php.ini").write_bytes(ini)


def warnings(work: Path, locale: str = DEFAULT_LOCALE) -> bytes:
    """pkvok's lines between the size of a.exe and its final message; the
    packing itself must have gone as it always does."""
    result = pkvok(work, locale=locale)
    assert result.status == 0, result.out
    match = re.search(rb"\r\n  = a\.exe \((\d+)\)\r\n(.*)\Z", result.out, re.S)
    assert match, result.out
    assert int(match.group(1)) == (work / "a.exe").stat().st_size
    assert match.group(2).endswith(DONE), result.out
    data = (work / "a.exe").read_bytes()
    stored = {name for length, name, _ in read_records(data) if length != -1}
    assert b"\\php\\php.exe" in stored or not (work / "pack" / "php" / "php.exe").exists()
    return match.group(2)[:-len(DONE)]


# ---------------------------------------------------------------- the real PHPs

CURL_INI = b'extension_dir = "<<TEMP>>/php/ext"\nextension=php_curl.dll\nextension=openssl\n'


@pytest.mark.parametrize("folder, ini, expected", [
    ("5.6.31-x86", None, needs(VC2012, "php.exe and php5ts.dll")),
    # The extensions, and the DLLs beside php.exe that they in turn import
    # (php_curl, php_openssl, libeay32, libssh2, ssleay32).
    ("5.6.31-x86", CURL_INI, needs(VC2012, "php.exe, php5ts.dll and 5 more")),
    ("7.1.0RC6-x64", None, X64 + needs(VC2015, "php.exe and php7.dll")),
    ("7.1.0RC6-x64", b"extension=sqlite3\n", X64 + needs(VC2015, "php.exe, php7.dll and 1 more")),
], ids=["5.6", "5.6-extensions", "7.1-x64", "7.1-x64-extension"])
def test_a_real_php_without_its_runtime(work, folder, ini, expected):
    put_php(work, shared_php(folder), ini)
    assert warnings(work) == expected


@pytest.mark.parametrize("folder, runtime, ini, expected", [
    ("5.6.31-x86", "msvcr110.dll", CURL_INI, b""),
    ("7.1.0RC6-x64", "VCRUNTIME140.dll", b"extension=sqlite3\n", X64),
], ids=["5.6", "7.1-x64"])
def test_a_file_of_the_runtime_s_name_beside_php_exe_ends_the_lines(work, folder, runtime, ini,
                                                                    expected):
    put_php(work, shared_php(folder), ini)
    (work / "pack" / "php" / runtime).write_bytes(b"")
    assert warnings(work) == expected


def test_an_extension_needs_a_dll_that_is_missing(work):
    put_php(work, shared_php("5.6.31-x86"), b"extension=curl\n")
    php = work / "pack" / "php"
    (php / "msvcr110.dll").write_bytes(b"")
    (php / "libssh2.dll").unlink()
    # The loader looks beside php.exe, not beside the extension.
    shutil.move(php / "ssleay32.dll", php / "ext" / "ssleay32.dll")
    assert warnings(work) == (needs("libssh2.dll", "php_curl.dll") +
                              needs("ssleay32.dll", "php_curl.dll"))


def test_any_php_the_developer_names_is_quiet_once_its_dlls_are_there(work):
    """VOK_TEST_PHP_DIR, as for the tests that run real PHP: every DLL a
    line names is missing from the folder, and a file of each name ends the
    lines but the one about 64 bits."""
    chosen = os.environ.get("VOK_TEST_PHP_DIR")
    if not chosen or not (Path(chosen) / "php.exe").is_file():
        pytest.skip("VOK_TEST_PHP_DIR names no unpacked PHP for Windows")
    put_php(work, Path(chosen), b'extension_dir = "<<TEMP>>/php/ext"\n')
    php = work / "pack" / "php"
    lines = warnings(work).splitlines()
    missing = set()
    for line in lines:
        found = re.fullmatch(rb"  \? (\S+)( \([^)]*\))? is needed by .*: copy it into pack\\php",
                             line)
        assert found or line == X64.rstrip(), line
        if found:
            missing.add(found.group(1).decode())
    for name in missing:
        assert not (php / name).exists()
        (php / name).write_bytes(b"")
    assert warnings(work) in (b"", X64)


# ---------------------------------------------------------------- without a real PHP

def test_the_stand_in_gives_no_line(work):
    make_app(work / "pack")
    assert warnings(work) == b""


def test_no_php_exe_no_line(work):
    (work / "pack" / "php").mkdir()
    (work / "pack" / "php" / "php7.dll").write_bytes((BIN / "missing_import.exe").read_bytes())
    assert warnings(work) == b""


def test_an_extension_of_the_stand_in_that_cannot_be_loaded(work):
    # missing_import.exe imports missing_dll.dll, which exists nowhere.
    make_app(work / "pack", ini=b'extension_dir="<<TEMP>>/php/ext"\nextension=missing\n')
    (work / "pack" / "php" / "ext").mkdir()
    shutil.copyfile(BIN / "missing_import.exe", work / "pack" / "php" / "ext" / "php_missing.dll")
    assert warnings(work) == needs("missing_dll.dll", "php_missing.dll")


@pytest.mark.parametrize("locale, folder", [(DEFAULT_LOCALE, "extensión"),
                                            (CP932_LOCALE, "ext表")])
def test_an_extension_folder_of_a_non_ascii_name(work, locale, folder):
    # 表 ends in the byte 0x5C under code page 932, which is no separator:
    # the slash behind it goes, the character stays.
    encoding = encoding_for(locale)
    make_app(work / "pack", ini=b'extension_dir="<<TEMP>>/php/' + folder.encode(encoding) +
             b'/"\nextension=missing\n')
    (work / "pack" / "php" / folder).mkdir()
    shutil.copyfile(BIN / "missing_import.exe",
                    work / "pack" / "php" / folder / "php_missing.dll")
    assert warnings(work, locale) == needs("missing_dll.dll", "php_missing.dll")


def test_a_damaged_dll_beside_php_exe_gives_what_can_be_read(work):
    make_app(work / "pack")
    php = work / "pack" / "php"
    shutil.copyfile(BIN / "missing_import.exe", php / "php.exe")
    image = (BIN / "missing_import.exe").read_bytes()
    (php / "php8ts.dll").write_bytes(image[:1024])
    (php / "php9ts.dll").write_bytes(image[:200] + b"\xff" * 4000)
    assert warnings(work) == needs("missing_dll.dll", "php.exe")
