#ifndef VOK_STUB_CACHE_H
#define VOK_STUB_CACHE_H

// The cached mode (pkvok --cache): the unpacked application is kept in a
// tree of the user's own, %LOCALAPPDATA%\vok, and reused by later starts.
//
//   vok\                    the root: private to the user, checked on every use
//     <key>\app\...         an entry: the application, read-only, php.ini
//                           rewritten for this place
//     <key>\stamp           what the entry must look like (written last)
//     <key>.lock            held shared by every run of the entry, exclusively
//                           by whoever removes it
//     <key>.<pid>.part\     a first run's copy, renamed to <key> when complete
//
// <key> is 16 hex digits of the payload's SHA-256. Nothing of a single run
// is ever written into the tree: the per-run values reach PHP through its
// environment.

#include <windows.h>

#include "common/path.h"
#include "common/settings.h"
#include "common/system_paths.h"
#include "stub/outcome.h"

// Whether a run used the cache, and if not why (told under VOK_CACHE=explain).
enum cache_verdict {
  cache_used,
  cache_used_first,         // the first start of this payload: unpacked into the entry
  cache_used_again,         // the entry had changed: unpacked again
  cache_not_packed,         // not packed with --cache
  cache_turned_off,         // VOK_CACHE=off
  cache_elevated,           // an administrator's token
  cache_no_local_folder,    // LOCALAPPDATA unset, relative, a share
  cache_no_ansi_form,       // LOCALAPPDATA without an ANSI or an ASCII short form
  cache_root_not_made,      // the root could be neither made nor opened
  cache_root_not_plain,     // the root is a link or no folder
  cache_root_not_private,   // the root is open to others or another's
  cache_paths_incomplete,   // a system folder without an ANSI form
  cache_names_too_long,     // the entry's names, or the command line, do not fit
  cache_entry_held,         // the entry had changed and a run of it holds it
  cache_entry_not_written,  // the entry could not be written (a full volume)
  cache_payload_damaged,    // this a.exe fails its check: nothing runs
};

// Writes the one line that tells verdict (entry: the entry's app folder, for
// the verdicts of a used cache) to standard error (stub/cache_explain.cc).
void explain_cache(cache_verdict verdict, const char *entry);

// Runs the application from the cache when this a.exe was packed for it and
// the cache may be used now. False when it is not to be used (not packed
// so, VOK_CACHE=off, an elevated token, a root that is not the user's
// alone, an entry that can be neither used nor made): nothing of the
// cache's is held then, and the caller unpacks afresh as always. True when
// the run was handled: *outcome as for a fresh run, the application's exit
// status in *exit_status, and shown_dir (path_size) the directory a message
// names.
bool run_cached(int argc, WCHAR **argv, const system_paths *paths, stub_outcome *outcome,
                unsigned long *exit_status, char *shown_dir);

// ---- who may use a cache, and which root (stub/cache_root.cc)

// Whether a token may use the cache. An administrator's token never does:
// a process of the same user at medium integrity could plant what it then
// runs. integrity_rid is the last part of the token's integrity label.
bool token_may_use_cache(bool elevated, TOKEN_ELEVATION_TYPE type, DWORD integrity_rid);

// The root, open for the whole run: the handle shares no deletion, so the
// directory checked is the one used until it is closed.
struct cache_root {
  HANDLE handle;
  char path[path_size];  // ANSI, without a trailing separator
};

// Creates %LOCALAPPDATA%\vok if need be (private to the user) and opens it:
// cache_used. Else why not, with nothing open: the token, a LOCALAPPDATA
// that is no absolute path of a local folder or has neither an exact ANSI
// form nor an ASCII short one, or a root that cannot be had or is not to be
// trusted (a reparse point, not a directory, another owner, open to others).
cache_verdict open_cache_root(cache_root *root);
void close_cache_root(cache_root *root);

// ---- what an entry looks like (stub/cache_stamp.cc)

// The stamp: the listing of an entry's app folder (names, sizes, times of
// files, file IDs, attributes), reduced to a count and a checksum, and the
// payload it came from.
struct cache_stamp {
  unsigned magic;
  unsigned version;
  unsigned char payload_sha256[32];
  unsigned char application_id[16];
  unsigned long long entries;
  unsigned long long listing_xxh64;
};

// Lists the tree at dir (a prefixed UTF-16 path) by handle into stamp's
// listing fields. False when anything in it is a link or cannot be listed.
bool stamp_listing(const WCHAR *dir, cache_stamp *stamp);

bool write_stamp(const char *path, const cache_stamp *stamp);
bool read_stamp(const char *path, cache_stamp *stamp);

// Makes every folder of the entry's app folder (itself included) refuse
// new files and folders (stub/cache_seal.cc).
bool seal_entry(const char *app);

// ---- removal (stub/cache_remove.cc)

// Removes the tree at path, read-only files included, walking it by handle:
// every directory is held open without delete sharing while it is listed,
// a link is deleted as the link it is, and an entry that is no longer the
// one listed is left alone. 0 when all is gone.
int remove_cache_tree(const char *path);

// One entry of the root as the clean-up of old entries sees it.
struct cache_use {
  long long used;         // when a start last used it (its lock's time), FILETIME units
  bool own;               // this run's entry
  bool same_application;  // its stamp holds this run's application_id, which is not zero
  bool remove;            // set by choose_removals
};

// Which entries go, now being the time in FILETIME units: every entry
// unused for 30 days but the own; with an identity (an application_id not
// all zero), also every entry of this application but the own and the most
// recently used other one.
void choose_removals(cache_use *entries, int n, long long now, bool has_identity);

// After PHP has ended: removes, each while holding its lock exclusively,
// the entries choose_removals picks and what runs of own_key left behind.
// Bounded per call.
void remove_old_entries(const cache_root *root, const char *own_key,
                        const unsigned char application_id[16]);

#endif
