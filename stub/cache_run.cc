// A start in cached mode: find the entry of this payload and check it
// against its stamp, or make it (extract aside, check, stamp, rename into
// place), then run PHP from it and, once PHP has ended, remove old entries.
#include <string.h>

#include "common/command_line.h"
#include "common/decimal.h"
#include "common/file_system.h"
#include "common/launch.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/run_control.h"
#include "common/system_paths.h"
#include "common/system_vars.h"
#include "stub/cache.h"
#include "stub/own_settings.h"
#include "stub/tree_walk.h"
#include "stub/unpack_and_run.h"

namespace {

// The names of one entry, all below the root.
struct entry_names {
  char key[17];
  char entry[path_size];    // <key>
  char app[path_size];      // <key>\app, where PHP runs
  char run_app[path_size];  // the same as PHP is handed it (common/system_paths.h)
  char stamp[path_size];    // <key>\stamp
  char lock[path_size];     // <key>.lock
  char part[path_size];     // <key>.<pid>.part, this run's copy
  char part_app[path_size];
  char part_stamp[path_size];
};

// How long a start waits for a removal that holds the lock, and for a
// first run of the same key that is unpacking, before it goes its own way.
// A removal holds the lock only for moments, but on a loaded machine (many
// starts at once) those moments stretch: waiting costs nothing otherwise.
const int lock_tries = 200, lock_pause_ms = 50;
const DWORD fill_wait_ms = 20000;
// How long a rename may be retried while something has a file of the copy open.
const int rename_tries = 100, rename_pause_ms = 50;

bool turned_off() {
  WCHAR value[8];
  DWORD n = GetEnvironmentVariableW(L"VOK_CACHE", value, 8);
  return n == 3 && lstrcmpiW(value, L"off") == 0;
}

bool form_names(const cache_root *root, const pack_settings *settings, entry_names *names) {
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 8; i++) {
    names->key[2 * i] = hex[settings->payload_sha256[i] >> 4];
    names->key[2 * i + 1] = hex[settings->payload_sha256[i] & 15];
  }
  names->key[16] = '\0';
  char digits[decimal_size];
  const char *pid = format_decimal(GetCurrentProcessId(), digits);
  // Room for every name the application root takes below it (as a fresh
  // run's directory leaves).
  char ascii_root[path_size];
  ascii_path_form(root->path, ascii_root);
  return path_concat(names->entry, root->path, "\\", names->key) &&
         path_concat(names->app, names->entry, "\\app") &&
         path_concat(names->run_app, ascii_root, "\\", names->key, "\\app") &&
         strlen(names->app) <= (size_t)path_size - 1 - (sizeof vars_file - 1) &&
         path_concat(names->stamp, names->entry, "\\stamp") &&
         path_concat(names->lock, names->entry, ".lock") &&
         path_concat(names->part, names->entry, ".", pid, ".part") &&
         path_concat(names->part_app, names->part, "\\app") &&
         path_concat(names->part_stamp, names->part, "\\stamp");
}

// The entry's lock, shared with every other run of it and inherited by
// PHP and what it starts. Its time tells when the entry was last used.
HANDLE open_lock(const char *path, bool exclusive) {
  static WCHAR wide[wide_path_size];
  if (!prefixed_path(path, wide)) return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, 0, TRUE};
  for (int i = 0; i < lock_tries; i++) {
    HANDLE h = exclusive ? CreateFileW(wide, GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0)
                         : CreateFileW(wide, GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                       &inherit, OPEN_ALWAYS, 0, 0);
    if (h != INVALID_HANDLE_VALUE) {
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      if (!exclusive) SetFileTime(h, 0, 0, &now);
      return h;
    }
    // Only a removal (or for the exclusive open, another run) holds it.
    if (exclusive || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(lock_pause_ms);
  }
  return INVALID_HANDLE_VALUE;
}

enum entry_state { entry_ready, entry_missing, entry_changed };

