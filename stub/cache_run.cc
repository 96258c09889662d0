// A start in cached mode: find the entry of this payload and check it
// against its stamp, or make it (extract aside, check, stamp, rename into
// place), then run PHP from it and, once PHP has ended, remove old entries.
#include <string.h>

#include "common/command_line.h"
#include "common/file_system.h"
#include "common/launch.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/run_control.h"
#include "common/system_paths.h"
#include "common/system_vars.h"
#include "stub/cache.h"
#include "stub/cache_names.h"
#include "stub/own_settings.h"
#include "stub/tree_walk.h"
#include "stub/unpack_and_run.h"

namespace {

// The names of one entry, all below the root.
struct entry_names {
  char key[cache_key_size];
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

// Whether VOK_CACHE is word, in any case: "off" turns the cache off for a
// run, "explain" has the run tell whether it used the cache.
bool cache_variable_is(const WCHAR *word) {
  WCHAR value[8];
  DWORD n = GetEnvironmentVariableW(L"VOK_CACHE", value, 8);
  return n > 0 && n < 8 && lstrcmpiW(value, word) == 0;
}

bool form_names(const cache_root *root, const pack_settings *settings, entry_names *names) {
  form_cache_key(settings->payload_sha256, names->key);
  // Room for every name the application root takes below it (as a fresh
  // run's directory leaves).
  char ascii_root[path_size], ascii_entry[path_size];
  ascii_path_form(root->path, ascii_root);
  return cache_entry_path(names->entry, root->path, names->key) &&
         cache_app_path(names->app, names->entry) &&
         cache_entry_path(ascii_entry, ascii_root, names->key) &&
         cache_app_path(names->run_app, ascii_entry) &&
         strlen(names->app) <= (size_t)path_size - 1 - (sizeof vars_file - 1) &&
         cache_stamp_path(names->stamp, names->entry) &&
         cache_lock_path(names->lock, root->path, names->key) &&
         cache_part_path(names->part, root->path, names->key, GetCurrentProcessId()) &&
         cache_app_path(names->part_app, names->part) &&
         cache_stamp_path(names->part_stamp, names->part);
}

// The entry's lock, shared with every other run of it and inherited by
// PHP and what it starts. Its time tells when the entry was last used.
HANDLE open_lock(const char *path, bool exclusive) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, 0, TRUE};
  for (int i = 0; i < lock_tries; i++) {
    HANDLE h = exclusive ? open_handle(path, GENERIC_READ, 0, 0, OPEN_EXISTING, 0)
                         : open_handle(path, GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                       &inherit, OPEN_ALWAYS, 0);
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
  // Static: 64 KiB paths have no room on the stub's stack; the main thread's
  // alone, as every buffer of the cached start.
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
  for (int i = 0; i < rename_tries; i++) {
    if (move_file(names->part, names->entry)) return true;
    DWORD error = GetLastError();
    // A scanner that has a freshly written file open holds up the rename.
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return false;
    if (file_attributes(names->entry) != INVALID_FILE_ATTRIBUTES) return false;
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
  // A copy that could not be written (a full volume) is no damage: the run
  // unpacks afresh. Only a payload that fails its check ends here.
  bool damaged =
      *outcome == stub_not_unpacked && !run_stopped() && !payload_intact(own_path, &options);
  return damaged ? fill_damaged : fill_failed;
}

// Takes the first byte of the entry's lock file (open as lock) for this
// run alone, waiting up to fill_wait_ms for another first run to let go.
// Only a run of this user's that opened the lock in the private root can
// hold it, unlike a named object, which any process of the session can.
bool take_fill_turn(HANDLE lock) {
  for (DWORD waited = 0; waited < fill_wait_ms; waited += lock_pause_ms) {
    OVERLAPPED at = {};
    if (LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return true;
    if (GetLastError() != ERROR_LOCK_VIOLATION || run_stopped()) return false;
    Sleep(lock_pause_ms);
  }
  return false;
}

void give_fill_turn(HANDLE lock) {
  OVERLAPPED at = {};
  UnlockFileEx(lock, 0, 1, 0, &at);
}

// Makes the entry when it is missing. One first run at a time does the work
// (a byte of the lock file taken); the others wait and then find it.
// Correctness does not depend on the turn: every run unpacks into its own
// copy, and a rename that finds the entry there lost to another run.
fill_result make_entry(const entry_names *names, HANDLE lock, const pack_settings *settings,
                       const WCHAR *own_path, stub_outcome *outcome) {
  bool turn = take_fill_turn(lock);
  fill_result result = fill_lost;
  if (check_entry(names, settings) != entry_ready)
    result = fill_entry(names, settings, own_path, outcome);
  // Given back before PHP starts, which inherits the lock's handle.
  if (turn) give_fill_turn(lock);
  return result;
}

// run_cached, with why the cache was or was not used in *verdict.
bool try_cached(int argc, WCHAR **argv, const system_paths *paths, stub_outcome *outcome,
                unsigned long *exit_status, char *shown_dir, cache_verdict *verdict) {
  const pack_settings *settings = own_settings();
  *verdict = !settings || !(settings->flags & setting_cache) ? cache_not_packed
             : cache_variable_is(L"off")                     ? cache_turned_off
             : !paths->complete                              ? cache_paths_incomplete
                                                             : cache_used;
  if (*verdict != cache_used) return false;
  // Static for their size; the main thread's alone.
  static cache_root root;
  if ((*verdict = open_cache_root(&root)) != cache_used) return false;
  static entry_names names;
  static WCHAR command[command_line_size];
  HANDLE lock = INVALID_HANDLE_VALUE;
  // A command line that cannot be given is refused by the fresh way, before
  // anything is unpacked.
  if (!form_names(&root, settings, &names) ||
      command_fits(names.run_app, argc, argv, command) == fits_none) {
    *verdict = cache_names_too_long;
  } else if ((lock = open_lock(names.lock, /*exclusive=*/false)) == INVALID_HANDLE_VALUE) {
    *verdict = cache_root_not_made;
  }
  if (*verdict != cache_used) {
    close_cache_root(&root);
    return false;
  }
  entry_state state = check_entry(&names, settings);
  bool usable = state == entry_ready || (state == entry_missing || discard_entry(&names, &lock));
  if (!usable) *verdict = cache_entry_held;
  fill_result filled = fill_published;
  *outcome = stub_success;
  if (usable && state != entry_ready) {
    filled = make_entry(&names, lock, settings, argv[0], outcome);
    // The winner's entry is checked like any other.
    usable = filled != fill_failed && filled != fill_damaged &&
             (filled == fill_published || check_entry(&names, settings) == entry_ready);
    *verdict = !usable                    ? cache_entry_not_written
               : filled != fill_published ? cache_used
               : state == entry_missing   ? cache_used_first
                                          : cache_used_again;
  }
  if (filled == fill_damaged) {
    // Said before PHP starts: this a.exe is damaged, and so is every copy.
    memcpy(shown_dir, names.part, path_size);
    *outcome = stub_not_unpacked;
    *verdict = cache_payload_damaged;
  } else if (!usable) {
    if (filled == fill_lost) remove_cache_tree(names.part);
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    close_cache_root(&root);
    return false;
  } else {
    memcpy(shown_dir, names.app, path_size);
    if (cache_variable_is(L"explain")) explain_cache(*verdict, names.app);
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

}  // namespace

bool run_cached(int argc, WCHAR **argv, const system_paths *paths, stub_outcome *outcome,
                unsigned long *exit_status, char *shown_dir) {
  cache_verdict verdict;
  bool handled = try_cached(argc, argv, paths, outcome, exit_status, shown_dir, &verdict);
  // A used cache was told before PHP started.
  bool used = verdict == cache_used || verdict == cache_used_first || verdict == cache_used_again;
  if (!used && cache_variable_is(L"explain")) explain_cache(verdict, shown_dir);
  return handled;
}
