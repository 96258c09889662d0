#include <stddef.h>
#include <stdio.h>
#include <windows.h>

#include "common/payload.h"
#include "common/pe_image.h"
#include "stub/payload_reader.h"

// Signing a.exe (signtool, osslsigncode) appends the certificate table
// behind everything that was in the file, after zero bytes that bring the
// file's length up to a multiple of 8, and points the PE header's security
// directory at it; that entry is the one place the signed file says where
// the table starts. The payload therefore ends at that offset less the
// padding.
//
// The padding cannot be told by its bytes alone: a last record whose
// contents (or name field) end in zero bytes looks the same. The records can
// tell it: walked by their length words from the stub size, they end at
// exactly one boundary within 7 bytes before the table, since every record
// is at least 1028 bytes long. That boundary is the payload's end; the bytes
// from it to the table must be zero, and a walk that overshoots the table or
// stops short of that window is a damaged file. Unsigning leaves the padding
// behind: the same walk finds it at the end of an unsigned file.

namespace {

// The certificate table starts on an 8-byte boundary.
const long long table_alignment = 8;

// The security directory entry of the PE32 image at the start of in.
bool read_security_entry(FILE *in, IMAGE_DATA_DIRECTORY *entry) {
  IMAGE_DOS_HEADER dos;
  if (!read_file_at(in, 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return false;
  IMAGE_NT_HEADERS32 nt;
  if (dos.e_lfanew <= 0 || !read_file_at(in, dos.e_lfanew, &nt, sizeof nt)) return false;
  const IMAGE_OPTIONAL_HEADER32 &optional = nt.OptionalHeader;
  if (nt.Signature != IMAGE_NT_SIGNATURE || optional.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
      optional.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_SECURITY ||
      nt.FileHeader.SizeOfOptionalHeader <
          offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
              (IMAGE_DIRECTORY_ENTRY_SECURITY + 1) * sizeof(IMAGE_DATA_DIRECTORY))
    return false;
  *entry = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
  return true;
}

// The end of the last record that starts before table - 7, or -1 when the
// records do not end in the window [table - 7, table].
long long records_end(FILE *in, long long table) {
  long long at = stub_size;
  while (table - at >= table_alignment) {
    unsigned char word[length_word_size];
    if (!read_file_at(in, at, word, sizeof word)) return -1;
    long length = get_length_word(word);
    // A compressed record says its length behind its name field.
    unsigned char body[4] = {0, 0, 0, 0};
    if (length == compressed_marker &&
        !read_file_at(in, at + record_header_size + 4, body, sizeof body))
      return -1;
    long long span = record_span(length, get_word(body));
    if (span < 0) return -1;
    at += span;
  }
  return at <= table ? at : -1;
}

bool all_zero(FILE *in, long long from, long long to) {
  unsigned char padding[table_alignment];
  size_t n = (size_t)(to - from);
  if (n == 0) return true;
  if (!read_file_at(in, from, padding, n)) return false;
  for (size_t i = 0; i < n; i++)
    if (padding[i] != 0) return false;
  return true;
}

}  // namespace

long long payload_end(FILE *own, long long size) {
  IMAGE_DATA_DIRECTORY entry;
  if (!read_security_entry(own, &entry)) return -1;
  if (entry.VirtualAddress == 0 && entry.Size == 0) {
    // Removing a signature (osslsigncode remove-signature) keeps the
    // padding: zero bytes the same walk finds. A file that ends in
    // anything else, or whose records do not end in its last 7 bytes, is
    // read to its end as always, and a damaged record fails there.
    unsigned char last = 1;
    if (size <= stub_size || !read_file_at(own, size - 1, &last, 1) || last != 0) return size;
    long long end = records_end(own, size);
    return end >= 0 && all_zero(own, end, size) ? end : size;
  }
  // Unlike every other directory entry this one holds a file offset. The
  // table must lie behind the stub and fill the file to its end.
  long long table = entry.VirtualAddress;
  if (table < stub_size || table > size || table + entry.Size != size) return -1;
  long long end = records_end(own, table);
  if (end < 0 || !all_zero(own, end, table)) return -1;
  return end;
}
