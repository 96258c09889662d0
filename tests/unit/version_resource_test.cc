// The version resource pkvok writes: the version numbers it takes, and the
// VS_VERSIONINFO it builds read back node by node (lengths, types, the
// 32-bit alignment of every block), for texts present and absent.
#include "packer/version_resource.h"

#include <gtest/gtest.h>
#include <string.h>
#include <wchar.h>

#include <map>
#include <string>
#include <vector>

#include "tests/unit/unit_support.h"

namespace {

struct version_row {
  const char *name;
  const WCHAR *text;
  bool taken;
  WORD parts[4];
};

class ParseVersion : public ::testing::TestWithParam<version_row> {};

TEST_P(ParseVersion, OneToFourNumbersUpTo65535) {
  const version_row &row = GetParam();
  WORD parts[4] = {9, 9, 9, 9};
  EXPECT_EQ(parse_version(row.text, parts), row.taken);
  for (int i = 0; row.taken && i < 4; i++) EXPECT_EQ(parts[i], row.parts[i]) << "part " << i;
}

const version_row version_rows[] = {
    {"one", L"1", true, {1, 0, 0, 0}},
    {"two", L"1.2", true, {1, 2, 0, 0}},
    {"four_largest", L"65535.0.65535.9", true, {65535, 0, 65535, 9}},
    {"leading_zeros", L"007.010", true, {7, 10, 0, 0}},
    {"empty", L"", false, {}},
    {"trailing_dot", L"1.", false, {}},
    {"leading_dot", L".1", false, {}},
    {"two_dots", L"1..2", false, {}},
    {"five_parts", L"1.2.3.4.5", false, {}},
    {"too_large", L"65536", false, {}},
    {"minus", L"1.-2", false, {}},
    {"letter", L"v1.2", false, {}},
    {"blank", L"1.2 beta", false, {}},
    {"fullwidth_digits", L"\xFF11.\xFF12", false, {}},
};
INSTANTIATE_TEST_SUITE_P(Table, ParseVersion, ::testing::ValuesIn(version_rows), row_name());

// One node of a VS_VERSIONINFO read back; every check of its layout is made
// on the way.
struct node {
  std::wstring key;
  WORD type = 0;
  std::string value;  // bytes
  std::vector<node> children;
};

size_t align4(size_t n) { return (n + 3) / 4 * 4; }

node read_node(const BYTE *data, size_t at, size_t end) {
  node n;
  EXPECT_EQ(at % 4, 0u) << "a block starts on a 32-bit boundary";
  WORD words[3];
  memcpy(words, data + at, sizeof words);
  size_t length = words[0], value_length = words[1];
  n.type = words[2];
  EXPECT_LE(at + length, end) << "a block inside its parent";
  const WCHAR *key = (const WCHAR *)(data + at + 6);
  n.key = key;
  size_t value_at = align4(at + 6 + (n.key.size() + 1) * 2);
  size_t value_size = n.type == 1 ? value_length * 2 : value_length;
  n.value.assign((const char *)data + value_at, value_size);
  for (size_t child = align4(value_at + value_size); child < at + length;) {
    n.children.push_back(read_node(data, child, at + length));
    WORD child_length;
    memcpy(&child_length, data + child, 2);
    EXPECT_GT(child_length, 0);
    child = align4(child + child_length);
  }
  return n;
}

std::map<std::wstring, std::wstring> strings_of(const node &root) {
  std::map<std::wstring, std::wstring> strings;
  for (const node &info : root.children)
    if (info.key == L"StringFileInfo")
      for (const node &table : info.children) {
        EXPECT_EQ(table.key, L"040904B0");
        for (const node &entry : table.children) {
          EXPECT_EQ(entry.type, 1);
          std::wstring text((const WCHAR *)entry.value.data(), entry.value.size() / 2);
          EXPECT_EQ(text.back(), L'\0') << "each text ends in its NUL";
          strings[entry.key] = text.c_str();
        }
      }
  return strings;
}

struct resource_row {
  const char *name;
  pack_options options;
  std::map<std::wstring, std::wstring> strings;
  DWORD version_ms, version_ls;
};

class BuildVersionResource : public ::testing::TestWithParam<resource_row> {};

pack_options texts(const WCHAR *name, const WCHAR *company, const WCHAR *version,
                   const WCHAR *description, const WCHAR *copyright) {
  pack_options o = {};
  o.name = name;
  o.company = company;
  o.version = version;
  o.description = description;
  o.copyright = copyright;
  return o;
}

TEST_P(BuildVersionResource, HoldsWhatWasGivenAndNothingElse) {
  const resource_row &row = GetParam();
  static BYTE out[65536];
  size_t size = build_version_resource(&row.options, out, sizeof out);
  ASSERT_GT(size, 0u);
  node root = read_node(out, 0, size);
  WORD length;
  memcpy(&length, out, 2);
  EXPECT_EQ(length, size) << "the root's length is the resource";
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  memcpy(&fixed, root.value.data(), sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed.dwFileVersionMS, row.version_ms);
  EXPECT_EQ(fixed.dwFileVersionLS, row.version_ls);
  EXPECT_EQ(fixed.dwProductVersionMS, row.version_ms);
  EXPECT_EQ(fixed.dwProductVersionLS, row.version_ls);
  EXPECT_EQ(fixed.dwFileType, (DWORD)VFT_APP);
  EXPECT_EQ(fixed.dwFileOS, (DWORD)VOS_NT_WINDOWS32);
  std::map<std::wstring, std::wstring> expected = row.strings;
  expected[L"InternalName"] = L"a";
  expected[L"OriginalFilename"] = L"a.exe";
  EXPECT_EQ(strings_of(root), expected);
  ASSERT_EQ(root.children.size(), 2u);
  const node &var = root.children[1];
  ASSERT_EQ(var.key, L"VarFileInfo");
  ASSERT_EQ(var.children.size(), 1u);
  EXPECT_EQ(var.children[0].key, L"Translation");
  EXPECT_EQ(var.children[0].value, std::string("\x09\x04\xB0\x04", 4));
}

const resource_row resource_rows[] = {
    {"version_only",
     texts(0, 0, L"2.3.1", 0, 0),
     {{L"FileVersion", L"2.3.1"}, {L"ProductVersion", L"2.3.1"}},
     0x00020003,
     0x00010000},
    {"name_stands_in_for_the_description",
     texts(L"Invoice tool", 0, 0, 0, 0),
     {{L"ProductName", L"Invoice tool"}, {L"FileDescription", L"Invoice tool"}},
     0,
     0},
    {"every_text",
     texts(L"N\x00E4me \x7530\x4E2D", L"Co", L"1.2.3.4", L"Desc", L"\x00A9 2026"),
     {{L"ProductName", L"N\x00E4me \x7530\x4E2D"},
      {L"CompanyName", L"Co"},
      {L"FileVersion", L"1.2.3.4"},
      {L"ProductVersion", L"1.2.3.4"},
      {L"FileDescription", L"Desc"},
      {L"LegalCopyright", L"\x00A9 2026"}},
     0x00010002,
     0x00030004},
    // Odd lengths: every text pads to the next block differently.
    {"odd_lengths",
     texts(L"a", L"bc", 0, L"def", L"ghij"),
     {{L"ProductName", L"a"},
      {L"CompanyName", L"bc"},
      {L"FileDescription", L"def"},
      {L"LegalCopyright", L"ghij"}},
     0,
     0},
};
INSTANTIATE_TEST_SUITE_P(Table, BuildVersionResource, ::testing::ValuesIn(resource_rows),
                         row_name());

TEST(BuildVersionResourceRoom, TooLittleRoomOrTooLongATextGivesZero) {
  pack_options o = texts(L"Invoice tool", 0, L"1.0", 0, 0);
  static BYTE out[65536 * 2];
  size_t size = build_version_resource(&o, out, sizeof out);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(build_version_resource(&o, out, size), size) << "exactly its size is enough";
  EXPECT_EQ(build_version_resource(&o, out, size - 1), 0u);
  // A block's length word holds at most 65535 bytes.
  std::wstring long_text(33000, L'x');
  o.description = long_text.c_str();
  EXPECT_EQ(build_version_resource(&o, out, sizeof out), 0u);
}

}  // namespace
