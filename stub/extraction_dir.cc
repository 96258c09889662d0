// The lock that ties an extraction directory to its run, and the order of
// steps that keeps a sweep off every directory but those that ended runs of
// ours left.
//
// A run:   1. creates vokN.lock with CREATE_NEW, held without delete or write
//             sharing (it exists: the number is taken, try the next), and
//             writes a record that holds no ID yet;
//          2. creates vokN (it exists: someone else's; the new lock is
//             deleted again and the next number tried);
//          3. writes vokN's file ID into the lock;
//          at its end removes vokN, then deletes the lock through its handle.
//          After a failure it keeps both: the message names the directory,
//          and a later run's sweep removes it.
// A sweep: looks at vokN.lock and vokN first through opens for attributes
//          and security alone, which break no oplock: only what may be the
//          user's (sweep_trusts_object) is opened further. Then it opens
//          vokN.lock exclusively (no sharing at all), which fails while any
//          run or any process that inherited it holds it, or while another
//          sweep holds it; holding it, removes vokN only if vokN is a plain
//          directory with the ID the lock holds (or, when the lock holds
//          none, only if vokN is empty; beside the previous release's empty
//          lock, only if vokN has a run's private DACL), and deletes the lock
//          (read-only or not) once vokN is gone. Both must be the user's
//          alone, or, with a record of ours, an elevated run's of the user.
//
// No run ever uses a lock it did not create, and no sweep acts on a lock
// while a run holds it. A run killed at any step leaves:
// - after 1: the lock alone, holding no ID; a sweep deletes it;
// - after 2: the lock, holding no ID, beside an empty vokN; a sweep removes
//   both;
// - after 3: vokN with its ID in the lock; a sweep removes both;
// - while removing: what is left of vokN, with its lock; the same;
// - after the removal: the lock alone, holding an ID; a sweep deletes it.
// A directory that another program made beside a lock left over (an earlier
// release takes vokN without a lock) has another ID and is never touched, nor
// one that is not empty beside a lock that holds no ID. File IDs are not
// reused while the volume lives (NTFS counts a sequence number into them);
// Wine's are inode numbers, which Linux file systems do reuse.
#include "stub/extraction_dir.h"

#include <string.h>

#include "common/file_system.h"
#include "common/layout.h"
#include "common/path.h"
#include "stub/private_dir.h"
#include "stub/tree_walk.h"
#include "stub/trust.h"

namespace {

// Whether a failed creation at path, with error, met something of that
// name: access denied is also what a name being deleted gives.
bool name_in_use(const WCHAR *path, DWORD error) {
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return true;
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
  return file_attributes(path) != INVALID_FILE_ATTRIBUTES ||
         (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND);
}

// The ID of the directory at path, which must be a plain one.
bool read_dir_id(const WCHAR *path, dir_id *id) {
  HANDLE dir = open_tree(path);
  if (dir == INVALID_HANDLE_VALUE) return false;
  bool plain = plain_directory_id(dir, id);
  CloseHandle(dir);
  // A file system that gives no IDs cannot tell directories apart.
  return plain && id->index != 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads digits hexadecimal digits at p into *value.
bool read_hex(const char *p, int digits, unsigned long long *value) {
  *value = 0;
  for (int i = 0; i < digits; i++) {
    int d = hex_digit(p[i]);
    if (d < 0) return false;
    *value = *value << 4 | (unsigned)d;
  }
  return true;
}

}  // namespace

void format_lock_record(dir_id id, char *out) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 8; i++) out[i] = digits[(id.volume >> (4 * (7 - i))) & 15];
  out[8] = ' ';
  for (int i = 0; i < 16; i++) out[9 + i] = digits[(id.index >> (4 * (15 - i))) & 15];
}

lock_record parse_lock_record(const char *bytes, size_t size, dir_id *id) {
  if (size == 0) return lock_record_none;
  unsigned long long volume, index;
  if (size != (size_t)lock_record_size || bytes[8] != ' ' || !read_hex(bytes, 8, &volume) ||
      !read_hex(bytes + 9, 16, &index))
    return lock_record_foreign;
  if (index == 0) return lock_record_empty;
  id->volume = (unsigned long)volume;
  id->index = index;
  return lock_record_id;
}

