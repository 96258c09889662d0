#include "packer/pe_checksum.h"

#include <string.h>

void pe_sum_add(pe_sum *sum, const void *data, size_t n) {
  const BYTE *p = (const BYTE *)data;
  unsigned long long words = sum->words;
  size_t i = 0;
  // A piece that starts at an odd offset begins with the high byte of a word.
  if ((sum->length & 1) && n > 0) words += (unsigned)p[i++] << 8;
  // Four bytes at an even offset, taken as one number, are their two words
  // once the carries are folded (65536 is 1 modulo 65535): half the additions.
  for (; i + 4 <= n; i += 4) {
    DWORD pair;
    memcpy(&pair, p + i, sizeof pair);
    words += pair;
  }
  for (; i + 1 < n; i += 2) words += p[i] | (unsigned)p[i + 1] << 8;
  if (i < n) words += p[i];
  sum->words = words;
  sum->length += n;
}

void pe_sum_join(pe_sum *sum, const pe_sum *next) {
  sum->words += next->words;
  sum->length += next->length;
}

DWORD pe_sum_checksum(const pe_sum *sum) {
  unsigned long long folded = sum->words;
  while (folded >> 16) folded = (folded & 0xFFFF) + (folded >> 16);
  // The length as a DWORD, as CheckSumMappedFile takes it.
  return (DWORD)folded + (DWORD)sum->length;
}
