"""Names, paths and arguments as Windows holds them: in UTF-16. Windows'
ANSI functions convert them with best-fit tables, so a name or an argument
with no exact form in the ANSI code page comes back as another one (U+FF0E
U+FF3C as "..\\", U+0100 as "A", U+FF02 as a quote). Such a form must never
be used: nothing outside the extraction directory or pack may change, no
other file or folder may be read or run, no argument boundary may move.
Names and arguments that have an exact ANSI form behave as before. Every
program here is started through CreateProcessW, as a UTF-16 caller (PHP,
.NET, Python) starts it, under Wine's code pages 1252 and 932."""
import hashlib
import shutil
import tempfile
from pathlib import Path

import pytest

from messages import text
from scene import Scene, pkvok, workplace
from oracles import left_in
from conftest import (BIN, CP932_LOCALE, DEFAULT_LOCALE, banner, crt_split, encoding_for, make_app,
                      message, packed_exe, php_form, read_records, short_form, tree_records,
                      tree_snapshot, utf16_hex, winpath)

DEVVOK = BIN / "devvok.exe"
PACK_DONE = text("PACK_DONE", "pack")
ENTRY_FAILED = text("PACK_ENTRY_FAILED")
DIR_NOT_CREATED = text("STUB_DIR_NOT_CREATED")
NOT_IN_CODE_PAGE = b" (name not in the ANSI code page)"

# What Wine's best-fit tables make of names with no exact ANSI form, per
# code page (the same tables as Windows'):
#   lookalike  a name and the other name it turns into
#   foreign    a name with no look-alike at all: it turns into "?"
#   exact      a name of the code page beyond ASCII
#   up         a piece that turns into "..\\"
#   exact_up   the same look in characters of the code page: just a name
#   danger     characters whose best-fit form is a quote or a backslash
CODE_PAGES = {
    "cp1252": dict(locale=DEFAULT_LOCALE, lookalike=("Ā", "A"), foreign="中", exact="é",
                   up="．．＼", exact_up="..¥", danger="＂＼"),
    "cp932": dict(locale=CP932_LOCALE, lookalike=("é", "e"), foreign="한", exact="表",
                  up="..¥", exact_up="．．＼", danger="¥"),
}
CPS = list(CODE_PAGES)


def ansi_form(text: str, enc: str):
    """The exact ANSI bytes of text, or None when it has none."""
    try:
        return text.encode(enc)
    except UnicodeEncodeError:
        return None


def written_form(path: Path, locale: str):
    """How a path must appear where ANSI bytes are written (__system.php,
    php.ini, a message, a command line): its exact bytes, else its short
    form when that converts exactly, else None (that step must fail)."""
    enc = encoding_for(locale)
    exact = ansi_form(winpath(path), enc)
    if exact is not None:
        return exact
    short = short_form(path, locale)
    return None if short is None else ansi_form(short, enc)


def summary(tree: dict) -> dict:
    """tree_snapshot with long contents as their size and digest, so that
    a difference shows as a readable list of names."""
    return {k: v if v is None or len(v) <= 64 else f"{len(v)} bytes {hashlib.sha1(v).hexdigest()}"
            for k, v in tree.items()}


def php_escaped(value: bytes) -> bytes:
    """value as __system.php writes it: every byte 0x5C doubled."""
    return value.replace(b"\\", b"\\\\")


def wide_scene(root: Path, locale: str) -> Scene:
    """A scene whose stand-in leaves its wide snapshot."""
    return Scene(root, locale, snapshots=("VOK_STANDIN_WSNAPSHOT",))


def scene_for(tmp_path: Path, cp: str) -> Scene:
    return wide_scene(tmp_path, CODE_PAGES[cp]["locale"])


def surroundings(s: Scene) -> dict:
    """Everything below root but the stand-in's record and snapshot."""
    return summary(s.below("out"))


def script(*commands: str) -> str:
    return "".join(c + "\n" for c in commands)


# ---------------------------------------------------------------- cleanup stays inside

