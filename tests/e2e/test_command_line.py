"""How a.exe and devvok split their own command line, one table for both:
by the C runtime's rules (the unit table tests/unit/command_line_test.cc
holds the splitter's rows), every argument handed on to PHP so that each
reader of the interpreter's line gets it back whole: the C runtime of the
stand-in (its argv), CommandLineToArgvW (its wide view) and, for PHP 5.6 on
Windows, a C runtime splitting the ANSI line (crt_split of what it got)."""
import pytest

from conftest import CP932_LOCALE, DEFAULT_LOCALE, banner, crt_split, encoding_for
from scene import Scene

# The program word, then runs of blanks and tabs; quotes open and close
# stretches; 2n backslashes before a quote give n and the quote toggles,
# 2n+1 give n and a literal quote; "" inside quotes is a literal quote;
# other backslashes are plain; no wildcard expansion.
LINES = [
    (b"a  b\t\tc ", [b"a", b"b", b"c"]),
    (b"  a\t\tb  ", [b"a", b"b"]),
    (b'"a b"c d', [b"a bc", b"d"]),
    (b'"a b"c d"e f"', [b"a bc", b"de f"]),
    (b'a"b c"d', [b"ab cd"]),
    (b'a\\"b', [b'a"b']),
    (b'"a\\" b"', [b'a" b']),
    (b'a\\\\"b c"', [b'a\\b c']),
    (b'a\\\\\\\\"b c"', [b"a\\\\b c"]),
    (b'"C:\\dir with blank\\\\" next', [b"C:\\dir with blank\\", b"next"]),
    (b'a\\\\\\"b', [b'a\\"b']),
    (b'"a""b c"', [b'a"b c']),
    (b'"a""b" c', [b'a"b', b"c"]),
    (b'"""a b', [b'"a b']),
    (b'"a"""b c', [b'a"b', b"c"]),
    (b'a""b c', [b"ab", b"c"]),
    (b"a\\b\\\\c\\", [b"a\\b\\\\c\\"]),
    (b'"', [b""]),
    (b'"" x', [b"", b"x"]),
    (b'"a b', [b"a b"]),
    (b'"open to the end', [b"open to the end"]),
    (b"*.txt ?", [b"*.txt", b"?"]),
    (b"*.php ?", [b"*.php", b"?"]),
    (b"   ", []),
    (b"\t", []),
]
ROWS = [pytest.param(line, DEFAULT_LOCALE, expected, id=repr(line)) for line, expected in LINES] + [
    # 0x5C is the second byte of 表 in code page 932: a character, no backslash.
    pytest.param(b'\x95\\"a b"', CP932_LOCALE, [b'\x95\\a b'], id="cp932-double-byte"),
    # In code page 1252 the same bytes are a backslash before a quote.
    pytest.param(b'\x95\\"a b"', DEFAULT_LOCALE, [b'\x95"a', b"b"], id="cp1252-double-byte"),
]
PROGRAMS = {"a.exe": "VOK", "devvok.exe": "DEVVOK"}


@pytest.fixture(scope="module")
def scenes(tmp_path_factory) -> dict:
    """(program, locale) -> the scene and the program to start: one pack
    serves every row."""
    made = {}
    for locale in (DEFAULT_LOCALE, CP932_LOCALE):
        for program in PROGRAMS:
            s = Scene(tmp_path_factory.mktemp("line"), locale, snapshots=())
            if program == "a.exe":
                exe = s.pack()
            else:
                s.app(folder="cwd/pack")
                (s.cwd / "dev").mkdir()
                exe = s.program("devvok.exe")
            made[program, locale] = s, exe
    return made


def received(scenes: dict, program: str, locale: str, **line):
    """The stand-in's record of a run of program with line (args or
    cmdline), which printed the banner alone."""
    s, exe = scenes[program, locale]
    s.record.unlink(missing_ok=True)
    r = s.run(exe, **line)
    assert (r.status, r.out) == (0, banner(PROGRAMS[program])), r.err
    return s.read_record()


@pytest.mark.parametrize("program", PROGRAMS)
@pytest.mark.parametrize("line, locale, expected", ROWS)
def test_own_command_line_is_split_by_the_c_runtime_rules(scenes, program, line, locale,
                                                          expected):
    rec = received(scenes, program, locale, cmdline=line)
    assert rec.args[3:] == expected
    assert rec.wargs[3:] == [a.decode(encoding_for(locale)) for a in expected]
    assert crt_split(rec.cmdline, locale == CP932_LOCALE)[3:] == expected


@pytest.mark.parametrize("program", PROGRAMS)
def test_a_double_byte_command_line_longer_than_32767_bytes_arrives_whole(scenes, program):
    """Windows caps a command line at 32767 UTF-16 units; in code page 932
    that is up to twice as many bytes, all of which must reach PHP."""
    args = ["表" * 100] * 180  # 36,000 bytes, 18,180 units with the blanks
    rec = received(scenes, program, CP932_LOCALE, args=args)
    assert rec.args[3:] == [a.encode("cp932") for a in args]
