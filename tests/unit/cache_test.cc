// The cached mode's decisions: which token may use a cache, which root
// descriptor is the user's alone (on descriptors built here: Wine keeps no
// DACL and reports every file as the user's), and what the stamp of a real
// tree notices; and that its removal takes read-only files.
#include <windows.h>
// sddl.h needs windows.h before it.
#include <sddl.h>

#include <string>
#include <vector>

#include "stub/cache.h"
#include "stub/tree_walk.h"
#include "stub/trust.h"
#include "tests/unit/unit_support.h"

namespace {

// ---- tokens

struct token_case {
  const char *name;
  bool elevated;
  TOKEN_ELEVATION_TYPE type;
  DWORD integrity;
  bool may_use;
};

class TokenDecision : public ::testing::TestWithParam<token_case> {};

TEST_P(TokenDecision, Judged) {
  const token_case &c = GetParam();
  EXPECT_EQ(token_may_use_cache(c.elevated, c.type, c.integrity), c.may_use);
}

const token_case token_cases[] = {
    {"standard_user", false, TokenElevationTypeDefault, SECURITY_MANDATORY_MEDIUM_RID, true},
    {"administrator_under_uac", false, TokenElevationTypeLimited, SECURITY_MANDATORY_MEDIUM_RID,
     true},
    {"low_integrity", false, TokenElevationTypeDefault, SECURITY_MANDATORY_LOW_RID, true},
    {"elevated_administrator", true, TokenElevationTypeFull, SECURITY_MANDATORY_HIGH_RID, false},
    {"system", true, TokenElevationTypeDefault, SECURITY_MANDATORY_SYSTEM_RID, false},
    // Not elevated, yet above medium (UIAccess, a service's token).
    {"high_integrity", false, TokenElevationTypeDefault, SECURITY_MANDATORY_HIGH_RID, false},
    {"system_integrity", false, TokenElevationTypeDefault, SECURITY_MANDATORY_SYSTEM_RID, false},
    // What Wine gives as the linked token: limited, labelled high.
    {"limited_labelled_high", false, TokenElevationTypeLimited, SECURITY_MANDATORY_HIGH_RID, true},
    {"elevated_but_medium", true, TokenElevationTypeFull, SECURITY_MANDATORY_MEDIUM_RID, false},
};
INSTANTIATE_TEST_SUITE_P(Cache, TokenDecision, ::testing::ValuesIn(token_cases), row_name());

// ---- root descriptors

std::string user_sid() {
  HANDLE token;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  union {
    TOKEN_USER user;
    char bytes[256];
  } info;
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, &info, sizeof info, &size));
  CloseHandle(token);
  char *text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidA(info.user.User.Sid, &text));
  std::string sid = text;
  LocalFree(text);
  return sid;
}

struct descriptor_case {
  const char *name;
  const char *sddl;  // {U} stands for the user's SID
  bool default_owner_is_administrators;
  bool is_private;
};

class RootDescriptor : public ::testing::TestWithParam<descriptor_case> {};

TEST_P(RootDescriptor, Judged) {
  const descriptor_case &c = GetParam();
  std::string user = user_sid(), sddl = c.sddl;
  for (size_t at; (at = sddl.find("{U}")) != std::string::npos;) sddl.replace(at, 3, user);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr))
      << sddl;
  PSID sid = nullptr, administrators = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA(user.c_str(), &sid));
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-32-544", &administrators));
  EXPECT_EQ(
      trusted_descriptor(descriptor, sid, c.default_owner_is_administrators ? administrators : sid),
      c.is_private)
      << sddl;
  LocalFree(administrators);
  LocalFree(sid);
  LocalFree(descriptor);
}

