// Whom the sweep trusts: the decision on security descriptors that the tests
// build, since Wine reports every file as the user's and keeps no DACL it is
// given. <U> stands for the user running the tests, <X> for another user.
#include <windows.h>
// sddl.h needs windows.h before it.
#include <sddl.h>

#include <string>

#include "stub/private_dir.h"
#include "stub/trust.h"
#include "tests/unit/unit_support.h"

namespace {

const char other_user[] = "S-1-5-21-1004336348-1177238915-682003330-1001";

struct token_sids {
  union {
    TOKEN_USER user;
    char bytes[256];
  } user;
  std::string user_text;
};

const token_sids &sids() {
  static token_sids s;
  if (s.user_text.empty()) {
    HANDLE token;
    DWORD size;
    char *text = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      if (GetTokenInformation(token, TokenUser, &s.user, sizeof s.user, &size) &&
          ConvertSidToStringSidA(s.user.user.User.Sid, &text)) {
        s.user_text = text;
        LocalFree(text);
      }
      CloseHandle(token);
    }
  }
  return s;
}

std::string expand(std::string sddl) {
  for (size_t at; (at = sddl.find("<U>")) != std::string::npos;)
    sddl.replace(at, 3, sids().user_text);
  for (size_t at; (at = sddl.find("<X>")) != std::string::npos;) sddl.replace(at, 3, other_user);
  return sddl;
}

