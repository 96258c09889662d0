#ifndef VOK_COMMON_CONSOLE_H
#define VOK_COMMON_CONSOLE_H

#include <windows.h>

// Standard output (or standard error, after console_to_standard_error) as a
// text stream: every LF goes out as CR LF. On a console each print is
// written at once; redirected to a file or a pipe, output is held in a
// 512-byte buffer until it fills, console_flush or exit.
//
// The bytes are those of two code pages: the format's text is code page 932
// (the messages), what %s puts in is the ANSI code page (paths, names).
// Redirected, they go out as they stand. A console is given them as UTF-16,
// each converted from its own code page, so that it shows them whatever its
// own code page is.

// Formatted print with a fixed set of conversions: %s (NUL-terminated
// bytes; a null one prints "(null)"), %d, %ld, %lld and %%. The compiler
// checks every call; at run time a conversion outside the set ends the
// print there.
void console_print(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));

// Prints a name as Windows holds it, in UTF-16, where no ANSI form may
// exist: a console is given it as it is; redirected, it goes out in the ANSI
// code page when it converts exactly, else in UTF-8, the one byte form that
// holds every name exactly.
void console_print_wide(const wchar_t *text);

// Writes out whatever is buffered. Call before a child process starts and
// before exit.
void console_flush();

// From here on, print to standard error instead of standard output (what
// was buffered goes out first), so that standard output carries only what
// the program's child writes.
void console_to_standard_error();

// On a console, writes text (units UTF-16 units) and a line end and returns
// true; redirected, writes nothing and returns false: the caller prints the
// bytes that text was made of.
bool console_write_line(const WCHAR *text, int units);

// "\n<name>  Version 0.07\n", the notice line and an empty line.
void print_banner(const char *program_name);

#endif
