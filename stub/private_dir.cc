#include <windows.h>
// sddl.h needs windows.h before it.
#include <sddl.h>

#include "common/file_system.h"
#include "stub/stub.h"

// The extraction directory sits in a shared temporary directory. Its own
// protected DACL, inherited by everything unpacked below it, keeps other
// users from reading the application or planting files into it before it
// runs.
bool create_private_directory(const char *path) {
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
  static const char head[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;";
  size_t n = 0;
  for (const char *p = head; *p; p++) sddl[n++] = *p;
  for (const char *p = sid; *p && n < sizeof sddl - 2; p++) sddl[n++] = *p;
  sddl[n++] = ')';
  sddl[n] = '\0';
  LocalFree(sid);

  PSECURITY_DESCRIPTOR descriptor = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, 0))
    return false;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  BOOL created = create_directory(path, &attributes);
  DWORD error = GetLastError();
  LocalFree(descriptor);
  SetLastError(error);
  return created != 0;
}
