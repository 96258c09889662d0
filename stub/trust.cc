// Whether a directory found in a shared temporary directory, or its lock,
// could have been made or changed by anyone but the current user. Where TMP
// is shared (SYSTEM's is C:\Windows\Temp, in which every user may create
// folders), another user can plant a look-alike "vokN" with a lock beside it.
#include "stub/trust.h"

#include <aclapi.h>
#include <windows.h>

namespace {

// Rights that let a holder change what the directory holds or who may: write
// or append data (add a file or a folder), extended attributes or
// attributes, delete it or its entries, change its DACL or owner.
const ACCESS_MASK changing_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                    FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                    WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool may_change(PSID sid, PSID user) {
  return EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

bool owned_by(PSECURITY_DESCRIPTOR descriptor, PSID sid) {
  PSID owner = 0;
  BOOL defaulted = FALSE;
  return sid && GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner &&
         EqualSid(owner, sid);
}

// Whether the DACL lets no one but the user, SYSTEM and the Administrators
// in at all (and, with protected_dacl, inherits nothing), as the DACL a run
// gives its directory and lock.
bool dacl_only_ours(PSECURITY_DESCRIPTOR descriptor, PSID user, bool protected_dacl) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = 0;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      (protected_dacl && !(control & SE_DACL_PROTECTED)) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl)
    return false;
  for (DWORD i = 0; i < dacl->AceCount; i++) {
    ACE_HEADER *header;
    if (!GetAce(dacl, i, (void **)&header)) return false;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    if (!may_change(&((ACCESS_ALLOWED_ACE *)header)->SidStart, user)) return false;
  }
  return true;
}

// The Administrators group's SID, built once.
PSID administrators() {
  static union {
    SID sid;
    char bytes[SECURITY_MAX_SID_SIZE];
  } known;
  static bool made;
  DWORD size = sizeof known;
  if (!made) made = CreateWellKnownSid(WinBuiltinAdministratorsSid, 0, &known, &size) != 0;
  return made ? &known.sid : 0;
}

}  // namespace

bool trusted_descriptor(PSECURITY_DESCRIPTOR descriptor, PSID user, PSID default_owner) {
  PSID owner = 0;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner) return false;
  if (!EqualSid(owner, user) && !(default_owner && EqualSid(owner, default_owner))) return false;
  BOOL present = FALSE;
  PACL dacl = 0;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return false;
  // No DACL at all lets everyone do everything.
  if (!present || !dacl) return false;
  for (DWORD i = 0; i < dacl->AceCount; i++) {
    ACE_HEADER *header;
    if (!GetAce(dacl, i, (void **)&header)) return false;
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE: continue;  // they only take away
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: break;  // the same layout: mask, then SID
      default: return false;  // an allowing entry whose trustee is not simply a SID
    }
    ACCESS_ALLOWED_ACE *ace = (ACCESS_ALLOWED_ACE *)header;
    PSID sid = &ace->SidStart;
    if (!(ace->Mask & changing_rights) || may_change(sid, user)) continue;
    // CREATOR OWNER only says what the creator of a new entry gets; to create
    // one needs the rights checked here.
    if ((header->AceFlags & INHERIT_ONLY_ACE) && IsWellKnownSid(sid, WinCreatorOwnerSid)) continue;
    // Inherited-only entries count too: what is made below gets them.
    return false;
  }
  return true;
}

bool sweep_trusts_descriptor(PSECURITY_DESCRIPTOR descriptor, PSID user, PSID default_owner,
                             sweep_trust need) {
  bool elevated_owner = owned_by(descriptor, administrators());
  if (need == trust_without_record)
    return (owned_by(descriptor, user) || owned_by(descriptor, default_owner) || elevated_owner) &&
           dacl_only_ours(descriptor, user, /*protected_dacl=*/true);
  return trusted_descriptor(descriptor, user, default_owner) ||
         (elevated_owner && dacl_only_ours(descriptor, user, /*protected_dacl=*/false));
}

namespace {

// The token's user, and the owner it gives what it creates (for an elevated
// administrator, the Administrators group); read once.
bool token_sids(PSID *user_sid, PSID *owner_sid) {
  static union {
    TOKEN_USER user;
    char bytes[256];
  } user;
  static union {
    TOKEN_OWNER owner;
    char bytes[256];
  } owner;
  static bool known;
  if (!known) {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size;
    known = GetTokenInformation(token, TokenUser, &user, sizeof user, &size) &&
            GetTokenInformation(token, TokenOwner, &owner, sizeof owner, &size);
    CloseHandle(token);
    if (!known) return false;
  }
  *user_sid = user.user.User.Sid;
  *owner_sid = owner.owner.Owner;
  return true;
}

// The decision of trusted_descriptor (as_swept 0) or sweep_trusts_descriptor
// on the object open as h.
bool decide_object(HANDLE h, const sweep_trust *as_swept) {
  PSID user, owner;
  PSECURITY_DESCRIPTOR descriptor = 0;
  if (!token_sids(&user, &owner) ||
      GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, 0,
                      0, 0, 0, &descriptor) != ERROR_SUCCESS)
    return false;
  bool trusted = as_swept ? sweep_trusts_descriptor(descriptor, user, owner, *as_swept)
                          : trusted_descriptor(descriptor, user, owner);
  LocalFree(descriptor);
  return trusted;
}

}  // namespace

bool trusted_object(HANDLE h) { return decide_object(h, 0); }

bool sweep_trusts_object(HANDLE h, sweep_trust need) { return decide_object(h, &need); }
