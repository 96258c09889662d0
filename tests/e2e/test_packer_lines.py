"""What pkvok says about what it refuses, end to end under Wine: names
without an ANSI form shown exactly on a console (UTF-16) and redirected
(UTF-8), --data NAME judged by the one name rule, reserved device names with
superscript digits, names that are another entry's 8.3 short name, and the
application's identity, which never depends on the folder pkvok runs in."""
import shutil
from pathlib import Path

import pytest

from messages import text
from oracles import said
from scene import pkvok, workplace
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, banner, encoding_for, launcher_command,
                      make_app, short_form, wide_launcher_command)
from conftest_settings import read_settings
from test_console import Terminal

BAD_OPTION = text("PACK_BAD_OPTION")
ENTRY_FAILED = text("PACK_ENTRY_FAILED")
NOT_IN_CODE_PAGE = "name not in the ANSI code page"
DATA_FORM = "one or two folder names: Acme\\Invoices"


@pytest.fixture
def work(tmp_path) -> Path:
    return workplace(tmp_path, "")


def refusal_line(r) -> bytes:
    lines = [line for line in r.out.split(b"\r\n") if line.startswith(b"  ! ")]
    assert len(lines) == 1, r.out
    return lines[0]


# ---------------------------------------------------------------- names shown exactly

@pytest.mark.parametrize("locale, name", [(DEFAULT_LOCALE, "中①.txt"),
                                          (CP932_LOCALE, "한é.txt")])
def test_a_name_without_ansi_form_is_shown_as_it_is(work, locale, name):
    (work / "pack" / name).write_bytes(b"x")
    line = f"  ! pack\\{name} ({NOT_IN_CODE_PAGE})"
    # Redirected: the name in UTF-8, the one byte form that holds it; the
    # final message as always, with "?" for what the code page lacks.
    r = pkvok(work, locale=locale)
    assert r.status == 3
    assert refusal_line(r) == line.encode("utf-8")
    shown = b"pack\\" + name.encode(encoding_for(locale), errors="replace")
    assert r.out.endswith(said(ENTRY_FAILED, shown))
    # On a console: the characters themselves.
    screen = Terminal(launcher_command(BIN / "pkvok.exe", cwd=work, locale=locale),
                      locale=locale).finish()
    assert screen.status == 3
    assert line + "\n" in screen.text, screen.text


def test_an_option_value_without_ansi_form_is_shown_on_a_console(work):
    command = wide_launcher_command(BIN / "pkvok.exe", args=["--version", "１.２"], cwd=work)
    screen = Terminal(command).finish()
    assert screen.status == 5
    assert "  ! --version １.２ (one to four numbers 0-65535: 2.3.1)\n" in screen.text


# ---------------------------------------------------------------- --data NAME

@pytest.mark.parametrize("value, why", [
    ("..", "a part of only dots and blanks"),
    ("Acme\\..", "a part of only dots and blanks"),
    ("Acme\\", "an empty part"),
    ("\\Acme", "an empty part"),
    ("C:\\Acme", "a drive, '/' or a character no file name holds"),
    ("Acme/Invoices", "a drive, '/' or a character no file name holds"),
    ("Acme\\Invoices\\2026", "more than two parts"),
    ("Acme\\NUL", "a device name of Windows"),
    ("COM¹", "a device name of Windows"),
    ("lpt0.log", "a device name of Windows"),
    ("Acme.", "a part that ends in a dot or a blank"),
    ("a" * 64, "longer than 63 characters"),
])
def test_a_data_name_outside_the_rule_is_refused(work, value, why):
    (work / "a.exe").write_bytes(b"older")
    r = pkvok(work, "--data", value)
    assert (r.status, r.out) == (5, banner("ZEVEV") +
                                 f"  ! --data {value} ({why}; {DATA_FORM})\r\n".encode("cp1252") +
                                 said(BAD_OPTION, value, "cp1252"))
    assert (work / "a.exe").read_bytes() == b"older"


@pytest.mark.parametrize("value", ["Acme\\Invoices", "田中\\Ä", "a" * 63, "COM10", "CONSOLE"])
def test_a_data_name_of_the_rule_is_stored(work, value):
    # Given in UTF-16: the folder may hold what the code page lacks.
    r = pkvok(work, "--data", value, wide=True)
    assert r.status == 0, r.out
    assert read_settings((work / "a.exe").read_bytes()).data_name == value


