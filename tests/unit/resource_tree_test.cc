// The resource tree pkvok lays out: read back through the same reader that
// takes the stub's resources, and by a walk of its own that checks what
// FindResource and the loader rely on (sorted IDs at every level, data
// entries that point into the section, 8-byte alignment). The stub's real
// tree (echo_args.exe, built with the programs' resources) goes through
// unchanged; damaged trees are refused.
#include "packer/resource_tree.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "tests/unit/unit_support.h"

namespace {

const DWORD section_rva = 0x5000;

// An image whose one section, at section_rva, is the tree in bytes.
void describe(pe_image *image, const std::string &bytes) {
  memset(image, 0, sizeof *image);
  image->section_count = 1;
  image->sections[0].VirtualAddress = section_rva;
  image->sections[0].Misc.VirtualSize = (DWORD)bytes.size();
  image->sections[0].SizeOfRawData = (DWORD)bytes.size();
  image->sections[0].PointerToRawData = 0;
  image->data_directory_count = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
  image->directories[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress = section_rva;
  image->directories[IMAGE_DIRECTORY_ENTRY_RESOURCE].Size = (DWORD)bytes.size();
}

std::string lay_out(resource_list *list) {
  size_t size = lay_out_tree(list, 0, section_rva);
  std::string bytes(size, '\xEE');
  EXPECT_EQ(lay_out_tree(list, (BYTE *)&bytes[0], section_rva), size) << "measured as written";
  return bytes;
}

typedef std::tuple<WORD, WORD, WORD, std::string> taken;  // type, id, language, data

std::vector<taken> take(const std::string &bytes, std::vector<WORD> left_out = {},
                        bool *ok = nullptr) {
  static pe_image image;
  static resource_list list;
  describe(&image, bytes);
  list.count = 0;
  bool read = take_image_resources(&list, (const BYTE *)bytes.data(), bytes.size(), &image,
                                   left_out.data(), (int)left_out.size());
  if (ok) *ok = read;
  std::vector<taken> out;
  for (int i = 0; i < list.count; i++) {
    const resource &r = list.items[i];
    out.push_back(taken(r.type, r.id, r.language, std::string((const char *)r.data, r.size)));
  }
  return out;
}

// Walks one level of the tree: IDs only, strictly ascending, entries inside
// the tree; returns how many data entries lie below.
int check_level(const std::string &bytes, DWORD at, int depth) {
  IMAGE_RESOURCE_DIRECTORY directory;
  EXPECT_LE(at + sizeof directory, bytes.size());
  memcpy(&directory, bytes.data() + at, sizeof directory);
  EXPECT_EQ(directory.NumberOfNamedEntries, 0);
  int leaves = 0;
  DWORD previous = 0;
  for (int i = 0; i < directory.NumberOfIdEntries; i++) {
    IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
    memcpy(&entry, bytes.data() + at + sizeof directory + i * sizeof entry, sizeof entry);
    if (i > 0) {
      EXPECT_GT(entry.Id, previous) << "depth " << depth << ", entry " << i;
    }
    previous = entry.Id;
    EXPECT_EQ(entry.DataIsDirectory, depth < 2);
    if (depth < 2) {
      leaves += check_level(bytes, entry.OffsetToDirectory, depth + 1);
      continue;
    }
    IMAGE_RESOURCE_DATA_ENTRY data;
    memcpy(&data, bytes.data() + entry.OffsetToData, sizeof data);
    EXPECT_EQ((data.OffsetToData - section_rva) % 8, 0u);
    EXPECT_LE(data.OffsetToData - section_rva + data.Size, bytes.size());
    leaves++;
  }
  return leaves;
}

struct tree_row {
  const char *name;
  std::vector<taken> resources;  // in the order they are added
};

class LayOutTree : public ::testing::TestWithParam<tree_row> {};

TEST_P(LayOutTree, ReadsBackSortedWithEveryByte) {
  static resource_list list;
  list.count = 0;
  const std::vector<taken> &given = GetParam().resources;
  for (const taken &t : given)
    ASSERT_TRUE(add_resource(&list, std::get<0>(t), std::get<1>(t), std::get<2>(t),
                             (const BYTE *)std::get<3>(t).data(), (DWORD)std::get<3>(t).size()));
  std::string bytes = lay_out(&list);
  EXPECT_EQ(bytes.size() % 8, 0u);
  std::vector<taken> sorted = given;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(take(bytes), sorted);
  EXPECT_EQ(check_level(bytes, 0, 0), (int)given.size());
}

const tree_row tree_rows[] = {
    {"one", {taken(16, 1, 0x409, "version")}},
    // Not last: an empty resource at the very end of a section lies in none.
    {"empty_data", {taken(24, 1, 0x409, ""), taken(24, 2, 0x409, "x")}},
    {"unsorted_types_ids_languages",
     {taken(24, 1, 0x409, "<manifest/>"), taken(3, 2, 0x409, "icon two"),
      taken(3, 1, 0x409, "icon one"), taken(16, 1, 0x411, "ja"), taken(16, 1, 0x409, "en"),
      taken(14, 1, 0x409, "group")}},
    {"odd_sizes_pad_to_8",
     {taken(10, 1, 0, "a"), taken(10, 2, 0, "abcdefghi"), taken(10, 3, 0, "abcdefgh")}},
};
INSTANTIATE_TEST_SUITE_P(Table, LayOutTree, ::testing::ValuesIn(tree_rows), row_name());

TEST(LayOutTreeLimits, ALeftOutTypeIsSkippedAndAFullListRefuses) {
  static resource_list list;
  list.count = 0;
  add_resource(&list, 16, 1, 0x409, (const BYTE *)"v", 1);
  add_resource(&list, 3, 1, 0x409, (const BYTE *)"i", 1);
  add_resource(&list, 24, 1, 0x409, (const BYTE *)"m", 1);
  std::string bytes = lay_out(&list);
  EXPECT_EQ(take(bytes, {3, 16}), (std::vector<taken>{taken(24, 1, 0x409, "m")}));
  for (int i = list.count; i < max_resources; i++)
    ASSERT_TRUE(add_resource(&list, 10, (WORD)(100 + i), 0, 0, 0));
  EXPECT_FALSE(add_resource(&list, 10, 1, 0, 0, 0));
}

TEST(TakeImageResources, DamagedTreesAreRefused) {
  static resource_list list;
  list.count = 0;
  add_resource(&list, 16, 1, 0x409, (const BYTE *)"version", 7);
  add_resource(&list, 24, 1, 0x409, (const BYTE *)"manifest", 8);
  const std::string good = lay_out(&list);
  bool ok = false;
  take(good, {}, &ok);
  ASSERT_TRUE(ok);
  struct damage {
    const char *name;
    size_t at;  // a DWORD of the tree
    DWORD value;
  } damages[] = {
      {"type named by text", 16, 0x80000000u | 8},
      {"type pointing at data", 20, 0},
      {"directory outside the tree", 20, 0x80000000u | 0x100000},
      {"many entries", 12, 0xFFFF0000u},
  };
  for (const damage &d : damages) {
    std::string bad = good;
    memcpy(&bad[d.at], &d.value, 4);
    take(bad, {}, &ok);
    EXPECT_FALSE(ok) << d.name;
  }
  // Cut short anywhere inside the directories or the data.
  for (size_t n = 0; n < good.size() - 1; n += 4) {
    take(good.substr(0, n), {}, &ok);
    EXPECT_FALSE(ok) << "cut to " << n;
  }
}

TEST(TakeImageResources, ARealProgramsTreeGoesThroughUnchanged) {
  std::string path = exe_directory() + "\\echo_args.exe";
  FILE *in = fopen(path.c_str(), "rb");
  ASSERT_TRUE(in) << path;
  static pe_image image;
  ASSERT_TRUE(read_pe_image(in, &image));
  fclose(in);
  bool ok = false;
  std::string file = read_file(path, &ok);
  ASSERT_TRUE(ok);
  static resource_list list;
  list.count = 0;
  ASSERT_TRUE(take_image_resources(&list, (const BYTE *)file.data(), file.size(), &image, 0, 0));
  std::vector<taken> found;
  for (int i = 0; i < list.count; i++) {
    const resource &r = list.items[i];
    found.push_back(taken(r.type, r.id, r.language, std::string((const char *)r.data, r.size)));
  }
  // Its manifest and version resource.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(std::get<0>(found[0]), 16);
  EXPECT_EQ(std::get<0>(found[1]), 24);
  EXPECT_NE(std::get<3>(found[1]).find("asInvoker"), std::string::npos);
  EXPECT_EQ(take(lay_out(&list)), found);
}

}  // namespace
