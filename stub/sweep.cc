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

// How many directories one start removes, and how many listed names it
// looks at: the sweep must never make a start slow, and what it leaves
// waits for the next one.
const int sweep_limit = 32;
const int listing_limit = 8 * sweep_limit;

// What the lock open as lock holds, when it is a lock of ours: a plain file
// that no one but the user could have written.
lock_record read_lock(HANDLE lock, dir_id *id) {
  BY_HANDLE_FILE_INFORMATION info;
  char bytes[lock_record_size + 1];
  DWORD size = 0;
  if (!GetFileInformationByHandle(lock, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      !trusted_object(lock) || !ReadFile(lock, bytes, sizeof bytes, &size, 0))
    return lock_record_foreign;
  return parse_lock_record(bytes, size, id);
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
  if (!plain_directory_id(dir, &found) || !trusted_object(dir)) {
    gone = false;
  } else if (record == lock_record_id) {
    // Another ID: a directory made after this lock was left (by an earlier
    // release, which makes none). No waiting: what is in use now is left,
    // with its lock, for later.
    gone = found.volume == id->volume && found.index == id->index &&
           remove_open_tree(dir, path, /*retry_ms=*/0, /*stoppable=*/true) == 0;
  } else {
    // A run killed before it wrote the ID had put nothing into its
    // directory yet; one that holds anything is someone else's.
    gone = remove_open_directory_if_empty(dir, path);
  }
  CloseHandle(dir);
  return gone;
}

// Removes the directory of a run that has ended. Holding the lock
// exclusively shuts out its run, everything that inherited it, and other
// sweeps. True when it held the lock. A lock beside its directory is left to
// the directory's entry (kind sweep_directory).
bool sweep_one(const char *dir, sweep_entry kind) {
  char lock_name[path_size];
  static WCHAR lock_path[wide_path_size], dir_path[wide_path_size];
  if (!path_concat(lock_name, dir, run_lock_suffix) || !prefixed_path(lock_name, lock_path) ||
      !prefixed_path(dir, dir_path))
    return false;
  if (kind == sweep_lock && GetFileAttributesW(dir_path) != INVALID_FILE_ATTRIBUTES) return false;
  HANDLE lock = CreateFileW(lock_path, GENERIC_READ | DELETE, /*share=*/0, 0, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, 0);
  if (lock == INVALID_HANDLE_VALUE) return false;  // none (a user's folder), or held
  dir_id id = {0, 0};
  lock_record record = read_lock(lock, &id);
  // The directory is closed by now: its name is free before the lock's is.
  if (record != lock_record_foreign && sweep_dir_of_lock(dir_path, record, &id)) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(lock, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(lock);
  return true;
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
  return !directory && wcscmp(p, L".lock") == 0 ? sweep_lock : sweep_skip;
}

void sweep_stale_dirs(const char *place) {
  char pattern[path_size];
  static WCHAR wide[wide_path_size];
  if (!*place || !path_concat(pattern, place, extraction_prefix, "*") ||
      !prefixed_path(pattern, wide))
    return;
  WIN32_FIND_DATAW entry;
  // Only the names that start as ours are listed, not all of TMP.
  HANDLE listing = FindFirstFileW(wide, &entry);
  if (listing == INVALID_HANDLE_VALUE) return;
  int swept = 0, listed = 0;
  do {
    if (run_stopped()) break;
    unsigned n = 0;
    sweep_entry kind = sweep_entry_for(entry.cFileName, entry.dwFileAttributes, &n);
    if (kind == sweep_skip) continue;
    if (++listed > listing_limit) break;
    char digits[decimal_size], dir[path_size];
    if (!path_concat(dir, place, extraction_prefix, format_decimal(n, digits))) continue;
    if (sweep_one(dir, kind) && ++swept == sweep_limit) break;
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
}
