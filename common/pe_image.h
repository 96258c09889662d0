#ifndef VOK_COMMON_PE_IMAGE_H
#define VOK_COMMON_PE_IMAGE_H

#include <stdio.h>
#include <windows.h>

// The headers of a PE image (PE32 or PE32+) as its file holds them: enough
// to find a section, a data directory and the file bytes of an address.
// Nothing is mapped or loaded; every offset read is checked against the file.

const int pe_max_sections = 96;  // the most the Windows loader accepts

struct pe_image {
  long long nt_offset;        // where "PE\0\0" stands
  long long optional_offset;  // the optional header
  long long section_table;    // the first section header
  bool is_64;                 // PE32+
  WORD machine;
  WORD section_count;
  DWORD data_directory_count;
  IMAGE_DATA_DIRECTORY directories[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
  IMAGE_SECTION_HEADER sections[pe_max_sections];
};

// Where an image's bytes come from: read gives n bytes at offset of the
// image, false when it holds fewer. A file from its start, or an image kept
// elsewhere (a record inside the stub's payload).
struct image_source {
  bool (*read)(void *context, long long offset, void *buffer, size_t n);
  void *context;
};

// Reads the headers of the image at the start of in. False when it is no PE
// image, or its headers are cut short.
bool read_pe_image(FILE *in, pe_image *image);
bool read_pe_image_from(const image_source *in, pe_image *image);

// The source of the file in from its start.
image_source file_source(FILE *in);

// The file offset of the image address rva that lies inside a section's raw
// data with at least length bytes behind it, or -1.
long long pe_offset_of(const pe_image *image, DWORD rva, DWORD length);

// The section header called name, or null.
const IMAGE_SECTION_HEADER *pe_find_section(const pe_image *image, const char *name);

// Reads n bytes at offset of in; false when the file holds fewer.
bool read_file_at(FILE *in, long long offset, void *buffer, size_t n);
bool read_file_at(const image_source *in, long long offset, void *buffer, size_t n);

#endif
