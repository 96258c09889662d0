#ifndef VOK_COMMON_COMMAND_LINE_H
#define VOK_COMMON_COMMAND_LINE_H

#include <stddef.h>
#include <windows.h>

// Room for any command line Windows hands a process: 32767 UTF-16 units and
// the terminator.
const size_t command_line_size = 32768;
// What CreateProcessW takes: 32767 units with the terminator, so 32766 of text.
const size_t command_line_limit = 32767;

// Splits a command line into argv[1..] by the rules of the C runtime that
// every caller quotes for (the UCRT and the Visual C++ runtimes since 2008):
// the program word ends at the first blank or tab outside quotes, quotes
// toggling and removed; runs of blanks and tabs separate; 2n backslashes
// before a quote give n backslashes and the quote toggles, 2n + 1 give n and
// a literal quote; inside quotes "" gives a literal quote; other backslashes
// pass; no wildcards. The texts go into storage: no argument is longer than
// the line it came from, so wcslen(line) + 1 units suffice. argv[0] is left
// for the caller. Returns the argument count including argv[0], or -1 when
// argv or storage is too small.
int split_command_line(const WCHAR *line, WCHAR *storage, size_t storage_size, WCHAR **argv,
                       int argv_size);

// The process's own arguments, split from GetCommandLineW as above; argv[0]
// is own_module_path(). The vector lives in static storage.
int own_arguments(WCHAR ***argv);

// The full path of the running executable as the system reports it, empty
// when it does not fit the longest path.
const WCHAR *own_module_path();

// Appends arg to the command line cmd (holding *len units of size) so that
// the C runtime splits it back to exactly arg: quoted when empty, when
// holding a blank, tab, line feed, vertical tab or quote, or when
// always_quote; backslashes doubled only before a quote. A blank goes first
// unless cmd is empty. False when it does not fit; cmd is then unchanged.
bool append_quoted_argument(WCHAR *cmd, size_t size, size_t *len, const WCHAR *arg,
                            bool always_quote = false);

// Copies arg to out (wcslen(arg) + 1 units) for a child that reads the ANSI
// form of its command line, which Windows makes with best-fit tables. Only
// what would move a boundary there is sent as '?': a character that would
// arrive as '"', and one that would arrive as '\' in the run of
// backslashes before a quote (the argument's own, or the closing one when
// it is quoted). Every other character is kept, for a child that reads the
// UTF-16 line. True when the argument must be quoted: it holds a character
// that would arrive as a blank or a tab, which inside quotes splits nothing.
bool ansi_safe_argument(const WCHAR *arg, WCHAR *out);

#endif