const descriptor_case descriptor_cases[] = {
    // What the stub makes, and what Wine reports for every directory.
    {"own_private", "O:{U}D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;{U})", false, true},
    {"wine_default", "O:{U}D:(A;;FA;;;SY)(A;;FA;;;{U})(A;;FR;;;WD)", false, true},
    {"with_administrators", "O:{U}D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;{U})", false,
     true},
    {"everyone_reads_and_lists", "O:{U}D:(A;;FA;;;{U})(A;OICI;FRFX;;;WD)", false, true},
    {"denials_only_for_others", "O:{U}D:(D;;FA;;;WD)(A;;FA;;;{U})", false, true},
    {"empty_dacl", "O:{U}D:P", false, true},
    {"owned_by_the_default_owner", "O:BAD:P(A;;FA;;;{U})", true, true},
    // Another owner could change the DACL at will.
    {"another_owner", "O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;{U})", false, false},
    {"administrators_not_the_default_owner", "O:BAD:P(A;;FA;;;{U})", false, false},
    {"no_owner", "D:P(A;;FA;;;{U})", false, false},
    // Others who may add, delete or take over.
    {"everyone_writes", "O:{U}D:(A;;FA;;;{U})(A;;FW;;;WD)", false, false},
    {"users_delete", "O:{U}D:(A;;FA;;;{U})(A;;SD;;;BU)", false, false},
    {"authenticated_users_modify", "O:{U}D:(A;;FA;;;{U})(A;OICI;0x1301bf;;;AU)", false, false},
    {"write_dac_to_another", "O:{U}D:(A;;FA;;;{U})(A;;WD;;;S-1-5-21-1-2-3-1001)", false, false},
    {"write_owner_to_another", "O:{U}D:(A;;FA;;;{U})(A;;WO;;;S-1-5-21-1-2-3-1001)", false, false},
    {"everyone_generic_all", "O:{U}D:(A;;GA;;;WD)", false, false},
    {"users_generic_write", "O:{U}D:(A;;FA;;;{U})(A;;GW;;;BU)", false, false},
    {"everyone_adds_folders", "O:{U}D:(A;;FA;;;{U})(A;;0x4;;;WD)", false, false},
    {"everyone_deletes_children", "O:{U}D:(A;;FA;;;{U})(A;;0x40;;;WD)", false, false},
    // Not on the root itself, but on all that is made inside it.
    {"inherit_only_write", "O:{U}D:(A;;FA;;;{U})(A;OICIIO;FW;;;WD)", false, false},
    {"no_dacl", "O:{U}", false, false},
};
INSTANTIATE_TEST_SUITE_P(Cache, RootDescriptor, ::testing::ValuesIn(descriptor_cases), row_name());

// A DACL that is present but null lets everyone do everything. Built by
// hand: Wine's SDDL parser makes "D:NO_ACCESS_CONTROL" an empty DACL.
TEST(RootDescriptorNullDacl, IsNotPrivate) {
  PSID user = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA(user_sid().c_str(), &user));
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, user, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  EXPECT_FALSE(trusted_descriptor(&descriptor, user, user));
  LocalFree(user);
}

// ---- the stamp and removal on real trees

class CacheTree : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    root = at("entry");
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((root + "\\php").c_str(), nullptr));
    ASSERT_TRUE(write_file(root + "\\index.php", "<?php\n"));
    ASSERT_TRUE(write_file(root + "\\php\\php.exe", std::string(70000, 'x')));
  }
  cache_stamp stamp() {
    cache_stamp s = {};
    std::wstring wide = L"\\\\?\\" + std::wstring(root.begin(), root.end());
    EXPECT_TRUE(stamp_listing(wide.c_str(), &s));
    return s;
  }
  std::string root;
};

TEST_F(CacheTree, StampNoticesEveryChangeOfTheListing) {
  cache_stamp made = stamp();
  EXPECT_EQ(made.entries, 3u);
  cache_stamp again = stamp();
  EXPECT_EQ(again.listing_xxh64, made.listing_xxh64);

  struct change {
    const char *name;
    void (*apply)(const std::string &root);
    void (*undo)(const std::string &root);
  };
  const change changes[] = {
      {"added", [](const std::string &r) { write_file(r + "\\new.php", ""); },
       [](const std::string &r) { DeleteFileA((r + "\\new.php").c_str()); }},
      {"folder_added",
       [](const std::string &r) { CreateDirectoryA((r + "\\php\\ext").c_str(), 0); },
       [](const std::string &r) { RemoveDirectoryA((r + "\\php\\ext").c_str()); }},
      {"read_only",
       [](const std::string &r) {
         SetFileAttributesA((r + "\\index.php").c_str(), FILE_ATTRIBUTE_READONLY);
       },
       [](const std::string &r) {
         SetFileAttributesA((r + "\\index.php").c_str(), FILE_ATTRIBUTE_NORMAL);
       }},
  };
  for (const change &c : changes) {
    c.apply(root);
    EXPECT_NE(stamp().listing_xxh64, made.listing_xxh64) << c.name;
    c.undo(root);
    EXPECT_EQ(stamp().listing_xxh64, made.listing_xxh64) << c.name;
  }
  // Changes that cannot be undone to the same listing: a new file ID, a
  // new size, a new time.
  ASSERT_TRUE(DeleteFileA((root + "\\index.php").c_str()));
  ASSERT_TRUE(write_file(root + "\\index.php", "<?php\n"));
  cache_stamp recreated = stamp();
  EXPECT_NE(recreated.listing_xxh64, made.listing_xxh64);
  ASSERT_TRUE(write_file(root + "\\index.php", "<?php \n"));
  EXPECT_NE(stamp().listing_xxh64, recreated.listing_xxh64);
}