// The decision on a descriptor given in SDDL, for the test's user with the
// default owner default_owner ("" for none besides the user). -1 when the
// SDDL does not parse.
int decide(const std::string &sddl, const std::string &default_owner = "") {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(expand(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return -1;
  PSID owner = nullptr;
  if (!default_owner.empty() && !ConvertStringSidToSidA(expand(default_owner).c_str(), &owner)) {
    LocalFree(descriptor);
    return -1;
  }
  bool trusted = trusted_descriptor(descriptor, sids().user.user.User.Sid, owner);
  LocalFree(descriptor);
  if (owner) LocalFree(owner);
  return trusted ? 1 : 0;
}

struct trust_case {
  const char *name;
  const char *sddl;
  const char *default_owner;
  bool trusted;
};

class Trust : public ::testing::TestWithParam<trust_case> {};

TEST_P(Trust, Decided) {
  ASSERT_FALSE(sids().user_text.empty());
  const trust_case &c = GetParam();
  EXPECT_EQ(decide(c.sddl, c.default_owner), c.trusted ? 1 : 0) << expand(c.sddl);
}

// What the stub makes, and how Wine reports everything.
#define OURS "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;<U>)"
const trust_case trust_cases[] = {
    {"private", "O:<U>" OURS, "", true},
    {"wine_default", "O:<U>D:(A;OICI;FA;;;SY)(A;OICI;FA;;;<U>)(A;OICI;0x1200a9;;;WD)", "", true},
    {"administrators_full", "O:<U>" OURS "(A;OICI;FA;;;BA)", "", true},
    {"others_may_read", "O:<U>" OURS "(A;OICI;FRFX;;;BU)(A;OICI;FR;;;<X>)", "", true},
    {"others_denied", "O:<U>D:P(D;OICI;FA;;;WD)(A;OICI;FA;;;<U>)", "", true},
    {"empty_dacl", "O:<U>D:P", "", true},
    // Inherited by what is created below: only its creator gets it.
    {"creator_owner_below", "O:<U>" OURS "(A;OICIIO;GA;;;CO)", "", true},
    // An elevated administrator's default owner.
    {"owned_by_the_default_owner", "O:BA" OURS, "BA", true},

    {"another_owner", "O:<X>" OURS, "", false},
    {"administrators_not_the_default_owner", "O:BA" OURS, "", false},
    {"system_not_the_default_owner", "O:SY" OURS, "", false},
    {"no_owner", OURS, "", false},
    {"no_dacl", "O:<U>", "", false},
    {"everyone_writes", "O:<U>" OURS "(A;OICI;FW;;;WD)", "", false},
    {"everyone_generic_write", "O:<U>" OURS "(A;;GW;;;WD)", "", false},
    {"everyone_generic_all", "O:<U>" OURS "(A;;GA;;;WD)", "", false},
    {"everyone_full", "O:<U>" OURS "(A;OICI;FA;;;WD)", "", false},
    {"users_add_file", "O:<U>" OURS "(A;;0x2;;;BU)", "", false},
    {"users_add_subdirectory", "O:<U>" OURS "(A;;0x4;;;BU)", "", false},
    {"users_delete", "O:<U>" OURS "(A;;SD;;;BU)", "", false},
    {"users_delete_child", "O:<U>" OURS "(A;;0x40;;;BU)", "", false},
    {"users_write_attributes", "O:<U>" OURS "(A;;0x100;;;BU)", "", false},
    {"authenticated_users_modify", "O:<U>" OURS "(A;OICI;0x1301bf;;;AU)", "", false},
    {"write_dac_to_another", "O:<U>" OURS "(A;;WD;;;<X>)", "", false},
    {"write_owner_to_another", "O:<U>" OURS "(A;;WO;;;<X>)", "", false},
    // Not on the directory itself, but on everything made below it.
    {"users_write_below", "O:<U>" OURS "(A;OICIIO;FW;;;BU)", "", false},
    // A deny for some does not take away what another entry gives others.
    {"deny_then_allow", "O:<U>D:(D;;FA;;;<X>)(A;;FA;;;WD)", "", false},
};

INSTANTIATE_TEST_SUITE_P(Descriptors, Trust, ::testing::ValuesIn(trust_cases), row_name());

// What the sweep takes, by what its lock holds: a look (or a record of
// ours) takes what trusted_descriptor takes, and what an elevated run of the
// user left (owner Administrators, a DACL for the user, SYSTEM and the
// Administrators alone); beside the previous release's empty lock only a
// tree with a run's protected DACL goes.
struct sweep_case {
  const char *name;
  const char *sddl;
  const char *default_owner;
  bool with_record, without_record;
};

class SweepTrust : public ::testing::TestWithParam<sweep_case> {};

int decide_sweep(const std::string &sddl, const std::string &default_owner, sweep_trust need) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(expand(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return -1;
  if (!default_owner.empty() && !ConvertStringSidToSidA(expand(default_owner).c_str(), &owner)) {
    LocalFree(descriptor);
    return -1;
  }
  bool trusted = sweep_trusts_descriptor(descriptor, sids().user.user.User.Sid, owner, need);
  LocalFree(descriptor);
  if (owner) LocalFree(owner);
  return trusted ? 1 : 0;
}

TEST_P(SweepTrust, Decided) {
  ASSERT_FALSE(sids().user_text.empty());
  const sweep_case &c = GetParam();
  EXPECT_EQ(decide_sweep(c.sddl, c.default_owner, trust_may_be_ours), c.with_record ? 1 : 0);
  EXPECT_EQ(decide_sweep(c.sddl, c.default_owner, trust_with_record), c.with_record ? 1 : 0);
  EXPECT_EQ(decide_sweep(c.sddl, c.default_owner, trust_without_record), c.without_record ? 1 : 0);
}

const sweep_case sweep_cases[] = {
    {"a_runs_own", "O:<U>" OURS, "", true, true},
    {"a_runs_own_with_administrators", "O:<U>" OURS "(A;OICI;FA;;;BA)", "", true, true},
    // An elevated run's, swept by the same user's later runs without it.
    {"elevated_run", "O:BA" OURS, "", true, true},
    {"elevated_run_with_administrators", "O:BA" OURS "(A;OICI;FA;;;BA)", "", true, true},
    {"elevated_run_seen_elevated", "O:BA" OURS, "BA", true, true},
    // The previous release's lock, made without a descriptor: what TMP gives.
    {"inherited_from_tmp", "O:<U>D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;<U>)", "",
     true, false},
    {"elevated_inherited_from_tmp",
     "O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;<U>)", "", true, false},
    {"wine_default", "O:<U>D:(A;OICI;FA;;;SY)(A;OICI;FA;;;<U>)(A;OICI;0x1200a9;;;WD)", "", true,
     false},
    // Administrators-owned, but others may read it: never an elevated run's.
    {"elevated_others_read", "O:BA" OURS "(A;OICI;FR;;;BU)", "", false, false},
    {"elevated_others_write", "O:BA" OURS "(A;OICI;FW;;;WD)", "", false, false},
    {"elevated_protected_others_read", "O:BAD:P(A;;FA;;;<U>)(A;;FR;;;<X>)", "", false, false},
    {"elevated_no_dacl", "O:BA", "", false, false},
    {"system_owned", "O:SY" OURS, "", false, false},
    {"another_users", "O:<X>" OURS, "", false, false},
    {"another_users_protected_for_us", "O:<X>D:P(A;OICI;FA;;;<U>)", "", false, false},
    {"ours_but_everyone_writes", "O:<U>" OURS "(A;OICI;FW;;;WD)", "", false, false},
    {"protected_but_others_read", "O:<U>" OURS "(A;OICI;FR;;;BU)", "", true, false},
};

INSTANTIATE_TEST_SUITE_P(Descriptors, SweepTrust, ::testing::ValuesIn(sweep_cases), row_name());

// The descriptor the stub gives its directory and lock, with the owner that
// Windows sets at creation (the token's default owner, here the user).
TEST(TrustOf, TheStubsOwnDescriptor) {
  ASSERT_FALSE(sids().user_text.empty());
  PSECURITY_DESCRIPTOR made = private_descriptor();
  ASSERT_NE(made, nullptr);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(made, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);
  SECURITY_DESCRIPTOR owned;
  ASSERT_TRUE(InitializeSecurityDescriptor(&owned, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&owned, TRUE, dacl, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&owned, sids().user.user.User.Sid, FALSE));
  EXPECT_TRUE(trusted_descriptor(&owned, sids().user.user.User.Sid, nullptr));
  // The same DACL on another user's directory is not ours.
  PSID other = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA(other_user, &other));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&owned, other, FALSE));
  EXPECT_FALSE(trusted_descriptor(&owned, sids().user.user.User.Sid, nullptr));
  LocalFree(other);
  LocalFree(made);
}

