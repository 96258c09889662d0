#include "common/text_file.h"

#include <string.h>

#include "common/file_system.h"

bool text_reader_open(text_reader *r, const char *path) {
  r->file = open_file(path, "rb");
  r->ended = false;
  r->failed = false;
  return r->file != 0;
}

int text_read_byte(text_reader *r) {
  while (!r->ended) {
    int c = getc(r->file);
    if (c == EOF) {
      r->ended = true;
      r->failed = ferror(r->file) != 0;
    } else if (c == 0x1A) {
      r->ended = true;
    } else if (c != '\r') {
      return c;
    }
  }
  return -1;
}

void text_reader_close(text_reader *r) {
  fclose(r->file);
  r->file = 0;
}

bool text_writer_open(text_writer *w, const char *path) {
  w->file = open_file(path, "wb");
  w->failed = false;
  return w->file != 0;
}

void text_write(text_writer *w, const char *bytes, size_t n) {
  while (n > 0 && !w->failed) {
    const char *lf = (const char *)memchr(bytes, '\n', n);
    size_t run = lf ? (size_t)(lf - bytes) : n;
    if (fwrite(bytes, 1, run, w->file) != run) w->failed = true;
    if (lf && !w->failed && fwrite("\r\n", 1, 2, w->file) != 2) w->failed = true;
    if (lf) run++;
    bytes += run;
    n -= run;
  }
}

void text_write_string(text_writer *w, const char *s) { text_write(w, s, strlen(s)); }

bool text_writer_close(text_writer *w) {
  // The last buffered bytes go out here. Flushed on their own, because
  // Wine's fclose returns 0 even when that write fails (a full disk).
  bool ok = fflush(w->file) == 0 && !w->failed;
  if (fclose(w->file) != 0) ok = false;
  w->file = 0;
  return ok;
}
