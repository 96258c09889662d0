#include <lz4.h>
#include <string.h>

#include "common/block_checksum.h"
#include "common/payload.h"
#include "stub/payload_reader.h"

bool block_fits(unsigned long kind, unsigned long stored_size, unsigned long piece) {
  if (kind == block_stored) return stored_size == piece;
  // The packer stores every piece whose LZ4 block would not be shorter.
  return kind == block_lz4 && stored_size > 0 && stored_size < piece;
}

bool decode_block(unsigned long kind, const unsigned char *data, unsigned long stored_size,
                  unsigned long checksum, unsigned char *out, unsigned long piece) {
  if (!block_fits(kind, stored_size, piece) || piece > block_size) return false;
  if (kind == block_lz4) {
    // Never writes past piece bytes of out nor reads past stored_size of
    // data, whatever the data say; anything but the whole piece is damage.
    int got = LZ4_decompress_safe((const char *)data, (char *)out, (int)stored_size, (int)piece);
    if (got != (int)piece) return false;
  } else if (data != out) {
    memcpy(out, data, piece);
  }
  return block_checksum(out, piece) == checksum;
}
