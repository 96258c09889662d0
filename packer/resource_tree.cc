#include "packer/resource_tree.h"

#include <string.h>

namespace {

const DWORD subdirectory_bit = 0x80000000u;
const size_t directory_size = sizeof(IMAGE_RESOURCE_DIRECTORY);
const size_t entry_size = sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY);

// The file offset of length bytes at rva, when they lie inside a section
// and inside the file; -1 otherwise.
long long offset_in(const pe_image *image, size_t file_size, DWORD rva, DWORD length) {
  long long at = pe_offset_of(image, rva, length);
  if (at < 0 || (unsigned long long)at + length > file_size) return -1;
  return at;
}

// The entries of the resource directory at offset (from the tree's start),
// or null when they do not lie inside the tree.
const IMAGE_RESOURCE_DIRECTORY_ENTRY *directory_entries(const BYTE *file, size_t size,
                                                        const pe_image *image, DWORD tree_rva,
                                                        DWORD offset, int *count) {
  long long at = offset_in(image, size, tree_rva + offset, directory_size);
  if (at < 0) return 0;
  IMAGE_RESOURCE_DIRECTORY directory;
  memcpy(&directory, file + at, sizeof directory);
  *count = directory.NumberOfNamedEntries + directory.NumberOfIdEntries;
  DWORD length = (DWORD)(directory_size + (size_t)*count * entry_size);
  if (offset_in(image, size, tree_rva + offset, length) < 0) return 0;
  return (const IMAGE_RESOURCE_DIRECTORY_ENTRY *)(file + at + directory_size);
}

bool is_left_out(WORD type, const WORD *left_out, int count) {
  for (int i = 0; i < count; i++)
    if (left_out[i] == type) return true;
  return false;
}

bool before(const resource &a, const resource &b) {
  if (a.type != b.type) return a.type < b.type;
  if (a.id != b.id) return a.id < b.id;
  return a.language < b.language;
}

void sort_resources(resource_list *list) {
  for (int i = 1; i < list->count; i++) {
    resource r = list->items[i];
    int j = i;
    for (; j > 0 && before(r, list->items[j - 1]); j--) list->items[j] = list->items[j - 1];
    list->items[j] = r;
  }
}

void put_directory(BYTE *section, size_t at, int entries) {
  if (!section) return;
  IMAGE_RESOURCE_DIRECTORY directory;
  memset(&directory, 0, sizeof directory);
  directory.NumberOfIdEntries = (WORD)entries;
  memcpy(section + at, &directory, sizeof directory);
}

void put_entry(BYTE *section, size_t at, WORD id, DWORD target) {
  if (!section) return;
  DWORD words[2] = {id, target};
  memcpy(section + at, words, sizeof words);
}

// Entries from first on that share its type (level 0) or its type and ID
// (level 1).
int run_length(const resource_list *list, int first, int level) {
  const resource *r = list->items;
  int n = 1;
  while (first + n < list->count && r[first + n].type == r[first].type &&
         (level == 0 || r[first + n].id == r[first].id))
    n++;
  return n;
}

int distinct(const resource_list *list, int first, int count, int level) {
  int n = 0;
  for (int i = first; i < first + count; i += run_length(list, i, level)) n++;
  return n;
}

}  // namespace

bool add_resource(resource_list *list, WORD type, WORD id, WORD language, const BYTE *data,
                  DWORD size) {
  if (list->count == max_resources) return false;
  list->items[list->count++] = {type, id, language, data, size};
  return true;
}

