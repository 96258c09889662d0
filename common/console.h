#ifndef VOK_COMMON_CONSOLE_H
#define VOK_COMMON_CONSOLE_H

// Standard output as a text stream: every LF goes out as CR LF. On a console
// each print is written at once; redirected to a file or a pipe, output is
// held in a 512-byte buffer until it fills, console_flush or exit.

// Formatted print with a fixed set of conversions: %s (NUL-terminated
// bytes, written as they stand; a null one prints "(null)"), %d, %ld, %lld
// and %%. The compiler checks every call; at run time a conversion outside
// the set ends the print there.
void console_print(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));

// Writes out whatever is buffered. Call before a child process starts and
// before exit.
void console_flush();

// "\n<name>  Version 0.07\n", the notice line and an empty line.
void print_banner(const char *program_name);

#endif
