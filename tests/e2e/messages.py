"""What a.exe says, in one place for every test: its final messages and the
wait prompt, in Japanese (as always, code page 932 when redirected) and in
English (pkvok --messages en, ASCII). %s is the path a message names.

Redirected to a file or a pipe a message is bytes: the fixed words in their
encoding, the path in the ANSI code page, CR LF. On a console it is text."""

JA = {
    "dir_not_created": "エラー：一時処理用のディレクトリ %s を作成できません。\n",
    "dir_not_removed": "エラー：一時処理用のディレクトリ %s を削除できません。\n",
    "not_unpacked": "エラー：一時処理用のディレクトリ %s にファイルを展開できません。\n",
    "vars_not_written": "エラー：システム変数をファイル %s\\__system.php に書き込みできません。\n",
    "config_not_read": "エラー： php.ini を読み込めません。\n",
    "not_started": "エラー： php.exe を起動できません。\n",
    "wait": "何かキーを押すと終了します。\n",
}

EN = {
    "dir_not_created": "Error: the temporary folder %s cannot be created. Check that your "
                       "temporary folder (TMP) exists and is writable, free some disk space, "
                       "and try again.\n",
    "dir_not_removed": "Error: the temporary folder %s cannot be removed: a file in it may still "
                       "be in use. The application's next start removes it.\n",
    "not_unpacked": "Error: the application cannot be unpacked into the temporary folder %s. "
                    "Free some disk space and try again; if it happens again, the program file "
                    "is damaged: ask the application's maker for a new copy.\n",
    "vars_not_written": "Error: the file %s\\__system.php cannot be written. Free some disk "
                        "space and try again.\n",
    "config_not_read": "Error: php.ini cannot be read. Free some disk space and try again; if it "
                       "happens again, ask the application's maker for a new copy.\n",
    "not_started": "Error: php.exe cannot be started. A file it needs may be missing or blocked "
                   "by your security software: ask the application's maker for help.\n",
    "wait": "Press any key to exit.\n",
}

TEXTS = {"ja": JA, "en": EN}
ENCODINGS = {"ja": "cp932", "en": "ascii"}


def text(name: str, language: str = "ja", path: str = "") -> str:
    """The message as a console shows it, path in place of its %s."""
    template = TEXTS[language][name]
    return template.replace("%s", path) if "%s" in template else template


def said(name: str, language: str = "ja", path: str = "", ansi: str = "cp1252") -> bytes:
    """The message's bytes as a file or a pipe gets them."""
    before, mark, after = TEXTS[language][name].replace("\n", "\r\n").partition("%s")
    words = ENCODINGS[language]
    return before.encode(words) + (path.encode(ansi) if mark else b"") + after.encode(words)
