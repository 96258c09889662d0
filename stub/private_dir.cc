#include "stub/private_dir.h"

#include <windows.h>
// sddl.h needs windows.h before it.
#include <sddl.h>

#include "common/file_system.h"
#include "common/path.h"

bool user_descriptor(const char *head, const char *tail, PSECURITY_DESCRIPTOR *descriptor) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  union {
    TOKEN_USER user;
    char bytes[256];
  } info;
  DWORD size = 0;
  BOOL have_user = GetTokenInformation(token, TokenUser, &info, sizeof info, &size);
  CloseHandle(token);
  if (!have_user) return false;
  char *sid = 0;
  if (!ConvertSidToStringSidA(info.user.User.Sid, &sid)) return false;

  char sddl[256];
  bool fits = join_pieces(sddl, sizeof sddl, head, sid, tail);
  LocalFree(sid);
  return fits && ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                      descriptor, 0) != 0;
}

// The extraction directory sits in a shared temporary directory. Its own
// protected DACL, inherited by everything unpacked below it, keeps other
// users from reading the application or planting files into it before it
// runs; its lock gets the same, so that no one else can write an ID into it.
PSECURITY_DESCRIPTOR private_descriptor() {
  PSECURITY_DESCRIPTOR descriptor = 0;
  return user_descriptor("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;", ")", &descriptor) ? descriptor : 0;
}

bool create_private_directory(const char *path) {
  PSECURITY_DESCRIPTOR descriptor = private_descriptor();
  if (!descriptor) return false;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  BOOL created = create_directory(path, &attributes);
  DWORD error = GetLastError();
  LocalFree(descriptor);
  SetLastError(error);
  return created != 0;
}
