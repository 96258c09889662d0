#include "packer/stub_image.h"

#include <stddef.h>
#include <string.h>

#include "common/console.h"
#include "common/file_system.h"

namespace {

const char new_section_name[] = ".rsrc";
const char old_section_name[] = ".rsrc0";

DWORD align_up(DWORD n, DWORD alignment) { return (n + alignment - 1) / alignment * alignment; }

DWORD read_dword(const BYTE *p) {
  DWORD value;
  memcpy(&value, p, sizeof value);
  return value;
}

void write_dword(BYTE *p, DWORD value) { memcpy(p, &value, sizeof value); }

bool all_zero(const BYTE *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i]) return false;
  return true;
}

// The fields used here lie at the same offsets in both kinds of optional
// header; only the data directories move.
BYTE *optional_field(stub_image *stub, size_t offset) {
  return stub->bytes + stub->headers.optional_offset + offset;
}

DWORD optional_dword(const stub_image *stub, size_t offset) {
  return read_dword(stub->bytes + stub->headers.optional_offset + offset);
}

size_t data_directory_at(const pe_image *image, int index) {
  size_t directories = image->is_64 ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)
                                    : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
  return (size_t)image->optional_offset + directories +
         (size_t)index * sizeof(IMAGE_DATA_DIRECTORY);
}

}  // namespace

bool load_stub(const char *path, stub_image *stub) {
  memset(stub, 0, sizeof *stub);
  stub->settings_at = -1;
  FILE *in = open_file(path, "rb");
  if (!in) return false;
  long long size = fseeko64(in, 0, SEEK_END) == 0 ? ftello64(in) : -1;
  pe_image *image = &stub->headers;
  bool readable =
      read_pe_image(in, image) && image->data_directory_count > IMAGE_DIRECTORY_ENTRY_SECURITY;
  const IMAGE_DATA_DIRECTORY &entry = image->directories[IMAGE_DIRECTORY_ENTRY_SECURITY];
  bool fits = false;
  // Signing changes the length too: that is the reason to name.
  if (readable && (entry.VirtualAddress != 0 || entry.Size != 0))
    console_print("  ! %s (signed: sign a.exe after packing, not the stub)\n", path);
  else if (size != stub_size)
    console_print("  ! %s (%lld bytes, not the stub size %ld)\n", path, size, stub_size);
  else if (!readable || !read_file_at(in, 0, stub->bytes, sizeof stub->bytes))
    console_print("  ! %s (no Windows program)\n", path);
  else
    fits = true;
  fclose(in);
  return fits;
}

// The stub part must be exactly the stub as built: the image, then zeros up
// to the stub size.
const char *find_section_room(const stub_image *stub, section_room *room) {
  const pe_image *image = &stub->headers;
  DWORD section_alignment =
      optional_dword(stub, offsetof(IMAGE_OPTIONAL_HEADER32, SectionAlignment));
  DWORD file_alignment = optional_dword(stub, offsetof(IMAGE_OPTIONAL_HEADER32, FileAlignment));
  DWORD headers_size = optional_dword(stub, offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders));
  const char *not_extensible = "no PE image pkvok can extend";
  if (file_alignment == 0 || section_alignment == 0 || stub_size % file_alignment != 0 ||
      headers_size > (DWORD)stub_size)
    return not_extensible;
  DWORD raw_end = headers_size, virtual_end = 0;
  for (int i = 0; i < image->section_count; i++) {
    const IMAGE_SECTION_HEADER &s = image->sections[i];
    if (s.PointerToRawData > (DWORD)stub_size ||
        s.SizeOfRawData > (DWORD)stub_size - s.PointerToRawData)
      return not_extensible;
    if (s.SizeOfRawData && s.PointerToRawData + s.SizeOfRawData > raw_end)
      raw_end = s.PointerToRawData + s.SizeOfRawData;
    DWORD size = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
    if (s.VirtualAddress + size > virtual_end) virtual_end = s.VirtualAddress + size;
  }
  // The new header goes behind the last one, in the zeros before the
  // first section's bytes.
  size_t header_end =
      (size_t)image->section_table + (image->section_count + 1) * sizeof(IMAGE_SECTION_HEADER);
  if (image->section_count + 1 > pe_max_sections || header_end > headers_size ||
      !all_zero(stub->bytes + header_end - sizeof(IMAGE_SECTION_HEADER),
                sizeof(IMAGE_SECTION_HEADER)))
    return "no room for another section header";
  raw_end = align_up(raw_end, file_alignment);
  if (raw_end > (DWORD)stub_size || !all_zero(stub->bytes + raw_end, stub_size - raw_end))
    return "holds data behind its image";
  room->raw_offset = raw_end;
  room->room = stub_size - raw_end;
  room->virtual_address = align_up(virtual_end, section_alignment);
  room->file_alignment = file_alignment;
  room->section_alignment = section_alignment;
  return 0;
}

