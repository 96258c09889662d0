#include <string.h>
#include <windows.h>

#include "common/path.h"
#include "stub/stub.h"

namespace {

// One path buffer for the whole walk: each level appends its entry's name
// and cuts it off again, so a deep tree costs only a listing record a level.
char walk_path[path_size];

// The extraction directory as the file system names it, the length of the
// name it was given by, and room for the name of one entry.
char root_final[path_size + 8];
size_t root_length;
char entry_final[path_size + 8];
bool resolve_entries;  // false when the root's own name cannot be told

typedef DWORD(WINAPI *final_path_call)(HANDLE, LPSTR, DWORD, DWORD);

// The name the file system gives path, opened without following a link at
// its end; false when that cannot be told. Looked up at run time, as
// systems before Vista lack the call (and have no symbolic links).
bool final_path(const char *path, char *out, DWORD size) {
  static bool looked_up;
  static final_path_call call;
  if (!looked_up) {
    call = (final_path_call)(void (*)())GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                       "GetFinalPathNameByHandleA");
    looked_up = true;
  }
  if (!call) {  // nothing to compare: the name stands for itself
    if (strlen(path) >= size) return false;
    memcpy(out, path, strlen(path) + 1);
    return true;
  }
  HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         0);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = call(h, out, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  return n > 0 && n < size;
}

// True when walk_path resolves to the place below the root that its name
// says. Windows opens a link itself here; Wine follows a Unix symbolic link
// and lists it as a plain file or directory, and deleting it through Win32
// deletes its target: such an entry resolves elsewhere and is left alone.
// A query that fails proves nothing either way: the entry is taken for
// what the listing says, so cleanup never stalls on a file system that
// cannot answer.
bool names_itself() {
  if (!resolve_entries || !final_path(walk_path, entry_final, sizeof entry_final))
    return true;
  size_t n = strlen(root_final);
  return strncmp(entry_final, root_final, n) == 0 &&
         strcmp(entry_final + n, walk_path + root_length) == 0;
}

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
    if (!names_itself()) {
      failed = true;
    } else if (action == removal_descend) {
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

int remove_tree(const char *directory) {
  if (!append(0, directory)) return -1;
  // Only what the directory itself holds is ours: never walk a link.
  DWORD attributes = GetFileAttributesA(directory);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return -1;
  resolve_entries = final_path(directory, root_final, sizeof root_final);
  root_length = strlen(directory);
  return remove_at(root_length);
}
