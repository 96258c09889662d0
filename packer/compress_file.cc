#include "packer/compress_file.h"

#include <fcntl.h>
#include <io.h>
#include <string.h>

#include "common/block_checksum.h"
#include "common/payload.h"
#include "packer/compress_block.h"
#include "packer/payload_writer.h"

namespace {

// Where a file's blocks wait for its record. Most files' blocks fit in held;
// a larger file's go to the spill file, which lives as long as pkvok: the
// system deletes it when pkvok ends, however it ends.
const wchar_t spill_name[] = L"a.exe.blocks";
// Static, as piece and packed below: far too large for the stack. pkvok
// has only its main thread.
unsigned char held[1024 * 1024];
unsigned long held_length = 0;
FILE *spill = 0;
bool spilling = false;

unsigned char piece[block_size];
unsigned char packed[block_size];

FILE *open_spill() {
  HANDLE file =
      CreateFileW(spill_name, GENERIC_READ | GENERIC_WRITE, /*share=*/0, 0, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, 0);
  if (file == INVALID_HANDLE_VALUE) return 0;
  int fd = _open_osfhandle((intptr_t)file, _O_BINARY | _O_RDWR);
  if (fd < 0) {
    CloseHandle(file);
    return 0;
  }
  FILE *stream = _fdopen(fd, "w+b");
  if (!stream) _close(fd);
  return stream;
}

// Appends n bytes to the blocks of the current file.
bool hold(const void *data, unsigned long n) {
  if (!spilling && held_length + n <= sizeof held) {
    memcpy(held + held_length, data, n);
    held_length += n;
    return true;
  }
  if (!spilling) {
    // The first byte past held: what held has goes to the spill file first.
    if (!spill) spill = open_spill();
    if (!spill || fseek(spill, 0, SEEK_SET) != 0) return false;
    if (fwrite(held, 1, held_length, spill) != held_length) return false;
    spilling = true;
  }
  return fwrite(data, 1, n, spill) == n;
}

}  // namespace

pack_outcome compress_contents(FILE *in, long length, compressed_contents *contents,
                               const char **why) {
  held_length = 0;
  spilling = false;
  contents->original = (unsigned long)length;
  contents->body = 0;
  unsigned long left = (unsigned long)length;
  while (left > 0) {
    unsigned long n = left > block_size ? block_size : left;
    if (fread(piece, 1, n, in) != n) {
      // A file that ends early would leave the record short of its blocks.
      *why = ferror(in) ? "cannot be read" : "shorter than its size";
      return ferror(in) ? pack_entry_failed : pack_not_written;
    }
    unsigned long stored = lz4_block(piece, n, packed);
    unsigned char header[block_header_size];
    put_block_header(header, stored ? stored : n, stored ? block_lz4 : block_stored,
                     block_checksum(piece, n));
    if (!hold(header, sizeof header) || !hold(stored ? packed : piece, stored ? stored : n)) {
      *why = "a.exe.blocks cannot be written";
      return pack_not_written;
    }
    contents->body += sizeof header + (stored ? stored : n);
    left -= n;
  }
  return pack_done;
}

bool write_compressed_contents(pack_job *job, const compressed_contents *contents) {
  unsigned char words[compressed_header_size];
  put_word(words + original_size_at, contents->original);
  put_word(words + body_length_at, contents->body);
  if (!payload_write(job, words, sizeof words)) return false;
  if (!spilling) return payload_write(job, held, held_length);
  if (fflush(spill) != 0 || fseek(spill, 0, SEEK_SET) != 0) return false;
  for (unsigned long left = contents->body; left > 0;) {
    unsigned long n = left > sizeof piece ? sizeof piece : left;
    if (fread(piece, 1, n, spill) != n || !payload_write(job, piece, n)) return false;
    left -= n;
  }
  return true;
}
