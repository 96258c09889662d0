#ifndef VOK_COMMON_PAYLOAD_H
#define VOK_COMMON_PAYLOAD_H

#include "common/layout.h"

// The payload is a run of records appended right behind the stub image:
//   length word  4 bytes, signed, little-endian; -1 marks a directory,
//                -2 a compressed file, 0 or more a file of that many bytes
//   name field   1024 bytes, the entry's path up to the first NUL
//   contents     length-word bytes, file records only
// No header, no count, no end marker: it ends where the file ends.
//
// A compressed file record (pkvok --compress) has the name field of a file
// record and, instead of the contents:
//   original size  4 bytes, unsigned, little-endian: the file's length
//   body length    4 bytes, unsigned, little-endian: the bytes that follow
//                  in this record, every block with its header
//   blocks         the file cut into pieces of block_size bytes (the last
//                  one shorter; a file of 0 bytes has none), each one:
//     stored size  4 bytes, unsigned: the data bytes behind this header
//     kind         4 bytes, unsigned: block_stored or block_lz4
//     checksum     4 bytes, unsigned: XXH32 (seed 0) of the piece as the file
//                  has it
//     data         the piece itself, or its LZ4 block (LZ4_compress_HC's
//                  raw block format), which is shorter than the piece
// A piece that does not shrink is stored. The body length lets a reader
// step over the record without decoding it (record_span); the original size
// says how long each piece is, so every stored size is checked against it.

// Length of vok.exe and so the offset of the first record. The build pads the
// linked stub to exactly this size and fails when the stub outgrows it. What
// the image leaves is the room pkvok's resource section (an application's
// icon and version) gets: an icon of 16, 24, 32 and 48 px with the version
// texts must fit beside the code of every setting.
const long stub_size = 102400;

const int length_word_size = 4;
const int name_field_size = 1024;
const int record_header_size = length_word_size + name_field_size;
const long directory_marker = -1;
const long compressed_marker = -2;

// Behind the name field of a compressed record: original size, body length.
const int compressed_header_size = 8;
const int original_size_at = 0;
const int body_length_at = 4;
// A block's header: its three words' offsets.
const int block_header_size = 12;
const int block_stored_size_at = 0;
const int block_kind_at = 4;
const int block_checksum_at = 8;
const unsigned long block_size = 65536;
// What a block's kind word says.
const unsigned long block_stored = 0;
const unsigned long block_lz4 = 1;

// Contents move in pieces of at most this many bytes, through a buffer of
// copy_buffer_size bytes: whole 64 KiB, so that every write of a file but
// its last starts and ends on a page.
const unsigned long copy_piece_size = 65536;
const unsigned long copy_buffer_size = 65536;

// Directory records carry the walk path beginning with the folder name of
// layout.h; file records the walk path without its first folder_name_length
// characters. Both sides drop that many positions by count.

inline void put_length_word(unsigned char out[4], long value) {
  unsigned long v = (unsigned long)value;
  out[0] = (unsigned char)(v & 0xFF);
  out[1] = (unsigned char)((v >> 8) & 0xFF);
  out[2] = (unsigned char)((v >> 16) & 0xFF);
  out[3] = (unsigned char)((v >> 24) & 0xFF);
}

inline long get_length_word(const unsigned char in[4]) {
  unsigned long v = (unsigned long)in[0] | ((unsigned long)in[1] << 8) |
                    ((unsigned long)in[2] << 16) | ((unsigned long)in[3] << 24);
  return (long)(int)v;  // two's complement on every target we build for
}

// Unsigned 32-bit little-endian words of the compressed record.
inline void put_word(unsigned char out[4], unsigned long value) {
  put_length_word(out, (long)value);
}

inline unsigned long get_word(const unsigned char in[4]) {
  return (unsigned long)get_length_word(in) & 0xFFFFFFFFul;
}

// The whole length of the record that starts with length word length: a
// directory or plain file record by the word alone, a compressed record by
// the body length that follows its name field (0 for the other kinds).
// -1 for a length word no writer gives.
inline long long record_span(long length, unsigned long body_length) {
  if (length >= 0) return record_header_size + (long long)length;
  if (length == directory_marker) return record_header_size;
  if (length == compressed_marker)
    return record_header_size + compressed_header_size + (long long)body_length;
  return -1;
}

#endif
