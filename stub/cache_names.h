#ifndef VOK_STUB_CACHE_NAMES_H
#define VOK_STUB_CACHE_NAMES_H

// The names of the cache's tree (stub/cache.h shows the layout): formed
// here for a run, and read back here from the root's listing, so that a
// removal takes only what a run of the cache can have made.

#include <windows.h>

// <key>: 16 lower-case hex digits of the payload's SHA-256, and its end.
const int cache_key_length = 16;
const int cache_key_size = cache_key_length + 1;

void form_cache_key(const unsigned char sha256[32], char key[cache_key_size]);

// Each into a buffer of path_size bytes; false when it does not fit.
bool cache_entry_path(char *out, const char *root, const char *key);  // <root>\<key>
bool cache_lock_path(char *out, const char *root, const char *key);   // <root>\<key>.lock
// <root>\<key>.<pid>.part: a run's copy, made aside and renamed to the entry.
bool cache_part_path(char *out, const char *root, const char *key, unsigned long pid);
bool cache_app_path(char *out, const char *entry);    // <entry>\app
bool cache_stamp_path(char *out, const char *entry);  // <entry>\stamp
// The listings' patterns: every lock, and the copies of one key. A pattern
// also matches short names: what is listed is parsed before it is used.
bool cache_locks_pattern(char *out, const char *root);
bool cache_parts_pattern(char *out, const char *root, const char *key);

enum cache_name_kind {
  cache_name_other,  // nothing of the cache's
  cache_name_entry,  // <key>
  cache_name_lock,   // <key>.lock
  cache_name_part,   // <key>.<digits>.part
};

// What a name listed in the root is, with its key (when it is the cache's).
cache_name_kind parse_cache_name(const WCHAR *name, char key[cache_key_size]);

#endif
