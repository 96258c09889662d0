#include <io.h>
#include <stdio.h>
#include <string.h>

#include "common/contained_name.h"
#include "common/file_system.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/payload.h"
#include "common/run_control.h"
#include "stub/payload_reader.h"
#include "stub/xxh64.h"

namespace {

// Static, as packed and the paths below: 64 KiB buffers are too large for
// the small stack, no heap here. The main thread's alone: only it unpacks.
// One transfer buffer serves every name field and every piece of contents.
unsigned char transfer[copy_buffer_size];

// A record's target: the extraction directory and a name of up to a name
// field's length, which together may pass path_size.
const size_t target_size = 2 * path_size;

// The checksum of every payload byte read, when the payload is checked.
xxh64_state digest;
bool digesting;

// The payload is read by ReadFile on a.exe's handle, not through the C
// runtime's 4 KiB stream, which split every 64 KiB piece into two reads and a
// copy: record headers and small files come out of one 64 KiB read ahead,
// larger reads go straight into the caller's buffer.
struct payload_reader {
  HANDLE file;
  DWORD at, end;  // what of buffer is still to be handed out
  unsigned char buffer[65536];
};
payload_reader reader;
const size_t direct_read_size = 4096;

bool read_payload(unsigned char *out, size_t n) {
  // A large read takes what is buffered and then goes straight into out,
  // so that the pieces behind it do too: refilling the buffer for the rest
  // left a remainder that every later piece copied again.
  bool large = n >= direct_read_size;
  while (n > 0) {
    DWORD got = 0;
    if (reader.at == reader.end && large)
      return ReadFile(reader.file, out, (DWORD)n, &got, 0) && got == n;
    if (reader.at == reader.end) {
      if (!ReadFile(reader.file, reader.buffer, sizeof reader.buffer, &got, 0) || got == 0)
        return false;
      reader.at = 0;
      reader.end = got;
    }
    size_t take = reader.end - reader.at < n ? reader.end - reader.at : n;
    memcpy(out, reader.buffer + reader.at, take);
    reader.at += (DWORD)take;
    out += take;
    n -= take;
  }
  return true;
}

// Every byte of the payload comes in here, so that the check sees them all.
bool read_exactly(void *buffer, size_t n) {
  if (!read_payload((unsigned char *)buffer, n)) return false;
  if (digesting) xxh64_update(&digest, buffer, n);
  return true;
}

// One WriteFile per piece of 64 KiB, each starting on a page of the file:
// pieces of 65,535 bytes made every write straddle pages (40 % slower here).
// The file target, created new with attributes; INVALID_HANDLE_VALUE when
// not. Never over an existing file: a payload that names one file twice (in
// another case, by its short name) fails instead of one record replacing
// another.
// The one exception: the payload's own __system.php replaces the one the
// stub wrote before unpacking, once.
DWORD target_creation = CREATE_NEW;
bool vars_replaced;

HANDLE create_target(const char *target, DWORD attributes) {
  // Shared for reading and writing, as the C runtime opens for "wb".
  return open_handle(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, target_creation,
                     attributes);
}

// Drops the trailing dots and blanks of every component of name, as Win32
// does to a path without the prefix: "a." and "a" are then one name, the one
// PHP opens, and the second of them fails to be created.
void fold_trimmed(char *name) {
  char *out = name, *component = name;
  for (const char *p = name;;) {
    if (*p == '\\' || *p == '\0') {
      // A trail byte is never '.' or ' ' in a double-byte code page.
      while (out > component && (out[-1] == '.' || out[-1] == ' ')) out--;
      *out++ = *p;
      if (!*p++) return;
      component = out;
      continue;
    }
    for (size_t n = char_length(p); n--;) *out++ = *p++;
  }
}

bool copy_contents(const char *target, unsigned long length, DWORD attributes) {
  HANDLE out = create_target(target, attributes);
  if (out == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (ok && length > 0) {
    unsigned long piece = length > copy_piece_size ? copy_piece_size : length;
    DWORD written = 0;
    // A stop (Ctrl+C, the console closing) ends the copy at the next piece.
    ok = !run_stopped() && read_exactly(transfer, piece) &&
         WriteFile(out, transfer, piece, &written, 0) && written == piece;
    length -= piece;
  }
  if (!CloseHandle(out)) ok = false;
  return ok;
}

// An LZ4 block's data, which decodes into the transfer buffer.
unsigned char packed[block_size];

// The blocks of a compressed record into target: original bytes from body
// bytes of blocks, which must use every one. Memory stays two blocks
// whatever the file's size; every size is checked before anything is read
// by it.
bool copy_blocks(const char *target, unsigned long original, unsigned long body, DWORD attributes) {
  HANDLE out = create_target(target, attributes);
  if (out == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (ok && original > 0) {
    unsigned long piece = original > block_size ? block_size : original;
    unsigned char header[block_header_size];
    ok = !run_stopped() && body >= sizeof header && read_exactly(header, sizeof header);
    if (!ok) break;
    body -= sizeof header;
    unsigned long stored = get_word(header + block_stored_size_at),
                  kind = get_word(header + block_kind_at);
    // A stored block is read where its piece goes.
    unsigned char *data = kind == block_stored ? transfer : packed;
    DWORD written = 0;
    ok = block_fits(kind, stored, piece) && stored <= body && read_exactly(data, stored) &&
         decode_block(kind, data, stored, get_word(header + block_checksum_at), transfer, piece) &&
         WriteFile(out, transfer, piece, &written, 0) && written == piece;
    body -= stored;
    original -= piece;
  }
  ok = ok && body == 0;
  if (!CloseHandle(out)) ok = false;
  return ok;
}

// Size of the file, or -1.
long long file_size(const WCHAR *path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return -1;
  return ((long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

// Handles the record of name (the text of its name field) whose length word
// is length. *remaining counts the bytes behind the name field and loses
// those the record takes.
bool extract_record(const char *extract_dir, char *name, long length, long long *remaining,
                    DWORD attributes) {
  char target[target_size];
  if (length == directory_marker) {
    // Directory names carry the folder name in front: drop it by count.
    if (strlen(name) < (size_t)folder_name_length) return false;
    char *below = name + folder_name_length;
    if (*below != '\\' || !is_contained_name(below)) return false;
    fold_trimmed(below);
    // The folder itself already exists, and a directory named twice fails.
    return join_pieces(target, sizeof target, extract_dir, below) && create_directory(target, 0);
  }
  if ((length < 0 && length != compressed_marker) || length > *remaining) return false;
  if (!is_contained_name(name)) return false;
  fold_trimmed(name);
  // One separator between them, also where nothing folds a doubled one (a
  // directory given in the \\?\ form).
  if (!join_pieces(target, sizeof target, extract_dir, *name == '\\' ? "" : "\\", name))
    return false;
  bool vars = !vars_replaced && lstrcmpiA(name + (*name == '\\'), vars_file + 1) == 0;
  vars_replaced = vars_replaced || vars;
  target_creation = vars ? CREATE_ALWAYS : CREATE_NEW;
  if (length == compressed_marker) {
    unsigned char words[compressed_header_size];
    if (*remaining < compressed_header_size || !read_exactly(words, sizeof words)) return false;
    unsigned long original = get_word(words + original_size_at),
                  body = get_word(words + body_length_at);
    *remaining -= compressed_header_size;
    if (original > 0x7FFFFFFFul || body > *remaining) return false;
    *remaining -= body;
    return copy_blocks(target, original, body, attributes);
  }
  *remaining -= length;
  return copy_contents(target, (unsigned long)length, attributes);
}

// Opens the executable own_path at its payload: *remaining the payload's
// bytes before its end. Null when it cannot be opened or its end found.
FILE *open_payload(const WCHAR *own_path, long long *remaining) {
  static WCHAR own_file[wide_path_size];
  if (!prefixed_wide_path(own_path, own_file)) return 0;
  FILE *in = open_file(own_file, "rb");
  if (!in) return 0;
  long long size = file_size(own_file);
  long long end = size >= 0 ? payload_end(in, size) : -1;
  *remaining = end > stub_size ? end - stub_size : 0;
  // The stream served payload_end; from here on its handle alone is read.
  LARGE_INTEGER start;
  start.QuadPart = stub_size;
  reader.file = (HANDLE)_get_osfhandle(_fileno(in));
  reader.at = reader.end = 0;
  if (end >= 0 && SetFilePointerEx(reader.file, start, 0, FILE_BEGIN)) return in;
  fclose(in);
  return 0;
}

}  // namespace

bool extract_payload(const WCHAR *own_path, const char *extract_dir,
                     const extract_options *options) {
  long long remaining;
  FILE *in = open_payload(own_path, &remaining);
  if (!in) return false;
  bool ok = true;
  digesting = options && options->check;
  vars_replaced = false;
  // Cut short or grown: nothing is unpacked.
  if (digesting && (unsigned long long)remaining != options->length) ok = false;
  if (digesting) xxh64_reset(&digest);
  DWORD attributes = options ? options->file_attributes : FILE_ATTRIBUTE_NORMAL;
  // Records run until fewer bytes than a length word are left before end.
  while (ok && remaining >= length_word_size) {
    if (run_stopped()) {  // and the unpacking at the next record
      ok = false;
      break;
    }
    unsigned char word[length_word_size];
    ok = read_exactly(word, sizeof word) && remaining - record_header_size >= 0 &&
         read_exactly(transfer, name_field_size) && memchr(transfer, '\0', name_field_size) != 0;
    if (!ok) break;
    remaining -= record_header_size;
    long length = get_length_word(word);
    // The name leaves the transfer buffer before contents come into it.
    char name[name_field_size];
    memcpy(name, transfer, name_field_size);
    ok = extract_record(extract_dir, name, length, &remaining, attributes);
  }
  fclose(in);
  // A changed byte shows only at the end: what was unpacked is not to run.
  if (ok && digesting && xxh64_digest(&digest) != options->xxh64) ok = false;
  digesting = false;
  return ok;
}

bool payload_intact(const WCHAR *own_path, const extract_options *options) {
  long long remaining;
  FILE *in = open_payload(own_path, &remaining);
  if (!in) return false;
  bool ok = (unsigned long long)remaining == options->length;
  xxh64_reset(&digest);
  digesting = true;
  while (ok && remaining > 0) {
    size_t piece = remaining > (long long)copy_piece_size ? copy_piece_size : (size_t)remaining;
    ok = read_exactly(transfer, piece);
    remaining -= (long long)piece;
  }
  digesting = false;
  fclose(in);
  return ok && xxh64_digest(&digest) == options->xxh64;
}
