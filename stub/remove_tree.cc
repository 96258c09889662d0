// Removal of a tree by handle: a visitor of the walk (stub/tree_walk.cc)
// that deletes every entry below its directory's handle, and a directory
// once it is empty, each only while it is still what the listing named.
#include <stddef.h>
#include <string.h>
#include <windows.h>

#include "common/file_system.h"
#include "common/removal_retry.h"
#include "common/run_control.h"
#include "stub/tree_walk.h"

namespace {

// The removal under way: what it may still spend waiting, and its options.
retry_budget budget;
removal_options options;

// What an entry opened for deletion must turn out to be.
enum expected_kind { any_file, a_link, the_directory };

// Clears the read-only flag of h, which the listing gave attributes, so
// that it can be deleted.
bool clear_read_only(HANDLE h, DWORD attributes) {
  FILE_BASIC_INFO basic;
  ZeroMemory(&basic, sizeof basic);  // times of 0: left as they are
  basic.FileAttributes = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Whether h, opened for deletion, is what is expected: a link for a_link,
// the listed plain directory for the_directory, the listed file for a
// read-only file (its flag is changed, so it must be that very file).
bool is_expected(HANDLE h, expected_kind kind, unsigned long long id, bool read_only) {
  DWORD attributes;
  unsigned long long index;
  if (kind == the_directory) return is_listed_directory(h, id);
  if (kind == a_link)
    return entry_attributes(h, &attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return !read_only || (entry_index(h, &index) && (id == 0 || index == id));
}

// Deletes name below parent (or the NT path name when parent is 0): opens
// it, checks that it is what is expected, marks it for deletion and closes
// it, trying again while Windows says it is only in use for the moment. A
// name already gone counts as deleted. A file, which needs no check, is
// opened to be deleted as it is closed: one call less for each of the many
// files. A read-only one is only deleted with read_only_too.
bool delete_below(HANDLE parent, const WCHAR *name, size_t bytes, expected_kind kind,
                  unsigned long long id, DWORD attributes) {
  bool read_only =
      options.read_only_too && kind != the_directory && (attributes & FILE_ATTRIBUTE_READONLY);
  bool on_close = kind == any_file && !read_only;
  ULONG open_options = kind == any_file        ? FILE_NON_DIRECTORY_FILE
                       : kind == the_directory ? FILE_DIRECTORY_FILE
                                               : 0;
  if (on_close) open_options |= FILE_DELETE_ON_CLOSE;
  ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  if (read_only) access |= FILE_WRITE_ATTRIBUTES;
  listed_entry entry = {attributes, 0, 0, (long long)id, name, bytes / sizeof(WCHAR)};
  restart_back_off(&budget);
  for (;;) {
    HANDLE h = parent ? open_entry_below(parent, &entry, access, open_options)
                      : open_below(0, name, bytes, access,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   open_options | FILE_SYNCHRONOUS_IO_NONALERT);
    DWORD error = GetLastError();
    if (h == INVALID_HANDLE_VALUE &&
        (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
      return true;
    if (h != INVALID_HANDLE_VALUE && on_close) {
      CloseHandle(h);
      return true;
    }
    if (h != INVALID_HANDLE_VALUE) {
      // Something else under the name now: not to be deleted.
      bool right = is_expected(h, kind, id, read_only);
      bool deleted = right && (!read_only || clear_read_only(h, attributes)) && delete_on_close(h);
      error = GetLastError();
      CloseHandle(h);
      if (!right) return false;
      if (deleted) return true;
    }
    if (!wait_to_retry(&budget, error,
                       read_only ? attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY : attributes))
      return false;
  }
}

bool delete_entry(HANDLE parent, const listed_entry *entry, expected_kind kind) {
  return delete_below(parent, entry->name, entry->name_length * sizeof(WCHAR), kind,
                      (unsigned long long)entry->file_id, entry->attributes);
}

visit_step visit(void *, HANDLE parent, const listed_entry *entry) {
  // A stop leaves the rest for a later sweep.
  if (options.stoppable && run_stopped()) return step_stop;
  switch (removal_for(entry->name, entry->name_length, entry->attributes)) {
    case removal_skip: return step_next;
    case removal_descend: return step_descend;
    case removal_delete_file:
      return delete_entry(parent, entry, any_file) ? step_next : step_failed;
    case removal_delete_link: return delete_entry(parent, entry, a_link) ? step_next : step_failed;
  }
  return step_failed;
}

// An entry left for good keeps its directory: the walk leaves only what it
// emptied.
bool leave(void *, HANDLE parent, HANDLE, const listed_entry *entry) {
  return delete_entry(parent, entry, the_directory);
}

}  // namespace

removal removal_for(const WCHAR *name, size_t units, unsigned long attributes) {
  if (name[0] == L'.' && (units == 1 || (units == 2 && name[1] == L'.'))) return removal_skip;
  // A junction or symbolic link: remove the link, never what it points at.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return removal_delete_link;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? removal_descend : removal_delete_file;
}

// Wine differs from Windows here: it follows a Unix symbolic link even when
// told not to, and deleting what it opened deletes the link's target. It
// lists a link to a directory as a reparse point (so the opened entry, a
// plain directory, is not what the listing named and stays) and one to a
// file as a plain file, which Windows never does. Only the Linux side can
// plant such links (Wine's own CreateSymbolicLink makes none), so the rules
// stay the Windows ones.
int remove_open_tree(HANDLE dir, const WCHAR *path, const removal_options *chosen) {
  options = *chosen;
  budget = make_retry_budget(options.retry_ms);
  size_t bytes;
  const WCHAR *name = nt_path(path, &bytes);
  dir_id id;
  if (!name || !plain_directory_id(dir, &id)) return -1;
  tree_visitor visitor = {visit, leave, 0, 0, /*share_delete=*/true, /*keep_going=*/true};
  if (!walk_open_tree(dir, &visitor)) return -1;
  return delete_below(0, name, bytes, the_directory, id.index, FILE_ATTRIBUTE_DIRECTORY) ? 0 : -1;
}

bool remove_open_directory_if_empty(HANDLE dir, const WCHAR *path) {
  budget = make_retry_budget(0);
  options.read_only_too = false;
  size_t bytes;
  const WCHAR *name = nt_path(path, &bytes);
  dir_id id;
  // Deleting a directory that is not empty fails: nothing in it is touched.
  return name && plain_directory_id(dir, &id) &&
         delete_below(0, name, bytes, the_directory, id.index, FILE_ATTRIBUTE_DIRECTORY);
}

int remove_tree_with(const char *directory, const removal_options *chosen) {
  // Static: a 64 KiB path is too large for the small stack. The main
  // thread's alone: the handlers leave the removal to it.
  static WCHAR path[wide_path_size];
  if (!prefixed_path(directory, path)) return -1;
  HANDLE dir = open_tree(path);
  if (dir == INVALID_HANDLE_VALUE) return -1;
  int result = remove_open_tree(dir, path, chosen);
  CloseHandle(dir);
  return result;
}
