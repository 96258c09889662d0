#ifndef VOK_STUB_PAYLOAD_READER_H
#define VOK_STUB_PAYLOAD_READER_H

#include <stdio.h>
#include <windows.h>

// Where the payload in own (the stub's file opened "rb", size bytes long)
// ends: the end of the file, or in a signed file the start of the
// certificate table less the zero padding before it, or in a file unsigned
// again the end less that padding. -1 when the headers or
// the security directory entry are damaged. Moves the file position.
long long payload_end(FILE *own, long long size);

// True when a block of a compressed record that says kind and stored_size
// can hold a piece of that many bytes (common/payload.h): a stored block
// exactly that many, an LZ4 block fewer.
bool block_fits(unsigned long kind, unsigned long stored_size, unsigned long piece);

// Decodes the stored_size bytes of a block's data into out, piece bytes
// (at most block_size), and checks them against the block's checksum. A
// stored block's data may already lie in out. False for any block that does
// not give exactly the piece it stands for.
bool decode_block(unsigned long kind, const unsigned char *data, unsigned long stored_size,
                  unsigned long checksum, unsigned char *out, unsigned long piece);

// How extract_payload writes and checks: with check, the payload must be
// exactly length bytes whose XXH64 is xxh64 (what pkvok recorded), which is
// known only once the last record is read; files are made with
// file_attributes.
struct extract_options {
  bool check;
  unsigned long long length;
  unsigned long long xxh64;
  DWORD file_attributes;
};

// Recreates the payload behind the executable own_path below extract_dir.
// False at the first damaged record or failed creation, read or write, and
// when the payload fails its check. options may be null: no check, plain
// files.
bool extract_payload(const WCHAR *own_path, const char *extract_dir,
                     const extract_options *options = 0);

// Whether the payload behind own_path is exactly what options->length and
// options->xxh64 say, read without unpacking: tells a damaged a.exe from a
// place it could not be unpacked to.
bool payload_intact(const WCHAR *own_path, const extract_options *options);

#endif