# ---------------------------------------------------------------- device names

@pytest.mark.parametrize("name", ["COM¹", "lpt².txt", "Com³.log", "COM0", "LPT0.php"])
def test_device_names_with_superscripts_or_zero_are_refused(work, name):
    (work / "pack" / name).write_bytes(b"x")
    r = pkvok(work)
    assert r.status == 3
    assert refusal_line(r) == f"  ! pack\\{name} (a device name for Windows)".encode("cp1252")
    assert not (work / "a.exe").exists()


# ---------------------------------------------------------------- 8.3 short names

def test_a_name_that_is_the_first_short_form_of_another_is_refused(work):
    (work / "pack" / "LongFileName.txt").write_bytes(b"long")
    (work / "pack" / "LONGFI~1.TXT").write_bytes(b"short")
    r = pkvok(work)
    assert r.status == 3
    # Whichever the listing gives first is kept, the other refused.
    assert refusal_line(r) in (
        b"  ! pack\\LONGFI~1.TXT (the same file as LongFileName.txt for Windows, "
        b"by an 8.3 short name)",
        b"  ! pack\\LongFileName.txt (the same file as LONGFI~1.TXT for Windows, "
        b"by an 8.3 short name)")
    assert not (work / "a.exe").exists()


def test_a_name_that_is_the_short_name_the_volume_gives_another_is_refused(work):
    (work / "pack" / "sub").mkdir()
    (work / "pack" / "sub" / "Quarterly report.txt").write_bytes(b"long")
    short = short_form(work / "pack" / "sub" / "Quarterly report.txt")
    if short is None:
        pytest.skip("this volume gives no short names")
    alias = short.rsplit("\\", 1)[1]
    if alias.upper().startswith("QUARTE~"):
        pytest.skip("the volume's short name is the generated first form, tested above")
    (work / "pack" / "sub" / alias).write_bytes(b"short")
    r = pkvok(work)
    assert r.status == 3
    assert refusal_line(r) in (
        f"  ! pack\\sub\\{alias} (the same file as Quarterly report.txt for Windows, "
        "by an 8.3 short name)".encode(),
        f"  ! pack\\sub\\Quarterly report.txt (the same file as {alias} for Windows, "
        "by an 8.3 short name)".encode())


def test_short_forms_in_other_folders_or_of_other_names_are_packed(work):
    for name in ["LongFileName.txt", "sub/LONGFI~1.TXT", "LONGFI~1.PHP", "LONGFA~1.TXT",
                 "abcdefgh.txt", "ABCDEF~1.TXT"]:
        path = work / "pack" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(name.encode())
    r = pkvok(work)
    assert r.status == 0, r.out


# ---------------------------------------------------------------- the identity

IDENTITIES = {
    "none": ["--cache"],
    "data": ["--cache", "--data", "Acme\\Invoices"],
    "data-other-case": ["--wait", "error", "--data", "ACME\\invoices"],
    "name-company": ["--cache", "--name", "Invoice tool", "--company", "Acme Ltd"],
    "name-alone": ["--cache", "--name", "Invoice tool"],
}


@pytest.fixture(scope="module")
def identities(tmp_path_factory) -> dict:
    """Each option set packed in two project folders: (a.exe, a.exe)."""
    made = {}
    for case, options in IDENTITIES.items():
        pair = []
        for folder in ("first project", "elsewhere/second"):
            work = tmp_path_factory.mktemp("identity") / folder
            work.mkdir(parents=True)
            shutil.copyfile(BIN / "vok.exe", work / "vok.exe")
            make_app(work / "pack", "echo 1;\n")
            r = pkvok(work, *options)
            assert r.status == 0, r.out
            pair.append((work / "a.exe").read_bytes())
        made[case] = pair
    return made


@pytest.mark.parametrize("case", list(IDENTITIES))
def test_one_project_packed_in_two_folders_gives_the_same_a_exe(identities, case):
    first, second = identities[case]
    assert first == second


def test_the_identity_comes_from_data_else_name_and_company(identities):
    ids = {case: read_settings(pair[0]).application_id for case, pair in identities.items()}
    assert ids["none"] == ids["name-alone"] == bytes(16)
    assert ids["data"] != bytes(16) and ids["name-company"] != bytes(16)
    # A folder name in another case is the same folder for Windows.
    assert ids["data-other-case"] == ids["data"]
    assert ids["name-company"] != ids["data"]
