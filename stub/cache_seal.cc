// An entry's folders admit nothing new: the files are read-only, and each
// folder's own DACL lets the user list, read, run and delete, but not add.
// So an application that writes beside its scripts gets an error at once
// instead of a change that every later start would find and undo.
#include "common/file_system.h"
#include "stub/cache.h"
#include "stub/private_dir.h"
#include "stub/tree_walk.h"

namespace {

// SYSTEM all; the user FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | DELETE |
// FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES: what a later removal needs
// (the owner may always change the DACL again). Protected, not inherited.
const char sealed_head[] = "D:P(A;;FA;;;SY)(A;;0x1301e9;;;";

bool seal(PSECURITY_DESCRIPTOR descriptor, HANDLE dir) {
  // Unlike SetSecurityInfo, this touches no entry below.
  return SetKernelObjectSecurity(dir, DACL_SECURITY_INFORMATION, descriptor) != 0;
}

visit_step visit(void *, HANDLE, const listed_entry *entry) {
  bool plain_directory = (entry->attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                         !(entry->attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return plain_directory ? step_descend : step_next;
}

// Folders are sealed after their contents: a sealed folder could not be
// walked into for adding, and this order needs nothing added.
bool leave(void *context, HANDLE, HANDLE dir, const listed_entry *) { return seal(context, dir); }

}  // namespace

bool seal_entry(const char *app) {
  PSECURITY_DESCRIPTOR descriptor = 0;
  if (!user_descriptor(sealed_head, ")", &descriptor)) return false;
  // Static: a 64 KiB path is too large for the small stack. The main
  // thread's alone.
  static WCHAR path[wide_path_size];
  HANDLE top = prefixed_path(app, path)
                   ? open_plain_directory(path, WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE)
                   : INVALID_HANDLE_VALUE;
  tree_visitor visitor = {visit,
                          leave,
                          descriptor,
                          WRITE_DAC,
                          /*share_delete=*/false,
                          /*keep_going=*/false};
  bool ok = top != INVALID_HANDLE_VALUE && walk_open_tree(top, &visitor) && seal(descriptor, top);
  if (top != INVALID_HANDLE_VALUE) CloseHandle(top);
  LocalFree(descriptor);
  return ok;
}