// Compares the entry with its stamp: names, sizes, times and file IDs as
// the listings give them, never the contents.
entry_state check_entry(const entry_names *names, const pack_settings *settings) {
  static WCHAR wide[wide_path_size];
  if (!prefixed_path(names->entry, wide)) return entry_changed;
  // Held while it is looked at: the entry itself is no link, and stays put.
  HANDLE entry = open_plain_directory(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (entry == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? entry_missing
                                                                          : entry_changed;
  }
  cache_stamp stamp, now;
  bool same = read_stamp(names->stamp, &stamp) &&
              memcmp(stamp.payload_sha256, settings->payload_sha256, 32) == 0 &&
              prefixed_path(names->app, wide) && stamp_listing(wide, &now) &&
              now.entries == stamp.entries && now.listing_xxh64 == stamp.listing_xxh64;
  CloseHandle(entry);
  return same ? entry_ready : entry_changed;
}

// Removes a changed entry, which takes the lock exclusively: *lock is
// given up for that and taken again, shared. False when another run holds
// it (it runs from that entry) or the entry stays.
bool discard_entry(const entry_names *names, HANDLE *lock) {
  CloseHandle(*lock);
  *lock = INVALID_HANDLE_VALUE;
  HANDLE alone = open_lock(names->lock, /*exclusive=*/true);
  if (alone == INVALID_HANDLE_VALUE) return false;
  bool gone = remove_cache_tree(names->entry) == 0;
  CloseHandle(alone);
  *lock = open_lock(names->lock, /*exclusive=*/false);
  return gone && *lock != INVALID_HANDLE_VALUE;
}

enum fill_result { fill_published, fill_lost, fill_damaged, fill_failed };

bool rename_into_place(const entry_names *names) {
  static WCHAR from[wide_path_size], to[wide_path_size];
  if (!prefixed_path(names->part, from) || !prefixed_path(names->entry, to)) return false;
  for (int i = 0; i < rename_tries; i++) {
    if (MoveFileExW(from, to, 0)) return true;
    DWORD error = GetLastError();
    // A scanner that has a freshly written file open holds up the rename.
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return false;
    if (GetFileAttributesW(to) != INVALID_FILE_ATTRIBUTES) return false;
    Sleep(rename_pause_ms);
  }
  return false;
}

// The first run of this payload: unpacks into the run's own copy, checked
// as it streams, read-only, configured for the entry's place, stamped last,
// then renamed to the entry.
fill_result fill_entry(const entry_names *names, const pack_settings *settings,
                       const WCHAR *own_path, stub_outcome *outcome) {
  // A copy of this number is a dead run's: no living one has our id.
  if (file_attributes(names->part) != INVALID_FILE_ATTRIBUTES) remove_cache_tree(names->part);
  // Made inside the root, the copy inherits its private DACL.
  char vars[path_size];
  if (!create_directory(names->part, 0) || !create_directory(names->part_app, 0) ||
      !path_concat(vars, names->part_app, vars_file) || !write_system_vars_reader(vars)) {
    remove_cache_tree(names->part);
    return fill_failed;
  }
  extract_options options = {true, settings->payload_length, settings->payload_xxh64,
                             FILE_ATTRIBUTE_READONLY};
  *outcome = unpack_application(own_path, names->part_app, names->run_app, &options);
  cache_stamp stamp;
  memcpy(stamp.payload_sha256, settings->payload_sha256, sizeof stamp.payload_sha256);
  memcpy(stamp.application_id, settings->application_id, sizeof stamp.application_id);
  static WCHAR wide[wide_path_size];
  bool ready = *outcome == stub_success && !run_stopped() &&
               set_file_attributes(vars, FILE_ATTRIBUTE_READONLY) && seal_entry(names->part_app) &&
               prefixed_path(names->part_app, wide) && stamp_listing(wide, &stamp) &&
               write_stamp(names->part_stamp, &stamp);
  if (ready && rename_into_place(names)) return fill_published;
  bool lost = ready && file_attributes(names->entry) != INVALID_FILE_ATTRIBUTES;
  // What failed to unpack stays no longer than this run: it is not to run.
  if (!lost) remove_cache_tree(names->part);
  if (lost) return fill_lost;
  return *outcome == stub_not_unpacked ? fill_damaged : fill_failed;
}

// Makes the entry when it is missing. One first run at a time does the work
// (a mutex per key); the others wait and then find it. Correctness does not
// depend on the mutex: every run unpacks into its own copy, and a rename
// that finds the entry there lost to another run.
fill_result make_entry(const entry_names *names, const pack_settings *settings,
                       const WCHAR *own_path, stub_outcome *outcome) {
  WCHAR mutex_name[64] = L"Local\\vok-cache-";
  size_t n = wcslen(mutex_name);
  for (int i = 0; i < 16; i++) mutex_name[n + i] = (WCHAR)names->key[i];
  mutex_name[n + 16] = L'\0';
  HANDLE mutex = CreateMutexW(0, FALSE, mutex_name);
  bool owned = false;
  if (mutex) {
    DWORD waited = WaitForSingleObject(mutex, fill_wait_ms);
    owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  fill_result result = fill_lost;
  if (check_entry(names, settings) != entry_ready)
    result = fill_entry(names, settings, own_path, outcome);
  if (owned) ReleaseMutex(mutex);
  if (mutex) CloseHandle(mutex);
  return result;
}

}  // namespace

bool run_cached(int argc, WCHAR **argv, const system_paths *paths, stub_outcome *outcome,
                unsigned long *exit_status, char *shown_dir) {
  const pack_settings *settings = own_settings();
  if (!settings || !(settings->flags & setting_cache) || turned_off() || !paths->complete)
    return false;
  static cache_root root;
  if (!open_cache_root(&root)) return false;
  static entry_names names;
  static WCHAR command[command_line_size];
  HANDLE lock = INVALID_HANDLE_VALUE;
  // A command line that cannot be given is refused by the fresh way, before
  // anything is unpacked.
  if (!form_names(&root, settings, &names) || !command_fits(names.run_app, argc, argv, command) ||
      (lock = open_lock(names.lock, /*exclusive=*/false)) == INVALID_HANDLE_VALUE) {
    close_cache_root(&root);
    return false;
  }
  entry_state state = check_entry(&names, settings);
  bool usable = state == entry_ready || (state == entry_missing || discard_entry(&names, &lock));
  fill_result filled = fill_published;
  *outcome = stub_success;
  if (usable && state != entry_ready) {
    filled = make_entry(&names, settings, argv[0], outcome);
    // The winner's entry is checked like any other.
    usable = filled != fill_failed && filled != fill_damaged &&
             (filled == fill_published || check_entry(&names, settings) == entry_ready);
  }
  if (filled == fill_damaged) {
    // Said before PHP starts: this a.exe is damaged, and so is every copy.
    memcpy(shown_dir, names.part, path_size);
    *outcome = stub_not_unpacked;
  } else if (!usable) {
    if (filled == fill_lost) remove_cache_tree(names.part);
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    close_cache_root(&root);
    return false;
  } else {
    memcpy(shown_dir, names.app, path_size);
    if (!set_system_vars_environment(paths->windows_dir, paths->system_dir, paths->temp_dir,
                                     paths->current_dir, paths->own_path))
      *outcome = stub_interpreter_not_started;
    else
      *outcome = start_interpreter(names.run_app, argc, argv, command, exit_status);
  }
  // A copy that lost the rename to another run's is this run's to remove.
  if (filled == fill_lost && file_attributes(names.part) != INVALID_FILE_ATTRIBUTES)
    remove_cache_tree(names.part);
  if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
  // Never on the way to PHP: only once it has ended, and not after a stop.
  if (!run_stopped()) remove_old_entries(&root, names.key, settings->application_id);
  close_cache_root(&root);
  return true;
}
