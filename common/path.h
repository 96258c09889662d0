#ifndef VOK_COMMON_PATH_H
#define VOK_COMMON_PATH_H

#include <stddef.h>

// Every path lives in a buffer of path_size bytes: at most 1023 bytes of
// text in the ANSI code page and the terminating NUL.
const int path_size = 1024;

// Concatenates up to four pieces into out (path_size bytes). Returns false,
// leaving out empty, when the result would not fit: no path is ever truncated.
bool path_concat(char *out, const char *a, const char *b, const char *c = "",
                 const char *d = "");

// True when byte c starts a double-byte character of the ANSI code page.
bool is_lead_byte(unsigned char c);

// True when the last character of s is '\\', '/' or ':'. A 0x5C that is the
// second byte of a double-byte character does not count.
bool ends_in_separator(const char *s);

// Copies src to dst (at least strlen(src) + 1 bytes) with every byte 0x5C
// turned into '/', byte by byte: a second byte 0x5C of a double-byte
// character turns too, as the configuration expects.
void to_forward_slashes(char *dst, const char *src);

#endif
