#include "stub/payload_interpreter.h"

#include <string.h>

#include "common/file_system.h"
#include "common/layout.h"
#include "common/payload.h"
#include "common/pe_image.h"
#include "common/php_version.h"
#include "stub/payload_reader.h"

namespace {

// The blocks whose places are kept: 4 MiB of interpreter, more than any
// php.exe has (33 KiB for 5.6, some 140 KiB for 8.x). A longer one is left
// to the unpacked file.
const int most_blocks = 64;

// The interpreter's record as an image: its contents start at contents,
// length bytes as the file has them. A compressed record's blocks start
// there and take body bytes; decoded one at a time into piece.
struct record_image {
  FILE *in;
  long long contents;
  unsigned long length;
  bool compressed;
  unsigned long long body;
  bool damaged;  // a read failed for what the record holds, not for its length
  int known;     // blocks whose header offsets block_at holds
  long long block_at[most_blocks + 1];
  int decoded;  // the block in piece, or -1
};

// Static, as the record, name and own_file below: 64 KiB blocks and paths
// are too large for the small stack. The main thread's alone.
unsigned char packed[block_size], piece[block_size];

// Puts block index into piece, finding the blocks before it by their headers.
bool decode_block_at(record_image *r, int index) {
  if (index == r->decoded) return true;
  long long body_end = r->contents + (long long)r->body;
  unsigned char header[block_header_size];
  for (; r->known <= index; r->known++) {
    long long at = r->block_at[r->known - 1];
    if (!read_file_at(r->in, at, header, sizeof header)) return false;
    r->block_at[r->known] = at + block_header_size + get_word(header + block_stored_size_at);
  }
  long long at = r->block_at[index];
  unsigned long rest = r->length - (unsigned long)index * block_size;
  unsigned long size = rest > block_size ? block_size : rest;
  if (!read_file_at(r->in, at, header, sizeof header)) return false;
  unsigned long stored = get_word(header + block_stored_size_at),
                kind = get_word(header + block_kind_at);
  if (!block_fits(kind, stored, size) || at + block_header_size + (long long)stored > body_end ||
      !read_file_at(r->in, at + block_header_size, packed, stored) ||
      !decode_block(kind, packed, stored, get_word(header + block_checksum_at), piece, size))
    return false;
  r->decoded = index;
  return true;
}

// image_source's read: past the file's length is the end of the file, any
// other failure damage.
bool read_record(void *context, long long offset, void *buffer, size_t n) {
  record_image *r = (record_image *)context;
  if (offset < 0 || (unsigned long long)offset + n > r->length) return false;
  if (!r->compressed) {
    r->damaged = r->damaged || !read_file_at(r->in, r->contents + offset, buffer, n);
    return !r->damaged;
  }
  unsigned char *out = (unsigned char *)buffer;
  while (n > 0) {
    long long index = offset / (long long)block_size;
    if (index >= most_blocks || !decode_block_at(r, (int)index)) {
      r->damaged = true;
      return false;
    }
    size_t within = (size_t)(offset % (long long)block_size);
    size_t take = block_size - within < n ? block_size - within : n;
    memcpy(out, piece + within, take);
    out += take;
    offset += (long long)take;
    n -= take;
  }
  return true;
}

// The record's name is the interpreter's path, in any case (NTFS folds
// ASCII letters), with or without its leading separator.
bool names_interpreter(const char *name) {
  static const char path[] = "php\\php.exe";
  static_assert(sizeof path - 1 == sizeof config_folder - 2 + sizeof interpreter_name - 1,
                "the path of layout.h");
  if (*name == '\\') name++;
  for (size_t i = 0; i < sizeof path; i++) {
    char c = name[i] >= 'A' && name[i] <= 'Z' ? (char)(name[i] - 'A' + 'a') : name[i];
    if (c != path[i]) return false;
  }
  return true;
}

payload_interpreter interpreter_at(record_image *r) {
  image_source source = {read_record, r};
  file_version version;
  bool known = read_image_version(&source, &version);
  if (r->damaged) return payload_reader_unknown;
  return known && is_wide_reader(&version) ? payload_reads_wide : payload_reads_ansi;
}

}  // namespace

payload_interpreter scan_payload_interpreter(FILE *own, long long end) {
  static record_image r;
  static char name[name_field_size];
  for (long long at = stub_size; end - at >= record_header_size;) {
    unsigned char word[length_word_size], words[compressed_header_size] = {0};
    if (!read_file_at(own, at, word, sizeof word) ||
        !read_file_at(own, at + length_word_size, name, sizeof name) ||
        !memchr(name, '\0', sizeof name))
      return payload_reader_unknown;
    long length = get_length_word(word);
    long long behind = at + record_header_size;
    if (length == compressed_marker &&
        (end - behind < compressed_header_size || !read_file_at(own, behind, words, sizeof words)))
      return payload_reader_unknown;
    long long span = record_span(length, get_word(words + body_length_at));
    if (span < 0 || span > end - at) return payload_reader_unknown;
    if (length != directory_marker && names_interpreter(name)) {
      r.in = own;
      r.compressed = length == compressed_marker;
      r.contents = r.compressed ? behind + compressed_header_size : behind;
      r.length = r.compressed ? get_word(words + original_size_at) : (unsigned long)length;
      r.body = get_word(words + body_length_at);
      r.damaged = false;
      r.known = 1;
      r.block_at[0] = r.contents;
      r.decoded = -1;
      return interpreter_at(&r);
    }
    at += span;
  }
  return payload_reader_unknown;
}

payload_interpreter payload_interpreter_of(const WCHAR *own_path) {
  static WCHAR own_file[wide_path_size];
  if (!prefixed_wide_path(own_path, own_file)) return payload_reader_unknown;
  FILE *in = open_file(own_file, "rb");
  if (!in) return payload_reader_unknown;
  long long size = fseeko64(in, 0, SEEK_END) == 0 ? ftello64(in) : -1;
  long long end = size >= 0 ? payload_end(in, size) : -1;
  payload_interpreter found =
      end > stub_size ? scan_payload_interpreter(in, end) : payload_reader_unknown;
  fclose(in);
  return found;
}
