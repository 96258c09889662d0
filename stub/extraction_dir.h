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

// The places an extraction directory may be made in, in this order:
//   1. "TMP", as the user or the system set it;
//   2. directory, the system's temporary directory (GetTempPath: TMP, TEMP,
//      USERPROFILE or the Windows directory), as a program would use it;
//   3. "%LOCALAPPDATA%\Temp", the user's own temporary directory on the
//      system drive of every Windows since Vista, for when the others are
//      on a volume without ACLs (a FAT32 or exFAT stick or card).
// A place is passed over when it is not a full path (nothing is ever made
// relative to a current directory, the user's), when its volume keeps no
// ACLs (FAT32, exFAT: the private DACL would be dropped silently), when it
// is a place already tried, or when all its names are taken. Forms
// place + '\\' + prefix + n for the first n (0..highest_temp_number) whose
// name is free in the first place not passed over, writes it to out
// (path_size bytes) and returns true; false when no place gives a name, or
// the first one that gives any name gives only names longer than a path, or
// "TMP" is too long or has no ANSI form (out then shows it). A place that
// cannot be asked (missing, not a directory) is not passed over: its name
// is formed, and the claim's failure names it. With next, numbers below
// *next are passed over and *next becomes the number after the one named.
// With place, the first place not passed over, with its separator, is
// written there (whether it gave a name or not), else "".
bool make_temp_name(const char *directory, const char *prefix, char *out, unsigned *next = 0,
                    char *place = 0);

// Whether a volume whose flags were asked (asked false: it did not answer)
// keeps the DACLs given to what is made on it.
bool place_keeps_acls(bool asked, unsigned long flags);

// The lock that ties an extraction directory to its run: the file
// <directory>.lock beside it (stub/run_lock.cc), created before the
// directory, holding its ID once the directory exists, held open until the
// run has ended and inherited by the interpreter so that what it starts
// holds it too.
const char run_lock_suffix[] = ".lock";
// The same as a listing gives it (stub/sweep.cc).
const WCHAR run_lock_suffix_wide[] = L".lock";

// What a lock file holds: lock_record_size bytes "VVVVVVVV IIIIIIIIIIIIIIII",
// the ID's volume and index in lower-case hexadecimal, index 0 while it
// holds no ID yet. No bytes at all is the lock of the previous release,
// which made its directory first and wrote nothing into the lock. Anything
// else is not a lock of ours.
const int lock_record_size = 25;
enum lock_record { lock_record_empty, lock_record_id, lock_record_none, lock_record_foreign };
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
// are the user's alone (sweep_trusts_object; an elevated run's of the user
// too); an empty one whose run ended before it wrote the ID goes too, and a
// tree with a run's private DACL beside the previous release's empty lock.
// Never touches a directory without a lock file or anything that is not
// named as a run names it; opens nothing to remove it before a look that
// breaks no oplock showed it may be ours. Bounded per call: 32 directories
// removed or half a second spent, whatever stays costing only time; ends at
// a stop of the run.
void sweep_stale_dirs(const char *place);

// What the sweep makes of one entry listed in place, by its name and
// attribute word; *number is the run's number for the last two.
enum sweep_entry {
  sweep_skip,
  sweep_directory,  // "vok<n>", a real directory
  sweep_lock,       // "vok<n>.lock", a file
};
sweep_entry sweep_entry_for(const WCHAR *name, unsigned long attributes, unsigned *number);

// Makes a fresh extraction directory with its lock in the first of
// make_temp_name's places that gives one: the first number whose directory
// and lock are both free and new. False when no place gives one; out then
// holds the last name formed, if any.
bool create_extraction_dir(const char *temp_dir, char *out, HANDLE *lock);

// Sweeps the first of make_temp_name's places before the name is chosen, so
// that the numbers of swept directories are free again.
void sweep_where_names_are_made(const char *temp_dir);

#endif
