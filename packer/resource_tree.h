#ifndef VOK_PACKER_RESOURCE_TREE_H
#define VOK_PACKER_RESOURCE_TREE_H

#include <stddef.h>
#include <windows.h>

#include "common/pe_image.h"
#include "packer/icon_file.h"

// The resources of an image as a list, and the list laid out as the tree a
// resource section holds. Only numeric types, names and languages: all that
// the stub and pkvok use.
struct resource {
  WORD type, id, language;
  const BYTE *data;
  DWORD size;
};

// The stub's own (a manifest and a version resource as built), then the
// icon's images, its group and the version resource.
const int max_image_resources = 64;
const int max_resources = max_image_resources + icon_max_images + 2;

struct resource_list {
  resource items[max_resources];
  int count;
};

// Appends a resource; false when the list is full.
bool add_resource(resource_list *list, WORD type, WORD id, WORD language, const BYTE *data,
                  DWORD size);

// Appends the resources of the tree in image, whose file bytes file holds
// (size bytes), but for the types in left_out. The data stays where file
// has it. False when the tree is damaged, lies outside the file, names an
// entry by text, or holds more than max_image_resources.
bool take_image_resources(resource_list *list, const BYTE *file, size_t size, const pe_image *image,
                          const WORD *left_out, int left_out_count);

// Sorts the list as FindResource searches each level of the tree (by binary
// search, on the IDs), then lays it out as a tree at section_rva: the
// directories level by level, then the data entries, then the data, each
// resource on an 8-byte boundary. Writes it into section unless that is
// null; returns its size either way.
size_t lay_out_tree(resource_list *list, BYTE *section, DWORD section_rva);

#endif
