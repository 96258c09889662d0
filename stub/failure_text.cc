#include "stub/failure_text.h"

#include <string.h>

namespace {

// Appends n units of text to out, CRs left out; false once out is full.
bool append(WCHAR *out, size_t units, size_t *len, const WCHAR *text, size_t n) {
  bool whole = true;
  for (size_t i = 0; i < n && whole; i++) {
    if (text[i] == L'\r') continue;
    whole = *len + 1 < units;
    if (whole) out[(*len)++] = text[i];
  }
  out[*len] = L'\0';
  return whole;
}

// The start of the last stderr_tail_lines lines of bytes[0, n), trailing
// line breaks already dropped.
size_t last_lines_start(const char *bytes, size_t n) {
  int lines = 1;
  for (size_t i = n; i > 0; i--)
    if (bytes[i - 1] == '\n' && ++lines > stderr_tail_lines) return i;
  return 0;
}

}  // namespace

void keep_stderr_tail(stderr_tail *tail, const char *bytes, size_t n) {
  if (n >= stderr_tail_size) {
    memcpy(tail->bytes, bytes + n - stderr_tail_size, stderr_tail_size);
    tail->length = stderr_tail_size;
    tail->cut = true;
    return;
  }
  if (tail->length + n > stderr_tail_size) {
    size_t drop = tail->length + n - stderr_tail_size;
    memmove(tail->bytes, tail->bytes + drop, tail->length - drop);
    tail->length -= drop;
    tail->cut = true;
  }
  memcpy(tail->bytes + tail->length, bytes, n);
  tail->length += n;
}

void compose_failure_text(const WCHAR *message, const stderr_tail *tail, WCHAR *out, size_t units) {
  // Static (too large for the stack); only the main thread composes, the
  // reader thread's tail is read under its lock.
  static WCHAR wide[stderr_tail_size + 1];
  if (units == 0) return;
  size_t len = 0, message_len = (size_t)lstrlenW(message);
  while (message_len > 0 &&
         (message[message_len - 1] == L'\n' || message[message_len - 1] == L'\r'))
    message_len--;
  out[0] = L'\0';
  append(out, units, &len, message, message_len);

  const char *bytes = tail->bytes;
  size_t n = tail->length;
  // A line cut in front is no line PHP wrote.
  if (tail->cut) {
    const char *first_break = (const char *)memchr(bytes, '\n', n);
    if (first_break) {
      n -= (size_t)(first_break + 1 - bytes);
      bytes = first_break + 1;
    }
  }
  while (n > 0 && (bytes[n - 1] == '\n' || bytes[n - 1] == '\r')) n--;
  size_t start = last_lines_start(bytes, n);
  bytes += start;
  n -= start;
  if (n == 0) return;
  int converted = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, (int)n, wide,
                                      (int)stderr_tail_size);
  if (converted <= 0)
    converted = MultiByteToWideChar(CP_ACP, 0, bytes, (int)n, wide, (int)stderr_tail_size);
  if (converted <= 0) return;
  if (append(out, units, &len, L"\n\n", 2)) append(out, units, &len, wide, (size_t)converted);
}
