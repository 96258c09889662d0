#include "common/php_version.h"

#include <string.h>
#include <windows.h>

#include <initializer_list>

#include "common/file_system.h"
#include "common/pe_image.h"

namespace {

const DWORD resource_subdirectory = 0x80000000UL;  // IMAGE_RESOURCE_DATA_IS_DIRECTORY

// The first entry of a resource directory at offset within the resources
// (rsrc_size bytes from rsrc_rva): the one with id, or any when id is 0.
// Its offset field, or -1.
long long resource_entry(const image_source *in, const pe_image *image, DWORD rsrc_rva,
                         DWORD rsrc_size, DWORD offset, WORD id) {
  IMAGE_RESOURCE_DIRECTORY directory;
  long long at = offset < rsrc_size ? pe_offset_of(image, rsrc_rva + offset, sizeof directory) : -1;
  if (at < 0 || !read_file_at(in, at, &directory, sizeof directory)) return -1;
  // Named entries come first; ids after them.
  DWORD count = (DWORD)directory.NumberOfNamedEntries + directory.NumberOfIdEntries;
  for (DWORD i = id ? directory.NumberOfNamedEntries : 0; i < count; i++) {
    IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
    DWORD entry_offset = offset + (DWORD)sizeof directory + i * (DWORD)sizeof entry;
    long long entry_at = pe_offset_of(image, rsrc_rva + entry_offset, sizeof entry);
    if (entry_offset >= rsrc_size || entry_at < 0 ||
        !read_file_at(in, entry_at, &entry, sizeof entry))
      return -1;
    if (id == 0 || (!(entry.Name & resource_subdirectory) && entry.Name == id))
      return entry.OffsetToData;
  }
  return -1;
}

}  // namespace

bool read_file_version(FILE *in, file_version *version) {
  image_source source = file_source(in);
  return read_image_version(&source, version);
}

bool read_image_version(const image_source *in, file_version *version) {
  static pe_image image;
  if (!read_pe_image_from(in, &image) ||
      image.data_directory_count <= IMAGE_DIRECTORY_ENTRY_RESOURCE)
    return false;
  const IMAGE_DATA_DIRECTORY &rsrc = image.directories[IMAGE_DIRECTORY_ENTRY_RESOURCE];
  // Type RT_VERSION, then its first name, whose first language entry
  // points at the data.
  long long offset = 0;
  for (WORD id : {(WORD)16, (WORD)0}) {
    offset = resource_entry(in, &image, rsrc.VirtualAddress, rsrc.Size, (DWORD)offset, id);
    if (offset < 0 || !(offset & resource_subdirectory)) return false;
    offset &= ~resource_subdirectory;
  }
  offset = resource_entry(in, &image, rsrc.VirtualAddress, rsrc.Size, (DWORD)offset, 0);
  if (offset < 0 || (offset & resource_subdirectory)) return false;
  // The data entry names the data by image address.
  IMAGE_RESOURCE_DATA_ENTRY data;
  long long data_at = offset < rsrc.Size
                          ? pe_offset_of(&image, rsrc.VirtualAddress + (DWORD)offset, sizeof data)
                          : -1;
  if (data_at < 0 || !read_file_at(in, data_at, &data, sizeof data)) return false;
  // VS_VERSIONINFO: three words, the key "VS_VERSION_INFO" with its NUL,
  // padding to a 32-bit boundary, then VS_FIXEDFILEINFO.
  static const WCHAR key[] = L"VS_VERSION_INFO";
  const DWORD fixed_at = (3 * sizeof(WORD) + sizeof key + 3) & ~3u;
  struct {
    WORD length, value_length, type;
    WCHAR key[sizeof key / sizeof key[0]];
  } head;
  VS_FIXEDFILEINFO fixed;
  long long at = pe_offset_of(&image, data.OffsetToData, fixed_at + sizeof fixed);
  if (data.Size < fixed_at + sizeof fixed || at < 0 || !read_file_at(in, at, &head, sizeof head) ||
      memcmp(head.key, key, sizeof key) != 0 || head.value_length < sizeof fixed ||
      !read_file_at(in, at + fixed_at, &fixed, sizeof fixed) || fixed.dwSignature != 0xFEEF04BDUL)
    return false;
  version->major = HIWORD(fixed.dwFileVersionMS);
  version->minor = LOWORD(fixed.dwFileVersionMS);
  return true;
}

bool reads_wide_arguments(const char *path) {
  FILE *in = open_file(path, "rb");
  if (!in) return false;
  file_version version;
  bool known = read_file_version(in, &version);
  fclose(in);
  return known && is_wide_reader(&version);
}

bool is_wide_reader(const file_version *version) {
  return version->major > 7 || (version->major == 7 && version->minor >= 1);
}