void add_resource_section(stub_image *stub, const section_room *room, DWORD size) {
  const pe_image *image = &stub->headers;
  IMAGE_SECTION_HEADER header;
  memset(&header, 0, sizeof header);
  memcpy(header.Name, new_section_name, sizeof new_section_name - 1);
  header.Misc.VirtualSize = size;
  header.VirtualAddress = room->virtual_address;
  header.SizeOfRawData = align_up(size, room->file_alignment);
  header.PointerToRawData = room->raw_offset;
  header.Characteristics = IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ;
  BYTE *table = stub->bytes + image->section_table;
  memcpy(table + image->section_count * sizeof header, &header, sizeof header);

  const IMAGE_DATA_DIRECTORY &old_tree = image->directories[IMAGE_DIRECTORY_ENTRY_RESOURCE];
  for (int i = 0; i < image->section_count; i++) {
    const IMAGE_SECTION_HEADER &s = image->sections[i];
    if (old_tree.VirtualAddress && old_tree.VirtualAddress - s.VirtualAddress < s.SizeOfRawData &&
        memcmp(s.Name, new_section_name, sizeof new_section_name) == 0)
      memcpy(table + (size_t)i * sizeof header + offsetof(IMAGE_SECTION_HEADER, Name),
             old_section_name, sizeof old_section_name);
  }

  WORD sections = (WORD)(image->section_count + 1);
  memcpy(stub->bytes + image->nt_offset + 4 + offsetof(IMAGE_FILE_HEADER, NumberOfSections),
         &sections, sizeof sections);
  BYTE *directory = stub->bytes + data_directory_at(image, IMAGE_DIRECTORY_ENTRY_RESOURCE);
  write_dword(directory, room->virtual_address);
  write_dword(directory + 4, size);
  write_dword(optional_field(stub, offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage)),
              room->virtual_address + align_up(size, room->section_alignment));
  BYTE *data_size = optional_field(stub, offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfInitializedData));
  write_dword(data_size, read_dword(data_size) + header.SizeOfRawData);
  stub->changed = true;
}

bool find_settings_block(stub_image *stub) {
  const IMAGE_SECTION_HEADER *section = pe_find_section(&stub->headers, settings_section);
  if (!section || section->SizeOfRawData < sizeof(pack_settings) ||
      section->PointerToRawData > stub_size - sizeof(pack_settings))
    return false;
  pack_settings block;
  memcpy(&block, stub->bytes + section->PointerToRawData, sizeof block);
  if (block.magic != settings_magic || block.version != 0) return false;
  stub->settings_at = section->PointerToRawData;
  return true;
}

void put_settings_block(stub_image *stub, const pack_settings *settings) {
  memcpy(stub->bytes + stub->settings_at, settings, sizeof *settings);
  stub->changed = true;
}

void set_subsystem(stub_image *stub, WORD subsystem) {
  memcpy(optional_field(stub, offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem)), &subsystem,
         sizeof subsystem);
  stub->changed = true;
}

bool write_stub_part(FILE *out, stub_image *stub, const pe_sum *payload) {
  BYTE *checksum = optional_field(stub, offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum));
  write_dword(checksum, 0);
  pe_sum sum = {0, 0};
  pe_sum_add(&sum, stub->bytes, sizeof stub->bytes);
  pe_sum_join(&sum, payload);
  write_dword(checksum, pe_sum_checksum(&sum));
  bool written = fseeko64(out, 0, SEEK_SET) == 0 &&
                 fwrite(stub->bytes, 1, sizeof stub->bytes, out) == sizeof stub->bytes;
  return fseeko64(out, 0, SEEK_END) == 0 && written;
}
