#include "common/config_rewrite.h"

#include "common/text_file.h"

namespace {

const int placeholder_length = sizeof temp_placeholder - 1;

// Scans one kept line byte by byte with the partial match k, never stepping
// back: a byte that breaks a partial match is copied, not tried again as the
// start of a new one.
struct line_filter {
  text_writer *out;
  const char *replacement;
  int k;
};

void feed(line_filter *f, char c) {
  if (c == temp_placeholder[f->k]) {
    if (++f->k == placeholder_length) {
      text_write_string(f->out, f->replacement);
      f->k = 0;
    }
    return;
  }
  text_write(f->out, temp_placeholder, (size_t)f->k);
  text_write(f->out, &c, 1);
  f->k = 0;
}

void end_line(line_filter *f) {
  text_write(f->out, temp_placeholder, (size_t)f->k);
  f->k = 0;
}

}  // namespace

rewrite_result rewrite_config(const char *input, const char *output, const char *replacement) {
  text_reader in;
  text_writer out;
  if (!text_reader_open(&in, input)) return rewrite_input_failed;
  if (!text_writer_open(&out, output)) {
    text_reader_close(&in);
    return rewrite_output_failed;
  }
  line_filter f = {&out, replacement, 0};
  int c;
  while ((c = text_read_byte(&in)) >= 0) {
    // A line is dropped when it is empty, holds one byte and no line feed,
    // or begins with ';'. The first two bytes decide.
    if (c == '\n') continue;
    if (c == ';') {
      while ((c = text_read_byte(&in)) >= 0 && c != '\n') {
      }
      continue;
    }
    int second = text_read_byte(&in);
    if (second < 0) break;
    feed(&f, (char)c);
    for (c = second;; c = text_read_byte(&in)) {
      if (c < 0) break;
      feed(&f, (char)c);
      if (c == '\n') break;
    }
    end_line(&f);
  }
  bool read_failed = in.failed;
  bool written = text_writer_close(&out);
  text_reader_close(&in);
  if (read_failed) return rewrite_input_failed;
  return written ? rewrite_done : rewrite_output_failed;
}
