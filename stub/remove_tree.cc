#include <string.h>

#include "common/file_system.h"
#include "stub/stub.h"

namespace {

// One path for the whole walk, in UTF-16 and the \\?\ form: each level
// appends its entry's name and cuts it off again, so a deep tree costs only
// a listing record a level. Names are used as Windows lists them, never
// converted: a name without an ANSI form, or one whose best-fit form would
// read "..\", is still only itself.
WCHAR walk_path[wide_path_size];

bool append(size_t len, const WCHAR *text) {
  size_t n = wcslen(text);
  if (len + n > (size_t)wide_path_size - 1) return false;
  memcpy(walk_path + len, text, (n + 1) * sizeof(WCHAR));
  return true;
}

// Removes what walk_path[0..len) names and everything below it.
int remove_at(size_t len) {
  bool failed = false;
  WIN32_FIND_DATAW entry;
  if (!append(len, L"\\*")) return -1;
  HANDLE listing = FindFirstFileW(walk_path, &entry);
  walk_path[len] = L'\0';
  if (listing == INVALID_HANDLE_VALUE) return -1;
  do {
    removal action = removal_for(entry.cFileName, entry.dwFileAttributes);
    if (action == removal_skip) continue;
    if (!append(len, L"\\") || !append(len + 1, entry.cFileName)) {
      failed = true;
      walk_path[len] = L'\0';
      continue;
    }
    size_t entry_len = len + 1 + wcslen(entry.cFileName);
    if (action == removal_descend) {
      remove_at(entry_len);  // what stays there makes our own removal fail
    } else if (!(action == removal_remove_directory ? RemoveDirectoryW(walk_path)
                                                     : DeleteFileW(walk_path))) {
      failed = true;
    }
    walk_path[len] = L'\0';
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  if (!RemoveDirectoryW(walk_path)) return -1;
  return failed ? -1 : 0;
}

}  // namespace

removal removal_for(const WCHAR *name, unsigned long attributes) {
  if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
    return removal_skip;
  // A junction or symbolic link: remove the link, never what it points at.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? removal_remove_directory
                                                 : removal_delete_file;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? removal_descend : removal_delete_file;
}

// Links are told by their reparse-point attribute, as Windows reports them.
// Wine differs: it lists a Unix symbolic link to a file as a plain file and
// one to a directory as a reparse point, and deleting either through these
// calls reaches its target. Only the Linux side can plant such links (Wine's
// own CreateSymbolicLink makes none), so the rule stays the Windows one.
int remove_tree(const char *directory) {
  if (!wide_path(directory, walk_path)) return -1;
  // Only what the directory itself holds is ours: never walk a link.
  DWORD attributes = GetFileAttributesW(walk_path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return -1;
  return remove_at(wcslen(walk_path));
}
