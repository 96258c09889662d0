"""What the tests expect the programs to print and leave, in one place: a
final message as it reaches a pipe, the banner before it, the stand-in's
"NAME hex" report lines, and what a folder still holds."""
from pathlib import Path

from conftest import banner, message


def said(text: str, path=b"", encoding: str = "ascii") -> bytes:
    """The final message text (from messages.text, its path as "%s" or as
    "{}") as it reaches a pipe: code page 932, CR LF, and path in place of
    the mark if the message has one (a str in encoding, bytes as they stand)."""
    mark = "%s" if "%s" in text else "{}"
    before, found, after = text.partition(mark)
    if isinstance(path, str):
        path = path.encode(encoding)
    return message(before) + (path if found else b"") + message(after)


def printed(text: str, path=b"", encoding: str = "ascii", program: str = "VOK") -> bytes:
    """All that a run prints which ends with a final message: the banner of
    program, then the message."""
    return banner(program) + said(text, path, encoding)


def hex_report(body: bytes) -> dict:
    """The stand-in's or a script's report: one "NAME hexbytes" line for
    each value, each line ended by LF."""
    lines = body.decode("ascii").split("\n")
    assert lines[-1] == "", body
    pairs = [line.split(" ") for line in lines[:-1]]
    assert all(len(pair) == 2 for pair in pairs), body
    values = {name: bytes.fromhex(value) for name, value in pairs}
    assert len(values) == len(pairs), body  # each name once
    return values


def left_in(folder: Path) -> list:
    """The names that folder still holds, sorted."""
    return sorted(p.name for p in Path(folder).iterdir())
