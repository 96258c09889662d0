"""The programs' messages as the product defines them (common/messages.h),
so that a test never restates one: text("STUB_NOT_UNPACKED") is the text
with its printf conversions, braces=True gives them as str.format fields."""
import re
from pathlib import Path

_HEADER = Path(__file__).resolve().parents[2] / "common" / "messages.h"
_DEFINE = re.compile(r'^#define (MSG_\w+)((?:\s*\\?\n?\s*"(?:[^"\\]|\\.)*")+)', re.M)
_LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
_ESCAPES = {"n": "\n", "\\": "\\", '"': '"', "t": "\t"}


def _unescape(literal: str) -> str:
    return re.sub(r"\\(.)", lambda m: _ESCAPES[m.group(1)], literal)


def _read() -> dict:
    source = _HEADER.read_text(encoding="utf-8")
    table = {}
    for name, literals in _DEFINE.findall(source):
        table[name[len("MSG_"):]] = "".join(_unescape(s) for s in _LITERAL.findall(literals))
    return table


MESSAGES = _read()


def text(name: str, *values, braces: bool = False) -> str:
    """The message named MSG_<name> in common/messages.h, its first
    conversions filled with values (None keeps one), the rest kept as
    "%s", or with braces as "{}"."""
    pieces = MESSAGES[name].split("%s")
    out = pieces[0]
    for i, piece in enumerate(pieces[1:]):
        value = values[i] if i < len(values) else None
        out += ("{}" if braces else "%s") if value is None else str(value)
        out += piece
    return out
