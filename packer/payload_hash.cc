#include "packer/payload_hash.h"

#include <string.h>

bool payload_hash_start(payload_hash *hash, bool with_sha256) {
  memset(hash, 0, sizeof *hash);
  XXH64_reset(&hash->xxh64, /*seed=*/0);
  hash->with_sha256 = with_sha256;
  if (with_sha256) sha256_reset(&hash->sha256, sha256_best);
  return true;
}

void payload_hash_update(payload_hash *hash, const void *data, size_t n) {
  XXH64_update(&hash->xxh64, data, n);
  if (hash->with_sha256) sha256_update(&hash->sha256, data, n);
}

bool payload_hash_finish(payload_hash *hash, unsigned char sha256[32], unsigned long long *xxh64) {
  *xxh64 = XXH64_digest(&hash->xxh64);
  if (hash->with_sha256) sha256_finish(&hash->sha256, sha256);
  return true;
}
