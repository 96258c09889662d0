// Removal of what earlier runs left when they were killed, lost power or
// failed: directories whose lock (stub/run_lock.cc) exists but is held by
// nobody and names them, and locks left without their directory.
#include <string.h>

#include "common/decimal.h"
#include "common/file_system.h"
#include "common/path.h"
#include "common/run_control.h"
#include "stub/extraction_dir.h"
#include "stub/tree_walk.h"
#include "stub/trust.h"

namespace {

// What one start may spend: directories removed (what a removal costs), and
// time on what is not removed. No number of entries that cannot go keeps a
// later one from being reached, unless they take half a second to look at;
// nothing is remembered between starts. The first 256 entries that stay are
// looked at however slow the machine is, so that a loaded one still gets
// past a few.
const int sweep_limit = 32;
const DWORD sweep_time_ms = 500;
const int sweep_looks_always = 256;

const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether the entry at path (\\?\ form) is a plain file, or with directory a
// plain directory, that may be ours, asked through an open for its
// attributes and security alone: such an open shares everything and breaks
// no oplock, so that a look-alike that another user holds with one never
// stalls the start. Only what passes is opened to be removed.
bool may_be_ours(const WCHAR *path, bool directory) {
  HANDLE h = open_handle(path, FILE_READ_ATTRIBUTES | READ_CONTROL, share_all, 0, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO tag;
  bool ours = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
              !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
              ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory &&
              sweep_trusts_object(h, trust_may_be_ours);
  CloseHandle(h);
  return ours;
}

// What the lock open as lock holds, when it is a lock of ours: a plain file
// that no one but the user could have written.
lock_record read_lock(HANDLE lock, dir_id *id) {
  BY_HANDLE_FILE_INFORMATION info;
  char bytes[lock_record_size + 1];
  DWORD size = 0;
  if (!GetFileInformationByHandle(lock, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      !sweep_trusts_object(lock, trust_with_record) ||
      !ReadFile(lock, bytes, sizeof bytes, &size, 0))
    return lock_record_foreign;
  return parse_lock_record(bytes, size, id);
}

// Deletes the lock open as lock; a read-only one loses that attribute first
// (the disposition refuses a read-only file).
void delete_lock(HANDLE lock) {
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(lock, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    basic.FileAttributes &= ~(DWORD)FILE_ATTRIBUTE_READONLY;
    if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(lock, FileBasicInfo, &basic, sizeof basic);
  }
  delete_on_close(lock);
}

// Removes the directory at path (\\?\ form) when it is the one a lock with
// record was made for. True when it is gone, or was not there.
bool sweep_dir_of_lock(const WCHAR *path, lock_record record, const dir_id *id) {
  HANDLE dir = open_tree(path);
  if (dir == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
  dir_id found;
  bool gone = false;
  // Something else has the name now, or someone else could have put things
  // into it: not ours.
  if (!plain_directory_id(dir, &found) || !sweep_trusts_object(dir, trust_with_record)) {
    gone = false;
  } else if (record == lock_record_id) {
    // Another ID: a directory made after this lock was left (by an earlier
    // release, which makes none). No waiting: what is in use now is left,
    // with its lock, for later.
    gone = found.volume == id->volume && found.index == id->index &&
           remove_open_tree(dir, path, /*retry_ms=*/0, /*stoppable=*/true) == 0;
  } else if (record == lock_record_none && sweep_trusts_object(dir, trust_without_record)) {
    // The previous release's lock held no ID: its directory is known by the
    // private DACL it was made with.
    gone = remove_open_tree(dir, path, /*retry_ms=*/0, /*stoppable=*/true) == 0;
  } else {
    // A run killed before it wrote the ID had put nothing into its
    // directory yet; one that holds anything is someone else's.
    gone = remove_open_directory_if_empty(dir, path);
  }
  CloseHandle(dir);
  return gone;
}

// What sweep_one did.
enum sweep_result { swept_nothing, swept_lock, swept_directory };

// Removes the directory of a run that has ended. Holding the lock
// exclusively shuts out its run, everything that inherited it, and other
// sweeps; it is opened so only when its look showed it may be ours (and its
// directory too). A lock beside its directory is left to the directory's
// entry (kind sweep_directory).
sweep_result sweep_one(const char *dir, sweep_entry kind) {
  char lock_name[path_size];
  // Static: 64 KiB paths are too large for the small stack, and there is no
  // heap here. The main thread's alone.
  static WCHAR lock_path[wide_path_size], dir_path[wide_path_size];
  if (!path_concat(lock_name, dir, run_lock_suffix) || !prefixed_path(lock_name, lock_path) ||
      !prefixed_path(dir, dir_path))
    return swept_nothing;
  if (kind == sweep_lock && file_attributes(dir_path) != INVALID_FILE_ATTRIBUTES)
    return swept_nothing;
  if (!may_be_ours(lock_path, /*directory=*/false) ||
      (kind == sweep_directory && !may_be_ours(dir_path, /*directory=*/true)))
    return swept_nothing;
  HANDLE lock = open_handle(lock_path, GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES, /*share=*/0,
                            0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (lock == INVALID_HANDLE_VALUE) return swept_nothing;  // held by a run, or by another sweep
  dir_id id = {0, 0};
  lock_record record = read_lock(lock, &id);
  sweep_result result = swept_nothing;
  // The directory is closed by now: its name is free before the lock's is.
  if (record != lock_record_foreign && sweep_dir_of_lock(dir_path, record, &id)) {
    delete_lock(lock);
    result = kind == sweep_directory ? swept_directory : swept_lock;
  }
  CloseHandle(lock);
  return result;
}

}  // namespace

sweep_entry sweep_entry_for(const WCHAR *name, unsigned long attributes, unsigned *number) {
  const WCHAR *p = name;
  for (const char *q = extraction_prefix; *q; q++, p++)
    if (*p != (WCHAR)*q) return sweep_skip;
  // The number as a run writes it: digits without a leading zero.
  if (*p < L'0' || *p > L'9' || (*p == L'0' && p[1] >= L'0' && p[1] <= L'9')) return sweep_skip;
  unsigned n = 0;
  for (; *p >= L'0' && *p <= L'9'; p++) {
    n = n * 10 + (unsigned)(*p - L'0');
    if (n > highest_temp_number) return sweep_skip;
  }
  *number = n;
  bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (*p == L'\0')
    return directory && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? sweep_directory : sweep_skip;
  return !directory && wcscmp(p, run_lock_suffix_wide) == 0 ? sweep_lock : sweep_skip;
}

void sweep_stale_dirs(const char *place) {
  char pattern[path_size];
  if (!*place || !path_concat(pattern, place, extraction_prefix, "*")) return;
  WIN32_FIND_DATAW entry;
  // Only the names that start as ours are listed, not all of TMP.
  HANDLE listing = first_listed(pattern, &entry);
  if (listing == INVALID_HANDLE_VALUE) return;
  int swept = 0, kept = 0;
  LARGE_INTEGER frequency, before, after;
  QueryPerformanceFrequency(&frequency);
  // Only what the entries that stay cost counts against the time.
  long long spent = 0, limit = frequency.QuadPart / 1000 * sweep_time_ms;
  do {
    if (run_stopped() || (kept >= sweep_looks_always && spent > limit)) break;
    unsigned n = 0;
    sweep_entry kind = sweep_entry_for(entry.cFileName, entry.dwFileAttributes, &n);
    if (kind == sweep_skip) continue;
    char digits[decimal_size], dir[path_size];
    if (!path_concat(dir, place, extraction_prefix, format_decimal(n, digits))) continue;
    QueryPerformanceCounter(&before);
    sweep_result result = sweep_one(dir, kind);
    QueryPerformanceCounter(&after);
    if (result != swept_directory) {
      kept++;
      spent += after.QuadPart - before.QuadPart;
    } else if (++swept == sweep_limit) {
      break;
    }
  } while (next_listed(listing, &entry));
  FindClose(listing);
}
