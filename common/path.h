#ifndef VOK_COMMON_PATH_H
#define VOK_COMMON_PATH_H

#include <stddef.h>

// Every path lives in a buffer of path_size bytes: at most 1023 bytes of
// text in the ANSI code page and the terminating NUL.
const int path_size = 1024;

// Concatenates up to four pieces into out (size bytes). Returns false,
// leaving out empty, when the result would not fit: no path is ever truncated.
bool join_pieces(char *out, size_t size, const char *a, const char *b, const char *c = "",
                 const char *d = "");

// join_pieces into a path buffer of path_size bytes.
inline bool path_concat(char *out, const char *a, const char *b, const char *c = "",
                        const char *d = "") {
  return join_pieces(out, path_size, a, b, c, d);
}

// True when byte c starts a double-byte character of the ANSI code page.
bool is_lead_byte(unsigned char c);

// Length in bytes of the character at p: 2 for a lead byte followed by a
// byte that is not the terminator, else 1. Every scanner of ANSI text steps
// with it, so that all of them agree on where a character ends.
inline size_t char_length(const char *p) {
  return is_lead_byte((unsigned char)p[0]) && p[1] ? 2 : 1;
}

// True when the last character of s is '\\', '/' or ':'. A 0x5C that is the
// second byte of a double-byte character does not count.
bool ends_in_separator(const char *s);

// Copies src to dst (at least strlen(src) + 1 bytes) with every backslash
// that is a character of its own turned into '/'. The second byte 0x5C of a
// double-byte character stays: turned, it would name another place.
void to_forward_slashes(char *dst, const char *src);

#endif
