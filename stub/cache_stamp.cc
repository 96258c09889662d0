// The stamp of an entry: what its listing showed when it was made. A later
// start lists it again and compares; a scanner's quarantine, a cleaner or a
// hand edit changes a name, a size, a time or a file ID. Contents are never
// read: that is what makes a cached start cheap.
#include <string.h>

#include "common/file_system.h"
#include "stub/cache.h"
#include "stub/tree_walk.h"
#include "stub/xxh64.h"

namespace {

const unsigned stamp_magic = 0x54534B56u;  // "VKST" as stored
const unsigned stamp_version = 1;

// What of an entry's attributes the stamp holds: the rest (archive,
// indexing) changes under backup tools without changing the entry.
const DWORD stamped_attributes =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;

struct stamp_walk {
  xxh64_state state;
  unsigned long long entries;
};

// Only the listing: no entry is opened but the folders walked.
visit_step feed(void *context, HANDLE, const listed_entry *entry) {
  stamp_walk *walk = (stamp_walk *)context;
  bool directory = (entry->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A link in an entry is no part of what was unpacked.
  if (entry->attributes & FILE_ATTRIBUTE_REPARSE_POINT) return step_stop;
  // A directory's own time moves with what happens inside: its entries
  // tell that.
  long long fields[5] = {(long long)(entry->attributes & stamped_attributes),
                         directory ? 0 : entry->size, directory ? 0 : entry->write_time,
                         entry->file_id, (long long)entry->name_length};
  xxh64_update(&walk->state, fields, sizeof fields);
  xxh64_update(&walk->state, entry->name, entry->name_length * sizeof(WCHAR));
  walk->entries++;
  return directory ? step_descend : step_next;
}

HANDLE open_stamp(const char *path, DWORD access, DWORD disposition) {
  return open_handle(path, access, FILE_SHARE_READ, 0, disposition,
                     FILE_ATTRIBUTE_READONLY | FILE_FLAG_OPEN_REPARSE_POINT);
}

}  // namespace

bool stamp_listing(const WCHAR *dir, cache_stamp *stamp) {
  static stamp_walk walk;
  xxh64_reset(&walk.state);
  walk.entries = 0;
  // Every folder held without delete sharing while it is listed: no name on
  // the way can be swapped meanwhile.
  HANDLE top = open_plain_directory(dir, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (top == INVALID_HANDLE_VALUE) return false;
  tree_visitor visitor = {feed, 0, &walk, 0, /*share_delete=*/false, /*keep_going=*/false};
  bool ok = walk_open_tree(top, &visitor);
  CloseHandle(top);
  if (!ok) return false;
  stamp->entries = walk.entries;
  stamp->listing_xxh64 = xxh64_digest(&walk.state);
  return true;
}

bool write_stamp(const char *path, const cache_stamp *stamp) {
  cache_stamp out = *stamp;
  out.magic = stamp_magic;
  out.version = stamp_version;
  HANDLE h = open_stamp(path, GENERIC_WRITE, CREATE_NEW);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(h, &out, sizeof out, &written, 0) && written == sizeof out;
  return CloseHandle(h) && ok;
}

bool read_stamp(const char *path, cache_stamp *stamp) {
  HANDLE h = open_stamp(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  char extra;
  bool ok = ReadFile(h, stamp, sizeof *stamp, &got, 0) && got == sizeof *stamp &&
            ReadFile(h, &extra, 1, &got, 0) && got == 0;
  CloseHandle(h);
  return ok && stamp->magic == stamp_magic && stamp->version == stamp_version;
}