@pytest.mark.parametrize("cp, piece", [
    ("cp1252", "up"), ("cp1252", "exact_up"), ("cp932", "up"), ("cp932", "exact_up"),
], ids=["cp1252-lookalike", "cp1252-exact", "cp932-lookalike", "cp932-exact"])
def test_cleanup_removes_what_the_application_made_and_nothing_outside(tmp_path, cp, piece):
    """The application makes, through the wide calls, names that best-fit
    turns into ..\\..\\victim.txt, ..\\..\\victimdir and ..\\victim.txt. They
    lie in the extraction directory; the victims planted where the converted
    names point (two levels up, beside it in TMP) must stay."""
    s = scene_for(tmp_path, cp)
    up = CODE_PAGES[cp][piece]
    (s.root / "victim.txt").write_bytes(b"two levels up")
    (s.root / "victimdir").mkdir()
    (s.root / "victimdir" / "keep.txt").write_bytes(b"in the folder two levels up")
    (s.tmp / "victim.txt").write_bytes(b"beside the extraction directory")
    exe = packed_exe(s.root / "a.exe", tree_records(make_app(s.root / "pack", script(
        f"wfile {utf16_hex(up + up + 'victim.txt')} made by the application",
        f"wdir {utf16_hex(up + up + 'victimdir')}",
        f"wfile {utf16_hex(up + up + 'victimdir' + chr(92) + 'inner.txt')} inner",
        f"wfile {utf16_hex(up + 'victim.txt')} beside",
        "echo made")), s.enc))
    before = surroundings(s)
    r = s.run_wide(exe)
    assert surroundings(s) == before  # the victims intact, the extraction directory gone
    assert (r.status, r.out) == (0, banner("VOK") + b"made\n"), r.err


