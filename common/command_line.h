#ifndef VOK_COMMON_COMMAND_LINE_H
#define VOK_COMMON_COMMAND_LINE_H

#include <stddef.h>

// Longest command line Windows passes to a process, in bytes with its NUL:
// 32767 UTF-16 units, and in a double-byte code page each may be two bytes.
const size_t command_line_size = 2 * 32768;

// Splits a command line into argv[1..]: the program-name word is skipped;
// runs of blanks and tabs separate; a double quote opens a stretch up to the
// next one, the quotes removed; a backslash directly before a double quote
// yields a literal quote, every other backslash passes; a double-byte
// character is taken whole; no wildcards. The texts go into storage
// (strlen(line) + 1 bytes suffice). argv[0] is left for the caller.
// Returns the argument count including argv[0], or -1 when argv or storage
// is too small.
int split_command_line(const char *line, char *storage, size_t storage_size,
                       char **argv, int argv_size);

// The process's own arguments: argv[0] is the module path as the system
// reports it (empty when it is longer than 1023 bytes), the rest comes from
// GetCommandLineA split as above. The vector lives in static storage.
int own_arguments(char ***argv);

// Appends arg to the command line cmd (holding *len bytes of size) so that
// the Microsoft C runtime splits it back to exactly arg: quoted when empty
// or holding a blank, tab, line feed, vertical tab or quote; backslashes
// doubled only before a quote; double-byte characters taken whole. A blank
// goes first unless cmd is empty. False when it does not fit; cmd is then
// unchanged.
bool append_quoted_argument(char *cmd, size_t size, size_t *len, const char *arg);

#endif
