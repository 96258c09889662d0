#ifndef VOK_STUB_TREE_WALK_H
#define VOK_STUB_TREE_WALK_H

#include <stddef.h>
#include <windows.h>

#include "common/removal_retry.h"

// What tells a directory from every other one, as Windows reports it for an
// open handle: the volume's serial number and the file's index on it.
struct dir_id {
  unsigned long volume;
  unsigned long long index;
};

// Opens the directory at path (\\?\ form) for a removal by handle: to list
// it and read its attributes, ID and security, never following a link.
// INVALID_HANDLE_VALUE on failure, GetLastError() telling why.
HANDLE open_tree(const WCHAR *path);

// True when the directory open as dir is a plain directory, not a link
// (FileAttributeTagInfo); *id is then its ID.
bool plain_directory_id(HANDLE dir, dir_id *id);

// Removes the directory open as dir (from open_tree on path) and everything
// below it, walking by handle: every subdirectory is opened below its
// parent's handle without following a link, and entered only when it is a
// plain directory and the very one the parent's listing named (its file ID);
// entries are deleted below that handle, a link as the link it is. An entry
// only in use for the moment is tried again, spending at most about retry_ms
// on the whole tree. With stoppable, a stop of the run ends the walk at the
// next directory. 0 when all is gone, else -1; every entry that can go is
// removed either way.
int remove_open_tree(HANDLE dir, const WCHAR *path, unsigned long retry_ms, bool stoppable);

// Removes the directory open as dir (from open_tree on path) only if it is
// empty. True when it is gone.
bool remove_open_directory_if_empty(HANDLE dir, const WCHAR *path);

// remove_open_tree on directory, an ANSI path, which must be a plain
// directory; never stopped by a stop of the run.
int remove_tree(const char *directory, unsigned long retry_ms = removal_retry_ms);

// What the walk does with one listed entry, from its name (units UTF-16
// units, not terminated) and attribute word.
enum removal {
  removal_skip,         // "." and ".."
  removal_delete_file,  // a file
  removal_descend,      // a plain directory: empty it, then remove it
  removal_delete_link,  // a reparse point (junction, symbolic link): removed itself, never entered
};
removal removal_for(const WCHAR *name, size_t units, unsigned long attributes);

#endif
