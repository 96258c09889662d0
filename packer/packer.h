#ifndef VOK_PACKER_PACKER_H
#define VOK_PACKER_PACKER_H

#include <stdio.h>
#include <windows.h>

#include "common/file_system.h"
#include "common/path.h"

// Outcomes of a packing run: success or the first failure, which selects
// the final message and is the exit status.
enum pack_outcome {
  pack_done = 0,
  pack_not_created = 1,   // vok.exe not copied, or a.exe not opened for update
  pack_no_folder = 2,     // the folder "pack" cannot be listed
  pack_entry_failed = 3,  // an entry below it cannot be stored whole
  pack_not_written = 4,   // a.exe does not hold what its length words say
  pack_bad_option = 5,    // the command line asks for what pkvok cannot do
  pack_bad_resource = 6,  // the icon or version resource cannot go into a.exe
};

struct payload_hash;
struct pe_sum;

// What the walk shares across its levels.
struct pack_job {
  FILE *out;            // a.exe, opened "r+b" and positioned at its end
  payload_hash *hash;   // what is computed over the payload as it is written; may be null
  pe_sum *payload_sum;  // the payload's part of a.exe's checksum; may be null
  // --compress: file contents as compressed records, each listed with the
  // bytes it takes, and the totals of both for the ratio below the list.
  bool compress;
  long long contents_total;
  long long stored_total;
  // The walk path of the entry that stopped the walk. Room for a directory
  // path and a full listing name in a double-byte code page, so even a name
  // too long to walk fits here.
  char failed_entry[path_size + 2 * MAX_PATH];
  // The walk path as Windows holds it, in the \\?\ form: files are opened
  // and folders listed by it, never by a converted name.
  WCHAR wide_path[wide_path_size];
};

// The names listed in one folder, as Windows compares them. Zeroed to
// start; free_folded_names gives the memory back.
struct folded_slot {
  unsigned hash;
  unsigned char kind;  // what the key stands for: a name, a short name, an 8.3 basis
  size_t at;           // 1 + where the key starts in text; 0: a free slot
};
struct folded_names {
  WCHAR *text;  // key, then the name as listed, each terminated
  size_t used, text_size;
  folded_slot *slots;
  size_t count, capacity;
};

// Adds name, a listing name, with the short name the listing gives it
// (empty or null where the volume makes none). *clash is an earlier name
// that Windows takes for the same file (valid until the next call), or
// null; *by_short_name says that one of the two is the other's 8.3 short
// name, as the listing gives it or as Windows first forms it (BASIS~1 to
// BASIS~9). False when memory runs out.
bool add_folded_name(folded_names *names, const WCHAR *name, const WCHAR *short_name,
                     const WCHAR **clash, bool *by_short_name);
void free_folded_names(folded_names *names);

// Appends the records of everything below directory to job->out, depth
// first, and prints a line for every stored file. Returns pack_done once
// all of it is stored, or pack_no_folder when directory itself cannot be
// listed (nothing is written then). It stops at the first entry that cannot
// be stored whole: pack_entry_failed (a name without an exact ANSI form
// among the reasons), or pack_not_written for a file shorter than its size,
// each with a line that names the entry and why and with job->failed_entry
// set; pack_not_written without a line when a write to a.exe fails.
pack_outcome pack_tree(pack_job *job, const char *directory);

#endif
