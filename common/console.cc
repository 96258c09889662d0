#include "common/console.h"

#include <stdarg.h>
#include <string.h>
#include <windows.h>

#include "common/decimal.h"
#include "common/messages.h"

namespace {

const int buffer_size = 512;
char buffer[buffer_size];
int buffered = 0;
int is_console = -1;  // unknown until the first write

HANDLE output_handle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

void write_out(const char *p, DWORD n) {
  HANDLE h = output_handle();
  while (n > 0) {
    DWORD done = 0;
    if (!WriteFile(h, p, n, &done, 0) || done == 0) return;  // nowhere to report to
    p += done;
    n -= done;
  }
}

void put_byte(char c) {
  if (buffered == buffer_size) console_flush();
  buffer[buffered++] = c;
}

void put_text(const char *s, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (s[i] == '\n') put_byte('\r');
    put_byte(s[i]);
  }
}

void put_integer(long long v) {
  char digits[decimal_size];
  unsigned long long magnitude = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
  if (v < 0) put_byte('-');
  const char *p = format_decimal(magnitude, digits);
  put_text(p, strlen(p));
}

}  // namespace

void console_flush() {
  if (buffered) write_out(buffer, (DWORD)buffered);
  buffered = 0;
}

void console_print(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  for (const char *p = format; *p; p++) {
    if (*p != '%') {
      put_text(p, 1);
      continue;
    }
    int longs = 0;
    while (p[1] == 'l' && longs < 2) {
      longs++;
      p++;
    }
    bool known = true;
    switch (*++p) {
      case 's': {
        const char *s = va_arg(ap, const char *);
        if (!s) s = "(null)";
        put_text(s, strlen(s));
        known = longs == 0;
        break;
      }
      case 'd':
        // Read as wide as it was passed, then written through one routine.
        put_integer(longs == 0   ? va_arg(ap, int)
                    : longs == 1 ? va_arg(ap, long)
                                 : va_arg(ap, long long));
        break;
      case '%':
        put_byte('%');
        known = longs == 0;
        break;
      default: known = false;
    }
    if (!known) break;  // the arguments no longer line up with the format
  }
  va_end(ap);
  if (is_console < 0) {
    DWORD mode;
    is_console = GetConsoleMode(output_handle(), &mode) ? 1 : 0;
  }
  if (is_console) console_flush();
}

void print_banner(const char *program_name) {
  console_print("\n%s  " VOK_VERSION "\n" VOK_NOTICE "\n\n", program_name);
}