dir_claim claim_extraction_dir(const char *extract_dir, HANDLE *lock) {
  *lock = INVALID_HANDLE_VALUE;
  char lock_name[path_size];
  // Static: 64 KiB paths are too large for the small stack, and there is no
  // heap here. The main thread's alone.
  static WCHAR lock_path[wide_path_size], dir_path[wide_path_size];
  if (!path_concat(lock_name, extract_dir, run_lock_suffix) ||
      !prefixed_path(lock_name, lock_path) || !prefixed_path(extract_dir, dir_path))
    return claim_failed;
  PSECURITY_DESCRIPTOR descriptor = private_descriptor();
  if (!descriptor) return claim_failed;
  // Inherited, so that the interpreter and what it starts keep the
  // directory from being swept while they live, a.exe killed or not.
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, descriptor, TRUE};
  SECURITY_ATTRIBUTES own = {sizeof own, descriptor, FALSE};
  HANDLE h = open_handle(lock_path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                         &inherited, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  char record[lock_record_size];
  DWORD written = 0;
  // The record's room is taken before the directory exists, holding no ID
  // yet: writing the ID over it later needs no more space on a full disk.
  format_lock_record(dir_id{0, 0}, record);
  dir_claim claim = claim_failed;
  if (h == INVALID_HANDLE_VALUE) {
    if (name_in_use(lock_path, GetLastError())) claim = claim_taken;
  } else if (!WriteFile(h, record, sizeof record, &written, 0) || written != sizeof record) {
    delete_on_close(h);
    CloseHandle(h);
  } else if (!create_directory(dir_path, &own)) {
    if (name_in_use(dir_path, GetLastError())) claim = claim_taken;
    // Nothing was made that this lock could stand for.
    delete_on_close(h);
    CloseHandle(h);
  } else {
    // Where the file system gives no IDs, the run goes on with a lock that
    // holds none: killed, it leaves a directory that only goes while empty.
    dir_id id;
    OVERLAPPED at_start = {};
    bool recorded = true;
    if (read_dir_id(dir_path, &id)) {
      format_lock_record(id, record);
      recorded =
          WriteFile(h, record, sizeof record, &written, &at_start) && written == sizeof record;
    }
    if (recorded) {
      *lock = h;
      claim = claim_made;
    } else {
      // The lock that holds no ID, beside the empty directory: a later
      // sweep removes both.
      CloseHandle(h);
    }
  }
  LocalFree(descriptor);
  return claim;
}

void release_run_lock(HANDLE lock, bool keep_file) {
  if (lock == INVALID_HANDLE_VALUE) return;
  // A process the application started may still hold it: then the file
  // goes when that ends.
  if (!keep_file) delete_on_close(lock);
  CloseHandle(lock);
}

namespace {

// The longest fixed name formed below the extraction directory or beside
// it; every one of them must fit behind the directory's path.
const size_t longest_fixed_name = sizeof vars_file - 1;
static_assert(sizeof entry_script - 1 <= longest_fixed_name, "");
static_assert(sizeof config_folder - 1 + sizeof config_name - 1 <= longest_fixed_name, "");
static_assert(sizeof config_folder - 1 + sizeof saved_config_name - 1 <= longest_fixed_name, "");
static_assert(sizeof config_folder - 1 + sizeof interpreter_name - 1 <= longest_fixed_name, "");
static_assert(sizeof run_lock_suffix - 1 <= longest_fixed_name, "");

}  // namespace

// Another stub may take the same number between test and creation: then the
// next one is taken, never the same one again, whatever the attribute query
// says of it.
bool create_extraction_dir(const char *temp_dir, char *out, HANDLE *lock) {
  unsigned next = 0;
  while (make_temp_name(temp_dir, extraction_prefix, out, &next)) {
    if (strlen(out) > (size_t)path_size - 1 - longest_fixed_name) return false;
    switch (claim_extraction_dir(out, lock)) {
      case claim_made: return true;
      case claim_taken: continue;
      case claim_failed: return false;
    }
  }
  return false;
}

void sweep_where_names_are_made(const char *temp_dir) {
  char name[path_size], place[path_size];
  make_temp_name(temp_dir, extraction_prefix, name, 0, place);
  if (place[0]) sweep_stale_dirs(place);
}
