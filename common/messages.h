#ifndef VOK_COMMON_MESSAGES_H
#define VOK_COMMON_MESSAGES_H

// What the programs say. The sources are UTF-8; the compiler writes these
// strings as code page 932 bytes (-fexec-charset=CP932), the bytes the
// programs print. Include this header only from files built that way.

// In code page 932 a katakana letter takes two bytes; in UTF-8 three.
static_assert(sizeof("エ") == 3, "build this file with -fexec-charset=CP932");

#define VOK_VERSION "Version 0.07"
#define VOK_NOTICE "Copyright (C) 2026 the vok developers. No warranty."

// vok, the stub. %s is the extraction directory.
#define MSG_STUB_DIR_NOT_CREATED "エラー：一時処理用のディレクトリ %s を作成できません。\n"
#define MSG_STUB_DIR_NOT_REMOVED "エラー：一時処理用のディレクトリ %s を削除できません。\n"
#define MSG_STUB_NOT_UNPACKED "エラー：一時処理用のディレクトリ %s にファイルを展開できません。\n"
#define MSG_STUB_VARS_NOT_WRITTEN \
  "エラー：システム変数をファイル %s\\__system.php に書き込みできません。\n"
// %s is the data folder, or "%APPDATA%\" and its name when APPDATA names none.
#define MSG_STUB_DATA_NOT_MADE "エラー：データ用のフォルダ %s を作成できません。\n"
// A windowed a.exe's box when PHP ended with a status other than 0; %s is the status.
#define MSG_STUB_APP_FAILED "エラー：アプリケーションが終了コード %s で終了しました。\n"
// At the end of a run on a console of a.exe's own, before it waits for a key.
#define MSG_WAIT_FOR_KEY "何かキーを押すと終了します。\n"

// The stub's messages in English (pkvok --messages en), plain ASCII: for the
// application's users, what happened and what they can do about it.
#define MSG_STUB_DIR_NOT_CREATED_EN                                                           \
  "Error: the temporary folder %s cannot be created. Check that your temporary folder (TMP) " \
  "exists and is writable, free some disk space, and try again.\n"
#define MSG_STUB_DIR_NOT_REMOVED_EN                                                          \
  "Error: the temporary folder %s cannot be removed: a file in it may still be in use. The " \
  "application's next start removes it.\n"
#define MSG_STUB_NOT_UNPACKED_EN                                                            \
  "Error: the application cannot be unpacked into the temporary folder %s. Free some disk " \
  "space and try again; if it happens again, the program file is damaged: ask the "         \
  "application's maker for a new copy.\n"
#define MSG_STUB_VARS_NOT_WRITTEN_EN                                                  \
  "Error: the file %s\\__system.php cannot be written. Free some disk space and try " \
  "again.\n"
#define MSG_CONFIG_NOT_READ_EN                                                               \
  "Error: php.ini cannot be read. Free some disk space and try again; if it happens again, " \
  "ask the application's maker for a new copy.\n"
#define MSG_INTERPRETER_NOT_STARTED_EN                                                   \
  "Error: php.exe cannot be started. A file it needs may be missing or blocked by your " \
  "security software: ask the application's maker for help.\n"
#define MSG_STUB_DATA_NOT_MADE_EN \
  "Error: the application's data folder %s cannot be made. Check that it can be written.\n"
#define MSG_STUB_APP_FAILED_EN "Error: the application ended with exit code %s.\n"
#define MSG_WAIT_FOR_KEY_EN "Press any key to exit.\n"

// Shared by vok and devvok.
#define MSG_CONFIG_NOT_READ "エラー： php.ini を読み込めません。\n"
#define MSG_INTERPRETER_NOT_STARTED "エラー： php.exe を起動できません。\n"

// devvok. The two %s are the current directory and "pack".
#define MSG_DEV_VARS_NOT_WRITTEN \
  "エラー：システム変数をファイル %s\\%s\\__system.php に書き込みできません。\n"
#define MSG_DEV_VARS_NOT_DELETED \
  "エラー：システム変数のファイル %s\\%s\\__system.php を削除できません。\n"

// pkvok.
#define MSG_PACK_DONE "成功 => ./%s 以下のファイル構造を a.exe に組み込みました。\n"
#define MSG_PACK_NOT_CREATED "失敗 => カレントパスに a.exe を作成できません。\n"
#define MSG_PACK_NO_FOLDER "失敗 => カレントパスに %s フォルダがありません。\n"
#define MSG_PACK_ENTRY_FAILED "失敗 => %s を a.exe に組み込めません。\n"
#define MSG_PACK_NOT_WRITTEN "失敗 => a.exe に書き込めません。\n"
// %s is the word of the command line refused.
#define MSG_PACK_BAD_OPTION "失敗 => オプション %s は使えません（pkvok --help で一覧）。\n"

#endif
