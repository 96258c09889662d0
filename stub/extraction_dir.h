#ifndef VOK_STUB_EXTRACTION_DIR_H
#define VOK_STUB_EXTRACTION_DIR_H

#include <windows.h>

#include "stub/tree_walk.h"

// The extraction directory's name: this prefix and a number from 0 to
// highest_temp_number, in decimal without leading zeros. The names are
// made (make_temp_name) and swept (sweep_stale_dirs) from these alone.
const char extraction_prefix[] = "vok";
const unsigned highest_temp_number = 65534;
// Five digits at most, so the longest name ("vok65534") needs no dot.
static_assert(sizeof extraction_prefix - 1 + 5 <= 8, "an extraction name is an 8.3 name");

// Forms directory + '\\' + prefix + n for the first n (0..highest_temp_number)
// whose name is free, trying "TMP", then directory, then the current
// directory. Writes it to out (path_size bytes) and returns true; false when
// no candidate gives a free name, or the first one that gives any name gives
// only names longer than a path, or "TMP" has no ANSI form (out then shows
// it). With next, numbers below *next are passed over and *next becomes the
// number after the one named. With place, the candidate with the separator
// the name got ("" for the current directory) is written there too.
bool make_temp_name(const char *directory, const char *prefix, char *out, unsigned *next = 0,
                    char *place = 0);

// The lock that ties an extraction directory to its run: the file
// <directory>.lock beside it (stub/run_lock.cc), created before the
// directory, holding its ID once the directory exists, held open until the
// run has ended and inherited by the interpreter so that what it starts
// holds it too.
const char run_lock_suffix[] = ".lock";

// What a lock file holds: lock_record_size bytes "VVVVVVVV IIIIIIIIIIIIIIII",
// the ID's volume and index in lower-case hexadecimal, index 0 (or no bytes
// at all) while it holds no ID yet. Anything else is not a lock of ours.
const int lock_record_size = 25;
enum lock_record { lock_record_empty, lock_record_id, lock_record_foreign };
void format_lock_record(dir_id id, char *out);  // lock_record_size bytes, no terminator
lock_record parse_lock_record(const char *bytes, size_t size, dir_id *id);

enum dir_claim {
  claim_made,    // both made: *lock holds the lock
  claim_taken,   // the directory or its lock exists already: take another number
  claim_failed,  // not here: what was made is gone again, or left for a sweep
};

// Makes the lock extract_dir.lock and then the private directory
// extract_dir, both new, and writes the directory's ID into the lock (where
// the file system gives IDs). claim_made only when all of that succeeded.
dir_claim claim_extraction_dir(const char *extract_dir, HANDLE *lock);

// Lets go of the lock (lock may be INVALID_HANDLE_VALUE: nothing to do).
// With keep_file the file stays, for a later run's sweep to remove the
// directory that this run leaves; else it is deleted with it.
void release_run_lock(HANDLE lock, bool keep_file);

// Removes, silently, the extraction directories below place (a directory
// with its trailing separator) that ended runs left, and locks left without
// their directory. A directory is removed only while its lock is held by
// nobody, when it is the very one its lock names, and when it and its lock
// are the user's alone (trusted_object); an empty one whose run ended before
// it wrote the ID goes too. Never touches a directory without a lock file or
// anything that is not named as a run names it. Bounded per call; ends at a
// stop of the run.
void sweep_stale_dirs(const char *place);

// What the sweep makes of one entry listed in place, by its name and
// attribute word; *number is the run's number for the last two.
enum sweep_entry {
  sweep_skip,
  sweep_directory,  // "vok<n>", a real directory
  sweep_lock,       // "vok<n>.lock", a file
};
sweep_entry sweep_entry_for(const WCHAR *name, unsigned long attributes, unsigned *number);

// Makes a fresh extraction directory with its lock below temp_dir (or where
// make_temp_name falls back to): the first number whose directory and lock
// are both free and new. False when no place gives one; out then holds the
// last name formed, if any.
bool create_extraction_dir(const char *temp_dir, char *out, HANDLE *lock);

// Sweeps the place where a run's name is about to be made, before the name
// is chosen, so that the numbers of swept directories are free again. Not
// the current directory, the last resort: that is the user's.
void sweep_where_names_are_made(const char *temp_dir);

#endif
