#include "packer/compress_block.h"

#define LZ4_HC_STATIC_LINKING_ONLY
#include <lz4hc.h>

#include "common/payload.h"

namespace {

// LZ4-HC's match tables, 256 KiB: kept for the whole run, as resetting them
// between blocks costs less than setting them up.
LZ4_streamHC_t state;
bool state_ready = false;

}  // namespace

unsigned long lz4_block(const unsigned char *piece, unsigned long n, unsigned char *out) {
  if (!state_ready) {
    LZ4_initStreamHC(&state, sizeof state);
    state_ready = true;
  }
  // A capacity of n - 1 makes LZ4 give up on a block that does not shrink.
  int got = LZ4_compress_HC_extStateHC_fastReset(&state, (const char *)piece, (char *)out, (int)n,
                                                 /*dstCapacity=*/(int)n - 1, compress_level);
  return got > 0 ? (unsigned long)got : 0;
}

void put_block_header(unsigned char header[block_header_size], unsigned long stored_size,
                      unsigned long kind, unsigned long checksum) {
  put_word(header + block_stored_size_at, stored_size);
  put_word(header + block_kind_at, kind);
  put_word(header + block_checksum_at, checksum);
}
