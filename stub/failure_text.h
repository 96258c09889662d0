#ifndef VOK_STUB_FAILURE_TEXT_H
#define VOK_STUB_FAILURE_TEXT_H

#include <stddef.h>
#include <windows.h>

// What a windowed a.exe keeps of PHP's standard error for its message box:
// the last bytes written, a few KB.
const size_t stderr_tail_size = 4096;
// Lines of it that the box shows at most.
const int stderr_tail_lines = 15;

struct stderr_tail {
  char bytes[stderr_tail_size];
  size_t length;
  bool cut;  // bytes before these were dropped
};

// Adds n bytes that PHP wrote, dropping the oldest past stderr_tail_size.
void keep_stderr_tail(stderr_tail *tail, const char *bytes, size_t n);

// The box's text in out (units UTF-16 units, NUL-terminated, cut to fit):
// message without its trailing line break; then, when tail holds any text,
// an empty line and its last stderr_tail_lines lines, a first line that was
// cut dropped. The bytes are UTF-8 where they are valid UTF-8 (PHP 7.1 and
// later write so), else the ANSI code page (PHP 5). Line breaks are "\n".
void compose_failure_text(const WCHAR *message, const stderr_tail *tail, WCHAR *out, size_t units);

#endif
