#include "common/console.h"

#include <stdarg.h>
#include <string.h>
#include <windows.h>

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

void put_long(long v) {
  char digits[24];
  int n = 0;
  unsigned long u = v < 0 ? 0UL - (unsigned long)v : (unsigned long)v;
  do {
    digits[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) digits[n++] = '-';
  while (n) put_byte(digits[--n]);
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
    if (p[0] == '%' && p[1] == 's') {
      const char *s = va_arg(ap, const char *);
      if (!s) s = "(null)";
      put_text(s, strlen(s));
      p++;
    } else if (p[0] == '%' && p[1] == 'l' && p[2] == 'd') {
      put_long(va_arg(ap, long));
      p += 2;
    } else if (p[0] == '%' && p[1] == '%') {
      put_byte('%');
      p++;
    } else {
      put_text(p, 1);
    }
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
