// An entry's folders admit nothing new: the files are read-only, and each
// folder's own DACL lets the user list, read, run and delete, but not add.
// So an application that writes beside its scripts gets an error at once
// instead of a change that every later start would find and undo.
#include "common/file_system.h"
#include "stub/cache.h"
#include "stub/cache_walk.h"
#include "stub/private_dir.h"

namespace {

// SYSTEM all; the user FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | DELETE |
// FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES: what a later removal needs
// (the owner may always change the DACL again). Protected, not inherited.
const char sealed_head[] = "D:P(A;;FA;;;SY)(A;;0x1301e9;;;";

bool seal(PSECURITY_DESCRIPTOR descriptor, const WCHAR *path) {
  HANDLE h = CreateFileW(path, WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Unlike SetSecurityInfo, this touches no entry below.
  bool ok = SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, descriptor) != 0;
  CloseHandle(h);
  return ok;
}

bool visit(void *context, const WCHAR *, const listed_entry *entry, bool *descend) {
  *descend = is_plain(entry->attributes, true);
  (void)context;
  return true;
}

// Folders are sealed after their contents: a sealed folder could not be
// walked into for adding, and this order needs nothing added.
bool leave(void *context, const WCHAR *path, const listed_entry *) {
  return seal((PSECURITY_DESCRIPTOR)context, path);
}

}  // namespace

bool seal_entry(const char *app) {
  PSECURITY_DESCRIPTOR descriptor = 0;
  if (!user_descriptor(sealed_head, ")", &descriptor)) return false;
  static WCHAR top[wide_path_size];
  walk_visitor visitor = {visit, leave, descriptor};
  bool ok = prefixed_path(app, top) && walk_tree(top, &visitor) && seal(descriptor, top);
  LocalFree(descriptor);
  return ok;
}
