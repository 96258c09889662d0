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

bool trusted_object(HANDLE h) {
  // The token's user, and the owner it gives what it creates (for an
  // elevated administrator, the Administrators group).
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
  PSECURITY_DESCRIPTOR descriptor = 0;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, 0,
                      0, 0, 0, &descriptor) != ERROR_SUCCESS)
    return false;
  bool trusted = trusted_descriptor(descriptor, user.user.User.Sid, owner.owner.Owner);
  LocalFree(descriptor);
  return trusted;
}