// A DACL that is present but NULL lets everyone do everything. (Wine's SDDL
// parser makes an empty DACL of "D:NO_ACCESS_CONTROL", so it is built here.)
TEST(TrustOf, ANullDacl) {
  ASSERT_FALSE(sids().user_text.empty());
  SECURITY_DESCRIPTOR open_to_all;
  ASSERT_TRUE(InitializeSecurityDescriptor(&open_to_all, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&open_to_all, sids().user.user.User.Sid, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&open_to_all, TRUE, nullptr, FALSE));
  EXPECT_FALSE(trusted_descriptor(&open_to_all, sids().user.user.User.Sid, nullptr));
}

class TrustOfObjects : public ScratchTest {};

// What the sweep reads from a directory and a file it opens: on Wine, its
// default descriptor, on Windows what the scratch directory inherits.
TEST_F(TrustOfObjects, WhatThisUserMakesIsTrusted) {
  ASSERT_TRUE(CreateDirectoryA(at("plain").c_str(), nullptr));
  ASSERT_TRUE(write_file(at("file"), "x"));
  for (const char *name : {"plain", "file"}) {
    HANDLE h = CreateFileA(at(name).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    EXPECT_TRUE(trusted_object(h)) << name;
    CloseHandle(h);
  }
}

}  // namespace
