"""The programs' messages as the product defines them (common/messages.h),
so that a test never restates one.

text("STUB_NOT_UNPACKED") is a message with its printf conversions, the
first ones filled by values, braces=True giving the rest as str.format
fields. shown() and said() give a.exe's final messages and its wait prompt
by their short names, in Japanese (code page 932 when redirected) or in
English (pkvok --messages en, ASCII): shown() as a console shows it, said()
as a file or a pipe gets it."""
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


# a.exe's messages by their short names; %s is the path a message names.
_STUB = {
    "dir_not_created": "STUB_DIR_NOT_CREATED",
    "dir_not_removed": "STUB_DIR_NOT_REMOVED",
    "not_unpacked": "STUB_NOT_UNPACKED",
    "vars_not_written": "STUB_VARS_NOT_WRITTEN",
    "data_not_made": "STUB_DATA_NOT_MADE",
    "app_failed": "STUB_APP_FAILED",
    "config_not_read": "CONFIG_NOT_READ",
    "not_started": "INTERPRETER_NOT_STARTED",
    "wait": "WAIT_FOR_KEY",
}
JA = {short: MESSAGES[name] for short, name in _STUB.items()}
EN = {short: MESSAGES[name + "_EN"] for short, name in _STUB.items()}
TEXTS = {"ja": JA, "en": EN}
ENCODINGS = {"ja": "cp932", "en": "ascii"}


def shown(name: str, language: str = "ja", path: str = "") -> str:
    """The message as a console shows it, path in place of its %s."""
    template = TEXTS[language][name]
    return template.replace("%s", path) if "%s" in template else template


def said(name: str, language: str = "ja", path: str = "", ansi: str = "cp1252") -> bytes:
    """The message's bytes as a file or a pipe gets them."""
    before, mark, after = TEXTS[language][name].replace("\n", "\r\n").partition("%s")
    words = ENCODINGS[language]
    return before.encode(words) + (path.encode(ansi) if mark else b"") + after.encode(words)