TEST_F(CacheTree, RemovalTakesReadOnlyFilesAndFolders) {
  ASSERT_TRUE(SetFileAttributesA((root + "\\index.php").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesA((root + "\\php\\php.exe").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(remove_cache_tree(root.c_str()), 0);
  EXPECT_FALSE(path_exists(root));
}

TEST_F(CacheTree, RemovalOfAFileHeldOpenFailsAndKeepsTheFolder) {
  HANDLE held = CreateFileA((root + "\\index.php").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(remove_cache_tree(root.c_str()), -1);
  EXPECT_TRUE(path_exists(root + "\\index.php"));
  EXPECT_FALSE(path_exists(root + "\\php"));
  CloseHandle(held);
}

TEST_F(CacheTree, ADeepTreeIsStampedAndRemoved) {
  // Deeper than any unpack makes: every level a folder of one letter.
  std::wstring deep = L"\\\\?\\" + std::wstring(root.begin(), root.end());
  for (int level = 0; level < 480; level++) {
    deep += L"\\d";
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << level;
  }
  HANDLE leaf = CreateFileW((deep + L"\\leaf.php").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(leaf, INVALID_HANDLE_VALUE);
  CloseHandle(leaf);
  EXPECT_EQ(stamp().entries, 3u + 480 + 1);
  EXPECT_EQ(remove_cache_tree(root.c_str()), 0);
  EXPECT_FALSE(path_exists(root));
}

// ---- the plain-directory check of a walk's top, from its parent's listing

TEST_F(CacheTree, PlainDirectoryCheckTellsDirectoriesFromWhatElseANameHolds) {
  std::wstring entry = L"\\\\?\\" + std::wstring(root.begin(), root.end());
  struct row {
    std::wstring path;
    bool opens;
  };
  // A drive's root as the parent ("C:\\"), a deeper one, a file, nothing,
  // and a name with no parent to list.
  const row rows[] = {{L"\\\\?\\C:\\windows", true},
                      {entry + L"\\php", true},
                      {entry + L"\\index.php", false},
                      {entry + L"\\missing", false},
                      {L"\\\\?\\C:", false}};
  for (const row &r : rows) {
    HANDLE h = open_plain_directory(r.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, r.opens) << r.path.c_str();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  HANDLE missing = open_plain_directory((entry + L"\\missing").c_str(), 0, 0);
  EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

// ---- which old entries go

const long long day = 24LL * 3600 * 10000000;
const long long now = 400 * day;

struct removal_case {
  const char *name;
  bool has_identity;
  std::vector<cache_use> entries;  // remove: what is expected
};

const removal_case removal_cases[] = {
    {"no_identity_keeps_all_but_the_unused",
     false,
     {{now, true, false, false},
      {now - day, false, false, false},
      {now - 31 * day, false, false, true},
      {now - 31 * day, true, false, false}}},
    {"another_identity_stays",
     true,
     {{now, true, false, false},
      {now - day, false, false, false},
      {now - 2 * day, false, false, false}}},
    {"the_newest_other_of_the_same_stays",
     true,
     {{now, true, false, false},
      {now - 3 * day, false, true, true},
      {now - day, false, true, false},
      {now - 2 * day, false, true, true}}},
    {"an_older_build_run_after_a_newer_keeps_it",
     true,
     {{now - day, false, true, false}, {now, true, false, false}}},
    {"unused_goes_whoever_it_is",
     true,
     {{now, true, false, false},
      {now - 31 * day, false, true, true},
      {now - 40 * day, false, false, true},
      {now - 2 * day, false, true, false}}},
    {"own_never_goes", true, {{now - 90 * day, true, false, false}}},
};

class OldEntries : public ::testing::TestWithParam<removal_case> {};

TEST_P(OldEntries, Chosen) {
  std::vector<cache_use> entries = GetParam().entries;
  for (cache_use &e : entries) e.remove = !e.remove;  // must be set either way
  choose_removals(entries.data(), (int)entries.size(), now, GetParam().has_identity);
  for (size_t i = 0; i < entries.size(); i++)
    EXPECT_EQ(entries[i].remove, GetParam().entries[i].remove) << i;
}

INSTANTIATE_TEST_SUITE_P(Cache, OldEntries, ::testing::ValuesIn(removal_cases), row_name());

}  // namespace
