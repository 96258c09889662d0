#ifndef VOK_PACKER_PAYLOAD_HASH_H
#define VOK_PACKER_PAYLOAD_HASH_H

#include <stddef.h>

#include "packer/sha256.h"
#define XXH_STATIC_LINKING_ONLY
#include "xxhash.h"

// What pkvok computes over the payload while it writes it: XXH64, which a
// stub can check at every start, and on request SHA-256, the payload's
// identity. Each byte is fed once, in file order. SHA-256 is our own (see
// sha256.h): advapi32's CryptoAPI took as long as packing itself, and
// Windows XP before SP3 has no provider for it.
struct payload_hash {
  XXH64_state_t xxh64;
  sha256_state sha256;
  bool with_sha256;
};

// Starts both sums; SHA-256 only with_sha256. True: every system has both.
bool payload_hash_start(payload_hash *hash, bool with_sha256);

void payload_hash_update(payload_hash *hash, const void *data, size_t n);

// The sums of everything fed; sha256 is left as it is when not asked for.
// True: kept for the callers, which were written for a hash that could fail.
bool payload_hash_finish(payload_hash *hash, unsigned char sha256[32], unsigned long long *xxh64);

#endif