def deep_name(total: int, lead: str, unit: str, enc: str) -> str:
    """A relative path of folders and a last name that, each behind a
    backslash, take exactly total bytes in enc; at most 120 bytes a name,
    within every file system's limit in UTF-8 too."""
    names, left = [], total
    width = len(unit.encode(enc))
    while left:
        take = min(left - 1, 120)
        if left - 1 - take == 1:
            take -= 1  # no room would be left for a name behind the next backslash
        body = lead if not names else ""
        n = take - len(body.encode(enc))
        names.append(body + unit * (n // width) + "x" * (n % width))
        left -= 1 + take
    path = "\\".join(names)
    assert len(("\\" + path).encode(enc)) == total
    return path


# id: what the application makes through the wide calls (besides A.txt or e.txt
# made the ANSI way where a look-alike needs one), for each code page.
MADE = {
    "deep tree": lambda c, enc: [deep_name(1100, "w", c["exact"], enc)],
    "no ANSI form": lambda c, enc: [c["foreign"] + ".txt", c["foreign"] + "dir\\x.txt"],
    "beside its look-alike": lambda c, enc: [c["lookalike"][0] + ".txt",
                                             c["lookalike"][0] + "dir\\x.txt"],
    "exact names": lambda c, enc: [c["exact"] + ".txt", c["exact"] + "dir\\x.txt"],
}


@pytest.mark.parametrize("cp", CPS)
@pytest.mark.parametrize("case", list(MADE))
def test_cleanup_removes_deep_trees_and_names_without_ansi_form(tmp_path, cp, case):
    """A tree deeper than MAX_PATH and 1023 bytes, or a name with no ANSI
    form, made by the application is removed, without a message; a file
    whose look-alike the application made too is not deleted in its place."""
    s = scene_for(tmp_path, cp)
    c = CODE_PAGES[cp]
    commands = [f"wtree {utf16_hex(name)} made" for name in MADE[case](c, s.enc)]
    if case == "beside its look-alike":
        commands += [f"write {c['lookalike'][1]}.txt plain"]
    exe = packed_exe(s.root / "a.exe", tree_records(make_app(
        s.root / "pack", script(*commands, "echo made")), s.enc))
    before = surroundings(s)
    r = s.run_wide(exe)
    assert surroundings(s) == before
    assert (r.status, r.out) == (0, banner("VOK") + b"made\n"), r.err


# ---------------------------------------------------------------- pkvok stores what is there

@pytest.fixture
def work(tmp_path) -> Path:
    return workplace(tmp_path)


def planted(pack: Path, entries: dict):
    for name, data in entries.items():
        path = pack.joinpath(*name.split("/"))
        path.parent.mkdir(parents=True, exist_ok=True)
        if data is None:
            path.mkdir()
        else:
            path.write_bytes(data)


OUTSIDE = b"a file above the working directory: never to be read"

# id: (code page, entries below pack ("/" between folders; None for a folder),
# whether one must be refused, and what best-fit makes of it where that names
# another entry or a place outside pack: never to be shown as its name)
PACKING = {
    "cp1252 look-alike": ("cp1252", {"Ā.txt": b"macron", "A.txt": b"plain"}, True, "A.txt"),
    "cp1252 folder of two dots": ("cp1252", {"．．/inner.txt": b"inner"}, True, ".."),
    "cp1252 name that climbs": ("cp1252", {"．．＼．．＼outside.txt": b"inside"}, True,
                                "..\\..\\outside.txt"),
    "cp1252 no look-alike": ("cp1252", {"中.txt": b"x"}, True, None),
    "cp1252 exact": ("cp1252", {"é.txt": b"acute", "e.txt": b"plain",
                                "..¥..¥outside.txt": b"yen", "é/ÿ.txt": b"y"}, False, None),
    "cp932 look-alike": ("cp932", {"é.txt": b"acute", "e.txt": b"plain"}, True, "e.txt"),
    "cp932 name that climbs": ("cp932", {"..¥..¥outside.txt": b"inside"}, True,
                               "..\\..\\outside.txt"),
    "cp932 no look-alike": ("cp932", {"한.txt": b"x"}, True, None),
    "cp932 exact": ("cp932", {"表.txt": b"hyou", "ソ/ソ.txt": b"so", "．．/inner.txt": b"dots",
                              "．．＼．．＼outside.txt": b"fullwidth"}, False, None),
}


@pytest.mark.parametrize("case", list(PACKING))
def test_pkvok_refuses_names_without_ansi_form_and_packs_exact_ones(tmp_path, work, case):
    cp, entries, refused, misleading = PACKING[case]
    locale, enc = CODE_PAGES[cp]["locale"], encoding_for(CODE_PAGES[cp]["locale"])
    # Where pack\..\..\outside.txt leads from the working directory.
    (tmp_path / "outside.txt").write_bytes(OUTSIDE)
    planted(work / "pack", entries)
    def surroundings():
        return summary({k: v for k, v in tree_snapshot(tmp_path).items() if k != "work/a.exe"})
    before = surroundings()
    r = pkvok(work, locale=locale, wide=True)
    assert surroundings() == before
    assert OUTSIDE not in r.out
    if not refused:
        assert r.status == 0 and r.out.endswith(message(PACK_DONE)), r.out
        records = read_records((work / "a.exe").read_bytes())
        assert sorted(records) == sorted(read_records(tree_records(work / "pack", enc), 0))
        return
    assert r.status == 3, r.out
    assert not (work / "a.exe").exists()
    lines = [line for line in r.out.split(b"\r\n") if line.startswith(b"  ! ")]
    assert len(lines) == 1 and lines[0].startswith(b"  ! pack\\") and \
        lines[0].endswith(NOT_IN_CODE_PAGE), r.out
    entry = lines[0][len(b"  ! "):-len(NOT_IN_CODE_PAGE)]
    # Never shown in the form that names another entry, or a place outside:
    # redirected, the line holds the name exactly, in UTF-8; the final
    # message its display form, with "?" for what the code page lacks.
    if misleading:
        assert entry != b"pack\\" + misleading.encode(enc)
    name = next(c for c in (k.split("/")[0] for k in entries) if not encodes(c, enc))
    assert entry == b"pack\\" + name.encode("utf-8"), r.out
    head, _, tail = ENTRY_FAILED.partition("%s")
    assert r.out.endswith(message(head) + b"pack\\" + name.encode(enc, errors="replace") +
                          message(tail)), r.out


def encodes(text: str, encoding: str) -> bool:
    try:
        return text.encode(encoding).decode(encoding) == text
    except UnicodeError:
        return False


# ---------------------------------------------------------------- each program on its own folder

def app_folder(folder: Path, text: str, enc: str) -> Path:
    """folder holding an a.exe whose application prints text."""
    folder.mkdir(parents=True)
    return packed_exe(folder / "a.exe", tree_records(make_app(folder / "pack", f"echo {text}\n"),
                                                      enc))


def system_var(snapshot: Path, name: str) -> bytes:
    for line in (snapshot / "__system.php").read_bytes().split(b"\r\n"):
        if line.startswith(b"\t$" + name.encode() + b' = "'):
            return line[len(name) + 6:-2]
    raise AssertionError(f"no ${name} in __system.php")


# id: (code page, the folder a.exe is in, a folder beside it with another a.exe)
OWN_FOLDER = {
    "cp1252 look-alike": ("cp1252", "Ā", "A"),
    "cp1252 no look-alike": ("cp1252", "中", None),
    "cp1252 exact": ("cp1252", "é", "e"),
    "cp932 look-alike": ("cp932", "é", "e"),
    "cp932 no look-alike": ("cp932", "한", None),
    "cp932 exact": ("cp932", "表", "ソ"),
}


@pytest.mark.parametrize("case", list(OWN_FOLDER))
def test_a_exe_runs_its_own_application(tmp_path, case):
    """a.exe reads itself by its wide name, never the a.exe of the folder
    its name best-fits to; where its path must be written ($VOK_SELF) the
    short form stands in. Without an exact short form the run must fail
    cleanly, leaving no extraction directory behind."""
    cp, own, other = OWN_FOLDER[case]
    s = scene_for(tmp_path, cp)
    exe = app_folder(s.root / own, "own", s.enc)
    if other:
        app_folder(s.root / other, "other", s.enc)
    before = surroundings(s)
    r = s.run_wide(exe)
    assert left_in(s.tmp) == [], ("an extraction directory stayed", r)
    assert surroundings(s) == before
    assert b"other" not in r.out
    self_path = written_form(exe, s.locale)
    if self_path is None:
        assert r.status != 0 and r.out.startswith(banner("VOK")) and r.out != banner("VOK")
        return
    assert (r.status, r.out) == (0, banner("VOK") + b"own\n"), r.err
    assert system_var(s.snapshot, "VOK_SELF") == php_escaped(self_path)


# id: (code page, the project folder, a project beside it)
OWN_PROJECT = {
    "cp1252 look-alike": ("cp1252", "Ā", "A"),
    "cp932 look-alike": ("cp932", "é", "e"),
    "cp1252 exact": ("cp1252", "é", "e"),
}


def project(folder: Path, text: str = None) -> Path:
    """A project folder for devvok whose application prints text."""
    make_app(folder / "pack", f"echo {text}\n" if text else "")
    (folder / "dev").mkdir()
    return folder


@pytest.mark.parametrize("case", list(OWN_PROJECT))
def test_devvok_runs_its_own_project(tmp_path, case):
    """devvok works in its current directory by its wide name: the project
    beside it whose name is the best-fit form stays untouched."""
    cp, own, other = OWN_PROJECT[case]
    s = scene_for(tmp_path, cp)
    mine, theirs = project(s.root / own, "own"), project(s.root / other, "other")
    before = summary(tree_snapshot(theirs))
    r = s.run_wide(DEVVOK, cwd=mine)
    assert summary(tree_snapshot(theirs)) == before
    assert b"other" not in r.out
    assert not (mine / "pack" / "__system.php").exists()
    root = written_form(mine, s.locale)
    if root is None:
        assert r.status != 0 and r.out.startswith(banner("DEVVOK")) and r.out != banner("DEVVOK")
        return
    assert (r.status, r.out) == (0, banner("DEVVOK") + b"own\n"), r.err
    rec = s.read_record()
    assert rec.wcwd == winpath(mine)
    # PHP gets the project in plain ASCII where it has such a form.
    handed = php_form(mine, s.locale).encode("ascii")
    assert rec.ini == b"extension_dir=" + handed.replace(b"\\", b"/") + b"/pack/php/ext\r\n"
    assert system_var(s.snapshot, "VOK_CURRENT") == php_escaped(root)


@pytest.mark.parametrize("cp", CPS)
def test_tmp_without_ansi_form_is_used_by_its_own_name(tmp_path, cp):
    """TMP ...\\José: under code page 932 é has no form and best-fits to e.
    The extraction directory is made in José (through its short form where
    a path must be written), never in the folder Jose beside it; without
    an exact short form, message 1 and nothing made anywhere."""
    s = scene_for(tmp_path, cp)
    tmp, lookalike = s.tmp / "José", s.tmp / "Jose"
    tmp.mkdir()
    lookalike.mkdir()
    (lookalike / "keep.txt").write_bytes(b"keep")
    # The application leaves a mark in the folder that holds its directory.
    exe = packed_exe(s.root / "a.exe", tree_records(make_app(
        s.root / "pack", "write ..\\marker.txt here\n"), s.enc))
    r = s.run_wide(exe, env=s.env(TMP=winpath(tmp)))
    assert tree_snapshot(lookalike) == {"keep.txt": b"keep"}
    place = written_form(tmp, s.locale)
    if place is None:
        assert (r.status, tree_snapshot(tmp)) == (1, {})
        assert r.out.startswith(banner("VOK") + message(DIR_NOT_CREATED.partition("%s")[0]))
        return
    assert (r.status, r.out) == (0, banner("VOK")), r.err
    # Handed to PHP in plain ASCII, the short form of the folder made in José.
    assert s.read_record().config == (php_form(tmp, s.locale) + "\\vok0\\php").encode("ascii")
    assert tree_snapshot(tmp) == {"marker.txt": b"here"}


# ---------------------------------------------------------------- argument boundaries hold

# id: (code page, command line after the program word, the arguments PHP gets)
WIDE_ARGUMENTS = {
    "cp1252 quote look-alike": ("cp1252", '"one＂ two"', ["one＂ two"]),
    "cp1252 option smuggled in": ("cp1252", '"name＂ --admin＂" next',
                                  ["name＂ --admin＂", "next"]),
    "cp1252 backslash look-alike": ("cp1252", '"a b＼" c', ["a b＼", "c"]),
    "cp1252 harmless look-alikes": ("cp1252", 'Ā "中 x"', ["Ā", "中 x"]),
    "cp1252 exact": ("cp1252", '"a¥" b "é è"', ["a¥", "b", "é è"]),
    "cp932 yen before a quote": ("cp932", '"a¥" b', ["a¥", "b"]),
    "cp932 yen alone": ("cp932", '"x ¥" "¥"', ["x ¥", "¥"]),
    "cp932 exact": ("cp932", '"表 ソ" 能\\ "．．＼"', ["表 ソ", "能\\", "．．＼"]),
}


def program_in(s: Scene, program: str):
    """The program to run with the stand-in as its PHP, the name of its
    banner and the directory to start it in: a packed a.exe, or devvok in
    a project folder."""
    if program == "a.exe":
        exe = packed_exe(s.root / "a.exe", tree_records(make_app(s.root / "pack"), s.enc))
        return exe, "VOK", s.cwd
    return DEVVOK, "DEVVOK", project(s.root / "project")


def sent(arg: str, cp: str) -> str:
    """arg as it must reach a PHP that reads the ANSI line: "?" for each
    character whose best-fit form is a quote, and for each whose best-fit
    form is a backslash in the run of backslashes before a quote (its own,
    or the closing one of a quoted argument)."""
    danger = CODE_PAGES[cp]["danger"]
    quoted = not arg or any(c in ' \t\n\v"' for c in arg) or (cp == "cp1252" and "\u3000" in arg)
    out = ["?" if c == "＂" and c in danger else c for c in arg]
    i = 0
    while i < len(out):
        j = i
        while j < len(out) and (out[j] == "\\" or out[j] in danger):
            j += 1
        if j > i and ((j < len(out) and out[j] == '"') or (j == len(out) and quoted)):
            out[i:j] = ["?" if c in danger else c for c in out[i:j]]
        i = max(j, i + 1)
    return "".join(out)


def ansi_view(text: str, cp: str):
    """The ANSI bytes of what sent() gives, each backslash look-alike as the
    backslash Windows' best-fit tables make of it; None where other
    characters have no form."""
    return ansi_form("".join("\\" if c in CODE_PAGES[cp]["danger"] else c for c in text),
                     encoding_for(CODE_PAGES[cp]["locale"]))


@pytest.mark.parametrize("program", ["a.exe", "devvok"])
@pytest.mark.parametrize("case", list(WIDE_ARGUMENTS))
def test_argument_boundaries_hold_for_characters_without_ansi_form(tmp_path, program, case):
    """Each argument reaches a PHP that reads its wide command line exactly
    (or, where the stand-in has no version to show it reads UTF-16, with
    "?" where a best-fit quote or backslash would move a boundary) and one
    that reads the ANSI line through its C runtime with the same
    boundaries."""
    cp, cmdline, expected = WIDE_ARGUMENTS[case]
    s = scene_for(tmp_path, cp)
    target, name, cwd = program_in(s, program)
    before = surroundings(s)
    r = s.run_wide(target, cmdline=cmdline, cwd=cwd)
    # devvok writes its configuration, and only that, beside pack.
    assert {k: v for k, v in surroundings(s).items() if k != "project/dev/php.ini"} == before
    assert (r.status, r.out) == (0, banner(name)), r.err
    rec = s.read_record()
    wide = rec.wargs[3:]
    assert len(wide) == len(expected), wide
    for got, arg in zip(wide, expected):
        assert got in (arg, sent(arg, cp))
    # What a PHP 5.6 on Windows gets: its C runtime splits the ANSI line.
    ansi = crt_split(rec.cmdline, s.cp932)[3:]
    assert len(ansi) == len(expected) == len(rec.args[3:]), ansi
    for got, arg in zip(ansi, expected):
        form = ansi_view(sent(arg, cp), cp)
        if form is not None:
            assert got == form


# ---------------------------------------------------------------- long paths

@pytest.fixture
def short_base():
    """A directory with a short Windows path, to build a TMP of an exact
    length on."""
    base = Path(tempfile.mkdtemp(prefix="vok-", dir="/tmp"))
    yield base
    shutil.rmtree(base, ignore_errors=True)


def directory_of_length(base: Path, length: int) -> Path:
    path = base / ("t" * (length - len(winpath(base)) - 1))
    path.mkdir()
    assert len(winpath(path)) == length
    return path


def deep_pack(pack: Path, cp: str) -> Path:
    """An application whose payload holds a file record of 244 bytes, one
    of exactly 1023 bytes and a directory record of exactly 1023 bytes, all
    past MAX_PATH once below any extraction directory."""
    c = CODE_PAGES[cp]
    enc = encoding_for(c["locale"])
    make_app(pack, "echo ran\n")
    for total, lead in ((244, "p"), (1023, "f")):
        file = pack.joinpath(*deep_name(total, lead, c["exact"], enc).split("\\"))
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_bytes(lead.encode() * total)
    pack.joinpath(*deep_name(1023 - 4, "d", c["exact"], enc).split("\\")).mkdir(parents=True)
    names = [name for _, name, _ in read_records(tree_records(pack, enc), 0)]
    assert max(len(n) for n in names if n.startswith(b"pack\\")) == 1023
    assert max(len(n) for n in names if not n.startswith(b"pack\\")) == 1023
    return pack


@pytest.mark.parametrize("cp", CPS)
def test_pkvok_packs_paths_past_max_path_up_to_1023_bytes(short_base, cp):
    """Every record up to the format's 1023 bytes is stored, whatever the
    length of the working directory's path."""
    locale = CODE_PAGES[cp]["locale"]
    work = workplace(short_base)
    pack = deep_pack(work / "pack", cp)
    r = pkvok(work, locale=locale, wide=True)
    assert r.status == 0 and r.out.endswith(message(PACK_DONE)), r.out
    records = read_records((work / "a.exe").read_bytes())
    assert sorted(records) == sorted(read_records(tree_records(pack, encoding_for(locale)), 0))


@pytest.mark.parametrize("cp", CPS)
def test_a_exe_unpacks_runs_and_removes_paths_past_max_path(short_base, cp):
    """Under a TMP of 60 characters every record, up to 1023 bytes, is
    unpacked, seen by the application and removed again."""
    s = wide_scene(short_base, CODE_PAGES[cp]["locale"])
    tmp = directory_of_length(short_base, 60)
    pack = deep_pack(short_base / "pack", cp)
    exe = packed_exe(short_base / "a.exe", tree_records(pack, s.enc))
    before = surroundings(s)
    r = s.run_wide(exe, env=s.env(TMP=winpath(tmp)))
    assert (r.status, r.out) == (0, banner("VOK") + b"ran\n"), r.err
    assert left_in(tmp) == []
    assert surroundings(s) == before
    unpacked, source = tree_snapshot(s.snapshot), tree_snapshot(pack)
    assert set(unpacked) == set(source) | {"__system.php", "php/php.def"}
    assert all(unpacked[k] == v for k, v in source.items() if k != "php/php.ini")


# ---------------------------------------------------------------- forward slashes in php.ini

# Folders below TMP or the project, code page 932: 能 is 94 5C, 表 95 5C, ソ 83 5C.
SLASHED = ["能登", "表\\ソ", "plain"]


@pytest.mark.parametrize("folder", SLASHED, ids=["noto", "hyou-so", "ascii"])
@pytest.mark.parametrize("program", ["a.exe", "devvok"])
def test_forward_slash_root_is_plain_ascii(tmp_path, program, folder):
    """<<TEMP>> becomes the application root in plain ASCII, its short form,
    with every backslash turned into "/": no second byte 0x5C is left to be
    taken for one. (Where a volume has no short names the ANSI form stays,
    each double-byte character whole: common/path.h's to_forward_slashes,
    unit-tested; Wine always has short names.)"""
    s = wide_scene(tmp_path, CP932_LOCALE)
    where = s.root.joinpath("x", *folder.split("\\"))
    where.mkdir(parents=True)
    if program == "a.exe":
        exe = packed_exe(s.root / "a.exe", tree_records(make_app(s.root / "pack"), s.enc))
        r, root = s.run_wide(exe, env=s.env(TMP=winpath(where))), php_form(where, s.locale) + "\\vok0"
        name = "VOK"
    else:
        mine = project(where / "project")
        r, root = s.run_wide(DEVVOK, cwd=mine), php_form(mine, s.locale) + "\\pack"
        name = "DEVVOK"
    assert (r.status, r.out) == (0, banner(name)), r.err
    assert root.isascii()
    slashed = root.replace("\\", "/").encode("ascii")
    assert s.read_record().ini == b"extension_dir=" + slashed + b"/php/ext\r\n"


# ---------------------------------------------------------------- the platform's quoting rules

# Arguments as Python's subprocess, .NET, Rust and Go quote them.
ROUND_TRIP = {
    "quoted alike under both rules": ['say "hi"', "a b", "", "tab\there", '"', "a\\b\\\\c",
                                      "\\\\server\\share", "x&y|z"],
    "backslashes before a quote": ["C:\\dir with blank\\", "next", 'back\\"quote', "a b\\\\",
                                   'x\\\\"y z', "trail\\"],
    "double-byte characters": ["表", "ソ\\", '表"', "能 x", "ソ\\表 ソ", '"ソ"'],
}


@pytest.mark.parametrize("program", ["a.exe", "devvok"])
@pytest.mark.parametrize("case", list(ROUND_TRIP))
def test_arguments_quoted_by_the_platform_rules_arrive_whole(tmp_path, program, case):
    """The table goes through the program and reaches the stand-in intact by
    the C runtime's splitting (its arg lines, and of the ANSI line) and by
    CommandLineToArgvW (its warg lines)."""
    s = wide_scene(tmp_path, CP932_LOCALE if case == "double-byte characters" else DEFAULT_LOCALE)
    args = ROUND_TRIP[case]
    target, name, cwd = program_in(s, program)
    r = s.run_wide(target, args=args, cwd=cwd)
    assert (r.status, r.out) == (0, banner(name)), r.err
    rec = s.read_record()
    assert rec.wargs[3:] == args
    assert rec.args[3:] == [a.encode(s.enc) for a in args]
    assert crt_split(rec.cmdline, s.cp932)[3:] == [a.encode(s.enc) for a in args]


# The program word ends at the first blank or tab outside quotes, quotes
# toggling, backslashes plain. {dir} is the folder of a.exe.
PROGRAM_WORDS = [
    ('"{dir}"\\a.exe one', ["one"]),
    ('"{dir}\\"a.exe one two', ["one", "two"]),
    ('"{dir}\\a".exe "x y"', ["x y"]),
    ('"{dir}\\a.exe" one', ["one"]),
]


@pytest.mark.parametrize("line, expected", PROGRAM_WORDS, ids=[w for w, _ in PROGRAM_WORDS])
def test_program_word_partly_quoted_gives_no_extra_argument(tmp_path, line, expected):
    s = wide_scene(tmp_path, DEFAULT_LOCALE)
    folder = s.root / "my proj"
    folder.mkdir()
    exe = packed_exe(folder / "a.exe", tree_records(make_app(s.root / "pack"), s.enc))
    r = s.run_wide(exe, line=line.format(dir=winpath(folder)))
    assert (r.status, r.out) == (0, banner("VOK")), r.err
    assert s.read_record().wargs[3:] == expected