bool take_image_resources(resource_list *list, const BYTE *file, size_t size, const pe_image *image,
                          const WORD *left_out, int left_out_count) {
  if (image->data_directory_count <= IMAGE_DIRECTORY_ENTRY_RESOURCE) return true;
  DWORD tree = image->directories[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress;
  if (tree == 0) return true;
  int types, names, languages, taken = 0;
  const IMAGE_RESOURCE_DIRECTORY_ENTRY *type =
      directory_entries(file, size, image, tree, 0, &types);
  if (!type) return false;
  for (int t = 0; t < types; t++, type++) {
    if (type->NameIsString || !type->DataIsDirectory) return false;
    if (is_left_out(type->Id, left_out, left_out_count)) continue;
    const IMAGE_RESOURCE_DIRECTORY_ENTRY *name =
        directory_entries(file, size, image, tree, type->OffsetToDirectory, &names);
    if (!name) return false;
    for (int n = 0; n < names; n++, name++) {
      if (name->NameIsString || !name->DataIsDirectory) return false;
      const IMAGE_RESOURCE_DIRECTORY_ENTRY *language =
          directory_entries(file, size, image, tree, name->OffsetToDirectory, &languages);
      if (!language) return false;
      for (int l = 0; l < languages; l++, language++) {
        if (language->NameIsString || language->DataIsDirectory) return false;
        long long entry_at = offset_in(image, size, tree + language->OffsetToData,
                                       sizeof(IMAGE_RESOURCE_DATA_ENTRY));
        if (entry_at < 0) return false;
        IMAGE_RESOURCE_DATA_ENTRY entry;
        memcpy(&entry, file + entry_at, sizeof entry);
        long long data_at = offset_in(image, size, entry.OffsetToData, entry.Size);
        if (data_at < 0 || taken++ == max_image_resources ||
            !add_resource(list, type->Id, name->Id, language->Id, file + data_at, entry.Size))
          return false;
      }
    }
  }
  return true;
}

size_t lay_out_tree(resource_list *list, BYTE *section, DWORD section_rva) {
  sort_resources(list);
  const resource *items = list->items;
  int count = list->count;
  int types = distinct(list, 0, count, 0);
  int names = distinct(list, 0, count, 1);
  // Counts and indexes are never negative: sizes from here on.
  size_t types_size = (size_t)types, names_size = (size_t)names, count_size = (size_t)count;
  size_t type_at = directory_size + entry_size * types_size;
  size_t name_at = type_at + directory_size * types_size + entry_size * names_size;
  size_t data_entry_at = name_at + directory_size * names_size + entry_size * count_size;
  size_t data_at = data_entry_at + sizeof(IMAGE_RESOURCE_DATA_ENTRY) * count_size;
  put_directory(section, 0, types);
  size_t type_directory = 0, name_directory = 0;
  size_t type_index = 0, name_index = 0, language_index = 0;
  for (int i = 0; i < count; i++) {
    const resource &r = items[i];
    if (i == 0 || r.type != items[i - 1].type) {
      int type_names = distinct(list, i, run_length(list, i, 0), 1);
      type_directory = type_at;
      put_entry(section, directory_size + entry_size * type_index++, r.type,
                subdirectory_bit | (DWORD)type_directory);
      put_directory(section, type_directory, type_names);
      type_at += directory_size + entry_size * (size_t)type_names;
      name_index = 0;
    }
    if (i == 0 || r.type != items[i - 1].type || r.id != items[i - 1].id) {
      int languages = run_length(list, i, 1);
      name_directory = name_at;
      put_entry(section, type_directory + directory_size + entry_size * name_index++, r.id,
                subdirectory_bit | (DWORD)name_directory);
      put_directory(section, name_directory, languages);
      name_at += directory_size + entry_size * (size_t)languages;
      language_index = 0;
    }
    size_t entry_at = data_entry_at + sizeof(IMAGE_RESOURCE_DATA_ENTRY) * (size_t)i;
    put_entry(section, name_directory + directory_size + entry_size * language_index++, r.language,
              (DWORD)entry_at);
    if (section) {
      IMAGE_RESOURCE_DATA_ENTRY entry = {section_rva + data_at, r.size, 0, 0};
      memcpy(section + entry_at, &entry, sizeof entry);
      if (r.data) memcpy(section + data_at, r.data, r.size);
    }
    data_at = (data_at + r.size + 7) / 8 * 8;
  }
  return data_at;
}
