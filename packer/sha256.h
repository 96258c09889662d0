#ifndef VOK_PACKER_SHA256_H
#define VOK_PACKER_SHA256_H

#include <stddef.h>
#include <stdint.h>

// SHA-256 (FIPS 180-4), fed in pieces: the payload's identity and the
// cache's key. The blocks go through the CPU's SHA extensions where cpuid
// reports them, else through the portable rounds; both give the same sums.
enum sha256_engine { sha256_best, sha256_portable, sha256_extensions };

typedef void (*sha256_blocks)(uint32_t state[8], const unsigned char *data, size_t count);

struct sha256_state {
  uint32_t h[8];
  unsigned long long total;  // bytes fed
  unsigned char buffer[64];
  size_t buffered;
  sha256_blocks blocks;
};

// True when this CPU has the SHA extensions and the SSSE3 and SSE4.1 that
// their routine needs.
bool sha256_extensions_present();

// Starts a sum on engine; sha256_best takes the extensions when present.
// False when engine is sha256_extensions and the CPU has none.
bool sha256_reset(sha256_state *state, sha256_engine engine);
void sha256_update(sha256_state *state, const void *data, size_t n);
void sha256_finish(sha256_state *state, unsigned char digest[32]);

#endif
