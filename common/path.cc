/*
 * Joins and scans ANSI paths in caller-supplied buffers; both scanners step by char_length, so a
 * trail byte 0x5C is not taken for a separator.
 */
#include "common/path.h"

#include <string.h>
#include <windows.h>

bool join_pieces(char *out, size_t size, const char *a, const char *b, const char *c,
                 const char *d) {
  const char *pieces[4] = {a, b, c, d};
  size_t len = 0;
  for (int i = 0; i < 4; i++) {
    size_t n = strlen(pieces[i]);
    // Comparing with the space left cannot overflow and reserves the NUL: with size 8 and len 5, n
    // may be at most 2. size must be at least 1.
    if (n > size - 1 - len) {
      out[0] = '\0';
      return false;
    }
    memcpy(out + len, pieces[i], n);
    len += n;
  }
  out[len] = '\0';
  return true;
}

bool is_lead_byte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

bool ends_in_separator(const char *s) {
  const char *last = 0;
  size_t last_length = 0;
  for (const char *p = s; *p; p += last_length) {
    last = p;
    last_length = char_length(p);
  }
  if (!last || last_length != 1) return false;
  return *last == '\\' || *last == '/' || *last == ':';
}

void to_forward_slashes(char *dst, const char *src) {
  while (*src) {
    size_t n = char_length(src);
    if (n == 1 && *src == '\\') {
      *dst++ = '/';
      src++;
    } else {
      while (n--) *dst++ = *src++;
    }
  }
  *dst = '\0';
}
