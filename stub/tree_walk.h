#ifndef VOK_STUB_TREE_WALK_H
#define VOK_STUB_TREE_WALK_H

// The one walk of a directory tree by handle (stub/tree_walk.cc), and the
// removal built on it (stub/remove_tree.cc). A name is only ever looked up
// below the handle of a directory that the walk opened itself and checked
// to be the directory its parent's listing named, never following a link:
// a folder swapped for a link, or renamed away, between the listing and the
// next step can never lead the walk outside.

#include <stddef.h>
#include <windows.h>

#include "common/removal_retry.h"

// What tells a directory from every other one, as Windows reports it for an
// open handle: the volume's serial number and the file's index on it.
struct dir_id {
  unsigned long volume;
  unsigned long long index;
};

// One entry as its directory's listing (FileIdFullDirectoryInformation)
// gives it.
struct listed_entry {
  DWORD attributes;
  long long size;
  long long write_time;
  long long file_id;   // 0 where the file system lists none
  const WCHAR *name;   // not terminated
  size_t name_length;  // UTF-16 units
};

// What the walk does after a visitor has seen an entry.
enum visit_step {
  step_next,     // on to the next entry
  step_descend,  // a plain directory: walk what it holds, then leave it
  step_failed,   // this entry failed: its directory is not complete
  step_stop,     // end the whole walk now
};

struct tree_visitor {
  // Every entry below the walked directory but "." and "..", a directory
  // before what it holds; parent is the directory that listed it.
  visit_step (*visit)(void *context, HANDLE parent, const listed_entry *entry);
  // When set: a directory after everything in it went without a failure,
  // with its handle still open; false when that fails.
  bool (*leave)(void *context, HANDLE parent, HANDLE dir, const listed_entry *entry);
  void *context;
  // What every directory is opened with beyond listing it (WRITE_DAC to
  // seal it, say).
  ACCESS_MASK directory_access;
  // Whether others may delete or rename a directory while it is walked: a
  // removal shares it (a process whose current directory is there must not
  // keep the files beside it); a stamp holds it still.
  bool share_delete;
  // A directory that cannot be walked (gone, no longer the one listed,
  // unreadable, too deep) ends the walk, unless keep_going: then what else
  // there is is walked, and the result is false at the end all the same.
  bool keep_going;
};

// How deep the walk goes: more levels than a path of path_size bytes can
// name (common/path.h), so every tree an unpack makes, yet bounded so that
// the recursion fits the stack.
const int walk_depth_limit = 1024;

// Walks what the directory open as dir (a handle with FILE_LIST_DIRECTORY,
// opened for synchronous use) holds. True when every entry was visited and
// every step went without a failure. Each directory's listing is read whole
// into a block of the heap of its size before its entries are visited, with
// as few calls as a large buffer takes.
bool walk_open_tree(HANDLE dir, const tree_visitor *visitor);

// Opens name (bytes long, not terminated) below parent, or the NT path
// name when parent is 0, never following a link: the native open that
// every Windows has, with FILE_OPEN_REPARSE_POINT. INVALID_HANDLE_VALUE on
// failure, with GetLastError() set.
HANDLE open_below(HANDLE parent, const WCHAR *name, size_t bytes, ACCESS_MASK access, ULONG share,
                  ULONG options);
HANDLE open_entry_below(HANDLE parent, const listed_entry *entry, ACCESS_MASK access,
                        ULONG options);

// The checks on an opened entry: its attributes (with the reparse point
// flag) and its index on the volume, each one call.
bool entry_attributes(HANDLE h, DWORD *attributes);
bool entry_index(HANDLE h, unsigned long long *index);

// The plain-directory check: h is the directory the listing named, a
// directory that is no reparse point, with the listed index (a file system
// that lists no IDs, 0, leaves only the check that it is no link).
bool is_listed_directory(HANDLE h, unsigned long long listed);

// A \\?\ (or \\.\) path as the NT path it stands for: \??\ and the rest.
// The result, in a buffer of its own, is as long as the path; 0 for any
// other form.
const WCHAR *nt_path(const WCHAR *path, size_t *bytes);

// Opens the directory at path (\\?\ form) as itself, never following a
// link, for listing and access, shared as share says; INVALID_HANDLE_VALUE
// (GetLastError() telling why) unless it passes the plain-directory check
// against its parent's listing of it. That listing matters where Wine
// differs from Windows: a handle opened on a Unix symbolic link is its
// target's, while the parent's listing shows the link as a reparse point.
HANDLE open_plain_directory(const WCHAR *path, ACCESS_MASK access, ULONG share);

// Opens the directory at path (\\?\ form) for a removal by handle: to list
// it and read its attributes, ID and security, sharing everything; that is
// open_plain_directory. INVALID_HANDLE_VALUE on failure, GetLastError()
// telling why (ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND: not there).
HANDLE open_tree(const WCHAR *path);

// True when the directory open as dir is a plain directory, not a link
// (FileAttributeTagInfo); *id is then its ID.
bool plain_directory_id(HANDLE dir, dir_id *id);

// ---- removal (stub/remove_tree.cc)

struct removal_options {
  // About what the whole removal may spend waiting for entries only in use
  // for the moment.
  unsigned long retry_ms;
  // Whether a stop of the run ends the walk at the next directory.
  bool stoppable;
  // Whether read-only files go too (the cache's read-only entries); else
  // such a file stays, and with it its directories.
  bool read_only_too;
};

// Removes the directory open as dir (from open_tree on path) and everything
// below it, walking by handle: every subdirectory is entered only when it
// passes the plain-directory check; entries are deleted below their
// directory's handle, a link as the link it is. 0 when all is gone, else
// -1; every entry that can go is removed either way.
int remove_open_tree(HANDLE dir, const WCHAR *path, const removal_options *options);
inline int remove_open_tree(HANDLE dir, const WCHAR *path, unsigned long retry_ms, bool stoppable) {
  removal_options options = {retry_ms, stoppable, false};
  return remove_open_tree(dir, path, &options);
}

// Removes the directory open as dir (from open_tree on path) only if it is
// empty. True when it is gone.
bool remove_open_directory_if_empty(HANDLE dir, const WCHAR *path);

// remove_open_tree on directory, an ANSI path, which must be a plain
// directory; never stopped by a stop of the run unless options say so.
int remove_tree_with(const char *directory, const removal_options *options);
inline int remove_tree(const char *directory, unsigned long retry_ms = removal_retry_ms) {
  removal_options options = {retry_ms, false, false};
  return remove_tree_with(directory, &options);
}

// What the removal does with one listed entry, from its name (units UTF-16
// units, not terminated) and attribute word.
enum removal {
  removal_skip,         // "." and ".."
  removal_delete_file,  // a file
  removal_descend,      // a plain directory: empty it, then remove it
  removal_delete_link,  // a reparse point (junction, symbolic link): removed itself, never entered
};
removal removal_for(const WCHAR *name, size_t units, unsigned long attributes);

#endif
