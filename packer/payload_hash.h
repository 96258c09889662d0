#ifndef VOK_PACKER_PAYLOAD_HASH_H
#define VOK_PACKER_PAYLOAD_HASH_H

#include <stddef.h>
#include <stdio.h>
#include <windows.h>

#include "packer/pe_checksum.h"
#include "packer/sha256.h"
#define XXH_STATIC_LINKING_ONLY
#include "xxhash.h"

// What pkvok computes over the payload while it writes it: XXH64, which a
// stub can check at every start, and on request SHA-256, the payload's
// identity. Each byte is fed once, in file order. SHA-256 is our own (see
// sha256.h): advapi32's CryptoAPI took as long as packing itself, and
// Windows XP before SP3 has no provider for it.
//
// The sums cost more than the packing itself (SHA-256 0.6 ms per MB with
// the CPU's SHA extensions, XXH64 and a.exe's checksum 0.5, against about
// 1 ms per MB of reading and writing under Wine), so each can run on a
// thread of its own that reads back what is written to a.exe, from the
// cache the write has just filled. Handing the writer's own pieces over
// made the writer wait for the other threads' caches instead: copying into
// a ring of slots they read took it 0.4 ms per MB here.
struct payload_hash;

struct hash_lane {
  payload_hash *hash;
  void (*add)(payload_hash *hash, const void *data, size_t n);
  HANDLE thread;  // null: summed on the writer's thread, as it writes
  HANDLE file;    // a.exe, read from the payload's start
  bool failed;    // a read failed, or a.exe ended before the payload
  unsigned char buffer[65536];
};

struct payload_hash {
  XXH64_state_t xxh64;
  sha256_state sha256;
  bool with_sha256;
  pe_sum *pe;  // a.exe's checksum, summed with XXH64; may be null
  hash_lane lanes[2];
  int lane_count;
  FILE *out;                 // a.exe as the writer writes it, once read back
  unsigned long long total;  // the bytes fed
  volatile LONG ended;       // the writer has fed its last byte and flushed
  HANDLE end;                // set with ended: the threads read the rest
};

// Starts both sums; SHA-256 only with_sha256. True: every system has both.
bool payload_hash_start(payload_hash *hash, bool with_sha256);

// Before the first byte is fed: also adds every byte to sum (with XXH64),
// and reads what is fed back from file (path), the payload starting at
// from, on threads of its own where they can be had. out is file as it is
// written; payload_hash_finish flushes it.
void payload_hash_read_back(payload_hash *hash, pe_sum *sum, FILE *out, const char *path,
                            long long from);

void payload_hash_update(payload_hash *hash, const void *data, size_t n);

// The sums of everything fed, once every thread has read all of it back;
// sha256 is left as it is when not asked for. False when a thread could not
// read back what was written.
bool payload_hash_finish(payload_hash *hash, unsigned char sha256[32], unsigned long long *xxh64);

#endif
