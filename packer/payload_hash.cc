#include "packer/payload_hash.h"

#include <string.h>

#include "common/file_system.h"

namespace {

void add_xxh64(payload_hash *hash, const void *data, size_t n) {
  XXH64_update(&hash->xxh64, data, n);
  if (hash->pe) pe_sum_add(hash->pe, data, n);
}

void add_sha256(payload_hash *hash, const void *data, size_t n) {
  sha256_update(&hash->sha256, data, n);
}

// A lane's thread: reads a.exe on from the payload's start and sums what
// it reads, until the writer has ended and the file has no more.
DWORD WINAPI sum_read_back(void *context) {
  hash_lane *lane = (hash_lane *)context;
  payload_hash *hash = lane->hash;
  unsigned long long summed = 0;
  for (;;) {
    // Once ended, everything fed is in the file: a read after that which
    // finds nothing more has found the payload's end.
    bool ended = InterlockedCompareExchange(&hash->ended, 0, 0) != 0;
    DWORD got = 0;
    if (!ReadFile(lane->file, lane->buffer, sizeof lane->buffer, &got, 0)) break;
    if (got > 0) {
      lane->add(hash, lane->buffer, got);
      summed += got;
    } else if (ended) {
      lane->failed = summed != hash->total;
      return 0;
    } else {
      // Caught up with the writer: a while, or until it ends.
      WaitForSingleObject(hash->end, 1);
    }
  }
  lane->failed = true;
  return 0;
}

// The lane's own handle on a.exe at the payload's start, and its thread;
// false leaves the lane to the writer's thread. Shared for deleting too: a
// pkvok that fails removes a.exe while the threads still read it.
bool start_lane(hash_lane *lane, const WCHAR *path, long long from) {
  lane->file =
      open_handle(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (lane->file == INVALID_HANDLE_VALUE) {
    lane->file = 0;
    return false;
  }
  LARGE_INTEGER at;
  at.QuadPart = from;
  if (SetFilePointerEx(lane->file, at, 0, FILE_BEGIN))
    lane->thread = CreateThread(0, 0, sum_read_back, lane, 0, 0);
  if (lane->thread) return true;
  CloseHandle(lane->file);
  lane->file = 0;
  return false;
}

}  // namespace

bool payload_hash_start(payload_hash *hash, bool with_sha256) {
  memset(hash, 0, sizeof *hash);
  XXH64_reset(&hash->xxh64, /*seed=*/0);
  hash->with_sha256 = with_sha256;
  if (with_sha256) sha256_reset(&hash->sha256, sha256_best);
  hash->lanes[0].add = add_xxh64;
  hash->lanes[1].add = add_sha256;
  hash->lane_count = with_sha256 ? 2 : 1;
  for (int i = 0; i < hash->lane_count; i++) hash->lanes[i].hash = hash;
  return true;
}

void payload_hash_read_back(payload_hash *hash, pe_sum *sum, FILE *out, const char *path,
                            long long from) {
  hash->pe = sum;
  hash->out = out;
  static WCHAR wide[wide_path_size];
  if (!prefixed_path(path, wide)) return;
  hash->end = CreateEventW(0, /*manual reset=*/TRUE, FALSE, 0);
  if (!hash->end) return;
  for (int i = 0; i < hash->lane_count; i++) start_lane(&hash->lanes[i], wide, from);
}

void payload_hash_update(payload_hash *hash, const void *data, size_t n) {
  hash->total += n;
  for (int i = 0; i < hash->lane_count; i++)
    if (!hash->lanes[i].thread) hash->lanes[i].add(hash, data, n);
}

bool payload_hash_finish(payload_hash *hash, unsigned char sha256[32], unsigned long long *xxh64) {
  bool ok = true;
  if (hash->end) {
    // What the stream still holds must reach the file before the threads
    // are told that the file is whole.
    if (hash->out && fflush(hash->out) != 0) ok = false;
    InterlockedExchange(&hash->ended, 1);
    SetEvent(hash->end);
    for (int i = 0; i < hash->lane_count; i++) {
      hash_lane *lane = &hash->lanes[i];
      if (!lane->thread) continue;
      WaitForSingleObject(lane->thread, INFINITE);
      CloseHandle(lane->thread);
      CloseHandle(lane->file);
      lane->thread = lane->file = 0;
      if (lane->failed) ok = false;
    }
    CloseHandle(hash->end);
    hash->end = 0;
  }
  *xxh64 = XXH64_digest(&hash->xxh64);
  if (hash->with_sha256) sha256_finish(&hash->sha256, sha256);
  return ok;
}
