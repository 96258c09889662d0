// Removal of cache trees: entries that are no longer wanted, copies a run
// lost or left. Every entry is opened as itself and deleted through that
// handle, so a name swapped for a link after it was listed leads nowhere.
#include <string.h>

#include "common/file_system.h"
#include "common/path.h"
#include "common/removal_retry.h"
#include "stub/cache.h"
#include "stub/cache_names.h"
#include "stub/tree_walk.h"

namespace {

// -- old entries

// Bounded, so that the end of a run stays quick whatever the root holds:
// what is left waits for the next run.
const int removal_limit = 4;   // trees removed per run
const int listing_limit = 64;  // entries looked at, a stamp read each, per run
const long long unused_limit = 30LL * 24 * 3600 * 10000000;  // 30 days in FILETIME units

long long now_as_filetime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ((long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
}

// Removes the copies runs of key left, and with whole_entry the entry and
// its lock too, while holding the lock exclusively: no run of it lives.
void remove_key(const cache_root *root, const char *key, bool whole_entry) {
  char lock_name[path_size], entry[path_size], pattern[path_size];
  if (!cache_lock_path(lock_name, root->path, key) || !cache_entry_path(entry, root->path, key) ||
      !cache_parts_pattern(pattern, root->path, key))
    return;
  HANDLE lock = open_handle(lock_name, GENERIC_READ | DELETE, 0, 0, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT);
  if (lock == INVALID_HANDLE_VALUE) return;  // in use, or gone
  bool all_gone = true;
  if (whole_entry && file_attributes(entry) != INVALID_FILE_ATTRIBUTES)
    all_gone = remove_cache_tree(entry) == 0;
  WIN32_FIND_DATAW found;
  HANDLE listing = first_listed(pattern, &found);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      char name[path_size], copy[path_size], listed_key[cache_key_size];
      if (parse_cache_name(found.cFileName, listed_key) != cache_name_part ||
          strcmp(listed_key, key) != 0 || !exact_ansi(found.cFileName, name, sizeof name) ||
          !path_concat(copy, root->path, "\\", name) || remove_cache_tree(copy) != 0)
        all_gone = false;
    } while (next_listed(listing, &found));
    FindClose(listing);
  }
  if (whole_entry && all_gone) delete_on_close(lock);
  CloseHandle(lock);
}

// Whether the entry of key belongs to the application (its stamp says so).
bool same_application(const cache_root *root, const char *key, const unsigned char id[16]) {
  char entry[path_size], stamp_name[path_size];
  cache_stamp stamp;
  return cache_entry_path(entry, root->path, key) && cache_stamp_path(stamp_name, entry) &&
         read_stamp(stamp_name, &stamp) && memcmp(stamp.application_id, id, 16) == 0;
}

}  // namespace

int remove_cache_tree(const char *path) {
  // No waiting: what is in use now waits for a later run.
  removal_options options = {/*retry_ms=*/0, /*stoppable=*/false, /*read_only_too=*/true};
  return remove_tree_with(path, &options);
}

void choose_removals(cache_use *entries, int n, long long now, bool has_identity) {
  int newest_kin = -1;
  for (int i = 0; i < n; i++) {
    cache_use *e = &entries[i];
    e->remove = !e->own && now - e->used > unused_limit;
    bool kin = has_identity && e->same_application && !e->own && !e->remove;
    if (kin && (newest_kin < 0 || e->used > entries[newest_kin].used)) newest_kin = i;
  }
  // This run's own entry and the most recently used other one of the same
  // application stay: an older a.exe started after a newer one never
  // takes the newer's entry for good.
  for (int i = 0; i < n; i++) {
    cache_use *e = &entries[i];
    if (has_identity && e->same_application && !e->own && i != newest_kin) e->remove = true;
  }
}

void remove_old_entries(const cache_root *root, const char *own_key,
                        const unsigned char application_id[16]) {
  char pattern[path_size];
  if (!cache_locks_pattern(pattern, root->path)) return;
  WIN32_FIND_DATAW found;
  HANDLE listing = first_listed(pattern, &found);
  if (listing == INVALID_HANDLE_VALUE) return;
  static const unsigned char no_identity[16] = {0};
  bool has_identity = memcmp(application_id, no_identity, 16) != 0;
  // The listing's keys, static for their size; the clean-up runs on the main
  // thread alone, after PHP.
  static char keys[listing_limit][cache_key_size];
  static cache_use uses[listing_limit];
  int n = 0;
  do {
    char *key = keys[n];
    if (parse_cache_name(found.cFileName, key) != cache_name_lock) continue;
    cache_use *use = &uses[n];
    // Every run sets its lock's time: it tells when the entry was last used.
    use->used = ((long long)found.ftLastWriteTime.dwHighDateTime << 32) |
                found.ftLastWriteTime.dwLowDateTime;
    use->own = strcmp(key, own_key) == 0;
    // A stamp is read only where an identity can match.
    use->same_application =
        has_identity && !use->own && same_application(root, key, application_id);
    n++;
  } while (n < listing_limit && next_listed(listing, &found));
  FindClose(listing);
  choose_removals(uses, n, now_as_filetime(), has_identity);
  int removed = 0;
  for (int i = 0; i < n; i++) {
    if (uses[i].own) remove_key(root, keys[i], /*whole_entry=*/false);
    if (uses[i].remove && removed < removal_limit) {
      remove_key(root, keys[i], /*whole_entry=*/true);
      removed++;
    }
  }
}
