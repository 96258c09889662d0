#ifndef VOK_COMMON_TEXT_FILE_H
#define VOK_COMMON_TEXT_FILE_H

#include <stddef.h>
#include <stdio.h>

// Text files over raw streams, so that the rules do not depend on the C
// runtime: reading drops every CR and ends at a byte 0x1A; writing turns
// every LF into CR LF.

struct text_reader {
  FILE *file;
  bool ended;   // end of file or 0x1A seen
  bool failed;  // a read error ended the input early
};

bool text_reader_open(text_reader *r, const char *path);
// The next byte, or -1 at the end of the text (end of file, 0x1A, error).
int text_read_byte(text_reader *r);
void text_reader_close(text_reader *r);

struct text_writer {
  FILE *file;
  bool failed;  // a write failed; nothing after it is trusted
};

// Creates or truncates path.
bool text_writer_open(text_writer *w, const char *path);
void text_write(text_writer *w, const char *bytes, size_t n);
void text_write_string(text_writer *w, const char *s);
// Closes the file. False when a write or the close failed (a full disk).
bool text_writer_close(text_writer *w);

#endif
