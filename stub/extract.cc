#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "common/path.h"
#include "common/payload.h"
#include "stub/stub.h"

namespace {

// One transfer buffer serves every name field and every piece of contents.
unsigned char transfer[copy_buffer_size];

bool read_exactly(FILE *in, void *buffer, size_t n) {
  return fread(buffer, 1, n, in) == n;
}

bool copy_contents(FILE *in, const char *target, unsigned long length) {
  FILE *out = fopen(target, "wb");
  if (!out) return false;
  bool ok = true;
  while (ok && length > 0) {
    unsigned long piece = length > copy_piece_size ? copy_piece_size : length;
    ok = read_exactly(in, transfer, piece) && fwrite(transfer, 1, piece, out) == piece;
    length -= piece;
  }
  // Flushed apart from the close: Wine's fclose hides a failed last write.
  if (fflush(out) != 0) ok = false;
  if (fclose(out) != 0) ok = false;
  return ok;
}

// Size of the file, or -1.
long long file_size(const char *path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
  return ((long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

// Handles the record whose length word is length. remaining counts the bytes
// behind the name field.
bool extract_record(FILE *in, const char *extract_dir, long length,
                    long long remaining) {
  char *name = (char *)transfer;
  if (!memchr(name, '\0', name_field_size)) return false;
  char target[path_size];
  if (length == directory_marker) {
    // Directory names carry the folder name in front: drop it by count.
    if (strlen(name) < (size_t)folder_name_length) return false;
    const char *below = name + folder_name_length;
    if (*below != '\\' || !is_contained_name(below)) return false;
    // The folder itself already exists, and a directory named twice fails.
    return path_concat(target, extract_dir, below) && CreateDirectoryA(target, 0);
  }
  if (length < 0 || length > remaining) return false;
  // The name brings its own leading backslash; the doubled one is harmless.
  if (!is_contained_name(name) || !path_concat(target, extract_dir, "\\", name))
    return false;
  return copy_contents(in, target, (unsigned long)length);
}

}  // namespace

bool extract_payload(const char *own_path, const char *extract_dir) {
  FILE *in = fopen(own_path, "rb");
  if (!in) return false;
  long long size = file_size(own_path);
  long long end = size >= 0 ? payload_end(in, size) : -1;
  long long remaining = end > stub_size ? end - stub_size : 0;
  bool ok = end >= 0 && (remaining == 0 || fseek(in, stub_size, SEEK_SET) == 0);
  // Records run until fewer bytes than a length word are left before end.
  while (ok && remaining >= length_word_size) {
    unsigned char word[length_word_size];
    ok = read_exactly(in, word, sizeof word) &&
         remaining - record_header_size >= 0 &&
         read_exactly(in, transfer, name_field_size);
    if (!ok) break;
    remaining -= record_header_size;
    long length = get_length_word(word);
    ok = extract_record(in, extract_dir, length, remaining);
    if (length > 0) remaining -= length;
  }
  fclose(in);
  return ok;
}
