/*
 * Parses PE headers through a read callback, so one parser serves an open FILE and an image kept
 * elsewhere. read_pe_image_from fills a pe_image, deriving each offset from the header before it;
 * the two lookups then search that structure without further reading. After a false return the
 * structure may be partly filled and must not be used.
 */
#include "common/pe_image.h"

#include <stddef.h>
#include <string.h>

bool read_file_at(FILE *in, long long offset, void *buffer, size_t n) {
  return offset >= 0 && fseeko64(in, offset, SEEK_SET) == 0 && fread(buffer, 1, n, in) == n;
}

namespace {

bool read_stream(void *context, long long offset, void *buffer, size_t n) {
  return read_file_at((FILE *)context, offset, buffer, n);
}

}  // namespace

bool read_file_at(const image_source *in, long long offset, void *buffer, size_t n) {
  return offset >= 0 && in->read(in->context, offset, buffer, n);
}

// The source borrows in, which must stay open while the source is used; reads move its file
// position.
image_source file_source(FILE *in) {
  image_source source = {read_stream, in};
  return source;
}

bool read_pe_image(FILE *in, pe_image *image) {
  image_source source = file_source(in);
  return read_pe_image_from(&source, image);
}

bool read_pe_image_from(const image_source *in, pe_image *image) {
  IMAGE_DOS_HEADER dos;
  if (!read_file_at(in, 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
      dos.e_lfanew <= 0)
    return false;
  DWORD signature;
  IMAGE_FILE_HEADER file;
  image->nt_offset = dos.e_lfanew;
  if (!read_file_at(in, image->nt_offset, &signature, sizeof signature) ||
      signature != IMAGE_NT_SIGNATURE ||
      !read_file_at(in, image->nt_offset + sizeof signature, &file, sizeof file))
    return false;
  image->optional_offset = image->nt_offset + sizeof signature + sizeof file;
  image->section_table = image->optional_offset + file.SizeOfOptionalHeader;
  image->machine = file.Machine;
  image->section_count = file.NumberOfSections;
  // Must precede the table read below: a larger count would overrun sections.
  if (image->section_count > pe_max_sections) return false;

  // The two optional headers differ in size before their data directories.
  WORD magic;
  if (!read_file_at(in, image->optional_offset, &magic, sizeof magic)) return false;
  image->is_64 = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  if (!image->is_64 && magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return false;
  size_t count_at = image->is_64 ? offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes)
                                 : offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
  size_t directories_at = count_at + sizeof(DWORD);
  DWORD count;
  if (file.SizeOfOptionalHeader < directories_at ||
      !read_file_at(in, image->optional_offset + count_at, &count, sizeof count))
    return false;
  // Only the entries the header has room for count.
  DWORD room = (DWORD)((file.SizeOfOptionalHeader - directories_at) / sizeof(IMAGE_DATA_DIRECTORY));
  // In PE32 the directories start at 96, so a SizeOfOptionalHeader of 224 leaves room for (224 -
  // 96) / 8 = 16.
  if (count > room) count = room;
  if (count > IMAGE_NUMBEROF_DIRECTORY_ENTRIES) count = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
  image->data_directory_count = count;
  // Entries past count read as zero, not as leftovers when the structure is reused.
  memset(image->directories, 0, sizeof image->directories);
  if (count > 0 && !read_file_at(in, image->optional_offset + directories_at, image->directories,
                                 count * sizeof(IMAGE_DATA_DIRECTORY)))
    return false;
  return image->section_count == 0 ||
         read_file_at(in, image->section_table, image->sections,
                      image->section_count * sizeof(IMAGE_SECTION_HEADER));
}

long long pe_offset_of(const pe_image *image, DWORD rva, DWORD length) {
  for (int i = 0; i < image->section_count; i++) {
    const IMAGE_SECTION_HEADER &s = image->sections[i];
    // The first test keeps the unsigned subtraction from wrapping. With VirtualAddress 0x1000,
    // SizeOfRawData 0x200 and PointerToRawData 0x400, rva 0x11F0 and length 16 give 0x5F0; length
    // 17 does not fit.
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData &&
        s.SizeOfRawData - (rva - s.VirtualAddress) >= length)
      return (long long)s.PointerToRawData + (rva - s.VirtualAddress);
  }
  return -1;
}

const IMAGE_SECTION_HEADER *pe_find_section(const pe_image *image, const char *name) {
  size_t n = strlen(name);
  if (n > IMAGE_SIZEOF_SHORT_NAME) return 0;
  for (int i = 0; i < image->section_count; i++) {
    const BYTE *candidate = image->sections[i].Name;
    // A name of 8 bytes has no NUL in the header; for shorter ones the NUL test keeps ".text" from
    // matching ".textbss".
    if (memcmp(candidate, name, n) == 0 && (n == IMAGE_SIZEOF_SHORT_NAME || candidate[n] == 0))
      return &image->sections[i];
  }
  return 0;
}
