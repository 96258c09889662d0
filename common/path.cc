#include "common/path.h"

#include <string.h>
#include <windows.h>

bool path_concat(char *out, const char *a, const char *b, const char *c,
                 const char *d) {
  const char *pieces[4] = {a, b, c, d};
  size_t len = 0;
  for (int i = 0; i < 4; i++) {
    size_t n = strlen(pieces[i]);
    if (n > (size_t)path_size - 1 - len) {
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
  const unsigned char *p = (const unsigned char *)s;
  const unsigned char *last = 0;
  bool last_is_single = false;
  while (*p) {
    last = p;
    if (is_lead_byte(*p) && p[1]) {
      last_is_single = false;
      p += 2;
    } else {
      last_is_single = true;
      p += 1;
    }
  }
  if (!last || !last_is_single) return false;
  return *last == '\\' || *last == '/' || *last == ':';
}

void to_forward_slashes(char *dst, const char *src) {
  do {
    *dst++ = *src == '\\' ? '/' : *src;
  } while (*src++);
}
