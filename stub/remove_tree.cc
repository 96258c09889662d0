#include <string.h>
#include <windows.h>

#include "common/path.h"
#include "stub/stub.h"

namespace {

// One path buffer for the whole walk: each level appends its entry's name
// and cuts it off again, so a deep tree costs only a listing record a level.
char walk_path[path_size];

bool append(size_t len, const char *text) {
  size_t n = strlen(text);
  if (len + n > (size_t)path_size - 1) return false;
  memcpy(walk_path + len, text, n + 1);
  return true;
}

// Removes what walk_path[0..len) names and everything below it.
int remove_at(size_t len) {
  bool failed = false;
  WIN32_FIND_DATAA entry;
  if (!append(len, "\\*.*")) return -1;
  HANDLE listing = FindFirstFileA(walk_path, &entry);
  walk_path[len] = '\0';
  if (listing == INVALID_HANDLE_VALUE) return -1;
  do {
    removal action = removal_for(entry.cFileName, entry.dwFileAttributes);
    if (action == removal_skip) continue;
    if (!append(len, "\\") || !append(len + 1, entry.cFileName)) {
      failed = true;
      walk_path[len] = '\0';
      continue;
    }
    size_t entry_len = len + 1 + strlen(entry.cFileName);
    if (action == removal_descend) {
      remove_at(entry_len);  // what stays there makes our own removal fail
    } else if (!(action == removal_remove_directory ? RemoveDirectoryA(walk_path)
                                                     : DeleteFileA(walk_path))) {
      failed = true;
    }
    walk_path[len] = '\0';
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
  if (!RemoveDirectoryA(walk_path)) return -1;
  return failed ? -1 : 0;
}

}  // namespace

removal removal_for(const char *name, unsigned long attributes) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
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
  if (!append(0, directory)) return -1;
  // Only what the directory itself holds is ours: never walk a link.
  DWORD attributes = GetFileAttributesA(directory);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return -1;
  return remove_at(strlen(directory));
}
