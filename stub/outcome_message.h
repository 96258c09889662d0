#ifndef VOK_STUB_OUTCOME_MESSAGE_H
#define VOK_STUB_OUTCOME_MESSAGE_H

// What a.exe says at the end of a run, in the language pkvok --messages
// chose, and whether it speaks on standard output at all (pkvok --quiet).
// The same text goes to a console, a file or a pipe, or a message box.

#include <windows.h>

#include "common/path.h"
#include "common/settings.h"
#include "stub/outcome.h"

// messages_ja or messages_en for a setting of the settings block: auto is
// Japanese where the user's UI language (GetUserDefaultUILanguage) is, a
// value this stub does not know is Japanese, as without settings.
message_language spoken_language(unsigned char setting, LANGID ui_language);

// The language of this a.exe's messages.
message_language own_language();

// True when this a.exe was packed with --quiet: no banner, and its own
// messages on standard error.
bool own_quiet();

// The final message of outcome as the bytes a file or a pipe is given: code
// page 932 (Japanese) or ASCII (English), with one %s for the directory in
// the messages that name it, ending in "\n". Null for success.
const char *outcome_format(stub_outcome outcome, message_language language);

// Units that hold every final message naming a directory of path_size bytes.
const int outcome_message_units = path_size + 256;

// Writes the final message of outcome in language as UTF-16 text, without
// its line end and NUL-terminated, into text (units long): the fixed words
// as they are, directory (bytes of the ANSI code page, as the message
// names it) converted from the ANSI code page. Returns the units before the
// NUL; 0 for success, or when the text does not fit or cannot be converted.
int outcome_message(stub_outcome outcome, const char *directory, message_language language,
                    WCHAR *text, int units);

#endif
