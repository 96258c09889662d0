#ifndef VOK_PACKER_PE_CHECKSUM_H
#define VOK_PACKER_PE_CHECKSUM_H

#include <stddef.h>
#include <windows.h>

// The checksum of a PE file as CheckSumMappedFile and the linker compute
// it: the file's 16-bit little-endian words summed, each carry folded back
// in, the checksum field counted as zero, then the file's length added.
// pkvok sums each piece of a.exe as it writes it, so nothing is read back.
struct pe_sum {
  unsigned long long words;   // the words so far, their carries not yet folded
  unsigned long long length;  // the bytes so far
};

// Adds the next n bytes of the file; a piece may end in the middle of a word.
void pe_sum_add(pe_sum *sum, const void *data, size_t n);

// Adds the sum of the bytes that follow those of sum in the file. The
// length of sum must be even (the stub part's is), so that next's words
// are the file's words.
void pe_sum_join(pe_sum *sum, const pe_sum *next);

// The checksum of a file whose bytes are all in sum, its checksum field
// zero among them.
DWORD pe_sum_checksum(const pe_sum *sum);

#endif
