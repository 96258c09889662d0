#include "common/console.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "common/decimal.h"
#include "common/file_system.h"
#include "common/messages.h"

namespace {

// The buffer, its marks and flush_buffer's units serve the main thread
// only: the stub's other threads (the console handler, the stderr reader,
// the session window) print nothing.
const int buffer_size = 512;
char buffer[buffer_size];
// Which buffered bytes a %s argument put there: those are text of the ANSI
// code page, every other byte (the format's) of the messages' code page.
bool from_argument[buffer_size];
int buffered = 0;
int is_console = -1;  // unknown until the first write

// What -fexec-charset made of the fixed texts.
const UINT message_code_page = 932;

DWORD output_stream = STD_OUTPUT_HANDLE;

HANDLE output_handle() { return GetStdHandle(output_stream); }

bool output_is_console() {
  if (is_console < 0) {
    DWORD mode;
    is_console = GetConsoleMode(output_handle(), &mode) ? 1 : 0;
  }
  return is_console != 0;
}

void write_out(const char *p, DWORD n) {
  HANDLE h = output_handle();
  while (n > 0) {
    DWORD done = 0;
    if (!WriteFile(h, p, n, &done, 0) || done == 0) return;  // nowhere to report to
    p += done;
    n -= done;
  }
}

// A console shows bytes in its own code page, which is rarely 932 and not
// always the ANSI one: it is given the text as UTF-16.
void write_wide(const WCHAR *text, int units) {
  DWORD done;
  if (units > 0) WriteConsoleW(output_handle(), text, (DWORD)units, &done, 0);
}

// Bytes of the character that begins with c, as its lead byte says.
int character_length(unsigned char c, UINT code_page) {
  if (code_page != CP_UTF8) return IsDBCSLeadByteEx(code_page, c) ? 2 : 1;
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  return c >= 0xC0 ? 2 : 1;
}

// How many of the n bytes at p form whole characters of code_page.
int whole_characters(const char *p, int n, UINT code_page) {
  int i = 0;
  while (i < n) {
    int step = character_length((unsigned char)p[i], code_page);
    if (i + step > n) break;
    i += step;
  }
  return i;
}

// Writes out the buffer: as it stands to a file or a pipe; to a console in
// one write of UTF-16, each run of bytes converted from its own code page. A
// full buffer (whole false) may have cut a character at its end: those bytes
// stay for the next flush, which brings the rest of it.
void flush_buffer(bool whole) {
  static WCHAR wide[buffer_size];  // a byte never gives more than one unit
  int start = 0, units = 0;
  if (!output_is_console()) {
    write_out(buffer, (DWORD)buffered);
    start = buffered;
  }
  while (start < buffered) {
    bool argument = from_argument[start];
    int end = start;
    while (end < buffered && from_argument[end] == argument) end++;
    UINT code_page = argument ? GetACP() : message_code_page;
    int n = end - start;
    if (end == buffered && !whole) n = whole_characters(buffer + start, n, code_page);
    if (n == 0) break;
    int made =
        MultiByteToWideChar(code_page, 0, buffer + start, n, wide + units, buffer_size - units);
    if (made == 0) {
      // A system without code page 932: the bytes as they stand.
      write_wide(wide, units);
      units = 0;
      write_out(buffer + start, (DWORD)n);
    }
    units += made;
    start += n;
  }
  write_wide(wide, units);
  buffered -= start;
  memmove(buffer, buffer + start, (size_t)buffered);
  memmove(from_argument, from_argument + start, (size_t)buffered);
}

void put_byte(char c, bool argument) {
  if (buffered == buffer_size) flush_buffer(/*whole=*/false);
  from_argument[buffered] = argument;
  buffer[buffered++] = c;
}

void put_text(const char *s, size_t n, bool argument) {
  for (size_t i = 0; i < n; i++) {
    if (s[i] == '\n') put_byte('\r', argument);
    put_byte(s[i], argument);
  }
}

void put_integer(long long v) {
  char digits[decimal_size];
  unsigned long long magnitude = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
  if (v < 0) put_byte('-', false);
  const char *p = format_decimal(magnitude, digits);
  put_text(p, strlen(p), false);
}

}  // namespace

void console_flush() { flush_buffer(/*whole=*/true); }

void console_to_standard_error() {
  console_flush();
  output_stream = STD_ERROR_HANDLE;
  is_console = -1;
}

bool console_write_line(const WCHAR *text, int units) {
  console_flush();
  if (!output_is_console()) return false;
  write_wide(text, units);
  write_wide(L"\r\n", 2);
  return true;
}

void console_print(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  for (const char *p = format; *p; p++) {
    if (*p != '%') {
      put_text(p, 1, /*argument=*/false);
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
        put_text(s, strlen(s), /*argument=*/true);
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
        put_byte('%', false);
        known = longs == 0;
        break;
      default: known = false;
    }
    if (!known) break;  // the arguments no longer line up with the format
  }
  va_end(ap);
  if (output_is_console()) console_flush();
}

void console_print_wide(const WCHAR *text) {
  size_t n = wcslen(text);
  if (output_is_console()) {
    console_flush();
    write_wide(text, (int)n);
    return;
  }
  // A unit takes at most three bytes in UTF-8, in any ANSI code page two.
  int size = (int)(3 * n + 1);
  char *bytes = (char *)malloc((size_t)size);
  if (!bytes) return;
  if (!exact_ansi(text, bytes, size) &&
      WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, 0, 0) == 0)
    bytes[0] = '\0';
  put_text(bytes, strlen(bytes), /*argument=*/true);
  free(bytes);
}

void print_banner(const char *program_name) {
  console_print("\n%s  " VOK_VERSION "\n" VOK_NOTICE "\n\n", program_name);
}
