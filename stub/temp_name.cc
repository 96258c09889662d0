#include <string.h>
#include <windows.h>

#include "common/decimal.h"
#include "common/file_system.h"
#include "common/path.h"
#include "stub/extraction_dir.h"

namespace {

// Attribute-query failures that mean "nothing of that name is there".
bool means_free(DWORD error) {
  static const DWORD free_errors[] = {
      ERROR_FILE_NOT_FOUND,  ERROR_PATH_NOT_FOUND, ERROR_INVALID_DRIVE,
      ERROR_NO_MORE_FILES,   ERROR_BAD_NETPATH,    ERROR_PRINT_CANCELLED,
      ERROR_NETNAME_DELETED, ERROR_BAD_NET_NAME,   ERROR_OPEN_FAILED,
      ERROR_INVALID_NAME,    ERROR_BAD_PATHNAME,   ERROR_FILENAME_EXCED_RANGE};
  for (DWORD e : free_errors)
    if (e == error) return true;
  return false;
}

// The longest prefix make_temp_name takes, and the room for a name: the
// prefix, five digits, a dot and the terminator.
const size_t longest_prefix = 5;
const size_t name_size = 16;
static_assert(longest_prefix + 5 + 1 + 1 <= name_size, "a name fits its buffer");
static_assert(highest_temp_number <= 99999, "numbers have five digits at most");

void format_name(char *name, const char *prefix, unsigned n) {
  char digits[decimal_size];
  size_t len = 0;
  for (const char *q = prefix; *q; q++) name[len++] = *q;
  for (const char *q = format_decimal(n, digits); *q; q++) name[len++] = *q;
  name[len] = '\0';
  // Eight characters and an extension, as the system's short names go.
  if (len > 8) {
    memmove(name + 9, name + 8, len - 8 + 1);
    name[8] = '.';
  }
}

const char *separator_after(const char *candidate) {
  return ends_in_separator(candidate) ? "" : "\\";
}

// What one candidate gave.
enum candidate_result { candidate_named, candidate_passed, candidate_too_long };

// Tries the names of one candidate from number *next on and puts the number
// after the one it names back into *next. Passed when all are taken or the
// place refuses the query.
candidate_result try_candidate(const char *candidate, const char *prefix, unsigned *next,
                               char *out) {
  const char *separator = separator_after(candidate);
  for (unsigned n = *next; n <= highest_temp_number; n++) {
    char name[name_size];
    format_name(name, prefix, n);
    if (!path_concat(out, candidate, separator, name)) return candidate_too_long;
    if (file_attributes(out) != INVALID_FILE_ATTRIBUTES) continue;
    // Access denied and the like: this place is no good.
    if (!means_free(GetLastError())) return candidate_passed;
    *next = n + 1;
    return candidate_named;
  }
  return candidate_passed;
}

enum tmp_state { tmp_unset, tmp_set, tmp_too_long, tmp_not_ansi };

// Reads the variable name, and tail behind it, as the place it names, in the
// ANSI code page: exactly, else its short form; never a best-fit look-alike,
// which may name another folder. Set but empty counts as set. Without an
// ANSI form, place shows it.
tmp_state read_place(const WCHAR *name, const WCHAR *tail, char *place) {
  // Static, as tmp and local below: path buffers too large for the small
  // stack, no heap here. The main thread's alone.
  static WCHAR wide[wide_path_size];
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(name, wide, wide_path_size);
  place[0] = '\0';
  if (n == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? tmp_unset : tmp_set;
  if (n + wcslen(tail) >= (DWORD)path_size) return tmp_too_long;
  memcpy(wide + n, tail, (wcslen(tail) + 1) * sizeof(WCHAR));
  if (ansi_path(wide, place, path_size)) return tmp_set;
  display_form(wide, place, path_size);
  return tmp_not_ansi;
}

// A drive's root or a share's, and what follows: not relative to any
// current directory.
bool full_path(const char *path) {
  bool separator0 = path[0] == '\\' || path[0] == '/';
  bool separator1 = path[0] && (path[1] == '\\' || path[1] == '/');
  bool separator2 = path[0] && path[1] && (path[2] == '\\' || path[2] == '/');
  bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  return (separator0 && separator1) || (letter && path[1] == ':' && separator2);
}

enum place_verdict { place_taken, place_passed };

// Whether names are made in candidate: never relative to a current
// directory; never on a volume that keeps no ACLs (FAT32, exFAT), where the
// private DACL is silently dropped; never twice in one place (TMP and
// %LOCALAPPDATA%\Temp are one on most systems). A place that cannot be
// asked is taken: its name fails and the message names it.
place_verdict judge_place(const char *candidate, dir_id *seen, int *seen_count) {
  if (!full_path(candidate)) return place_passed;
  HANDLE h = open_handle(candidate, FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return place_taken;
  DWORD flags = 0;
  BY_HANDLE_FILE_INFORMATION info;
  bool asked = GetVolumeInformationByHandleW(h, 0, 0, 0, 0, &flags, 0, 0) != 0;
  bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!place_keeps_acls(asked, flags)) return place_passed;
  if (!known) return place_taken;
  dir_id id = {info.dwVolumeSerialNumber,
               (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow};
  for (int i = 0; i < *seen_count; i++)
    if (seen[i].volume == id.volume && seen[i].index == id.index) return place_passed;
  seen[(*seen_count)++] = id;
  return place_taken;
}

}  // namespace

bool place_keeps_acls(bool asked, unsigned long flags) {
  // A volume that does not answer is taken at its word that it is a file
  // system at all: the claim then shows what it keeps.
  return !asked || (flags & FILE_PERSISTENT_ACLS) != 0;
}

bool make_temp_name(const char *directory, const char *prefix, char *out, unsigned *next,
                    char *place) {
  out[0] = '\0';
  if (place) place[0] = '\0';
  if (!prefix) prefix = "";
  if (strlen(prefix) > longest_prefix) return false;
  static char tmp[path_size], local[path_size];
  const char *candidates[3];
  int count = 0;
  tmp_state state = read_place(L"TMP", L"", tmp);
  // Names that cannot fit, or cannot be written down, are no reason to go
  // elsewhere: the user chose the place, so there is no name at all.
  if (state == tmp_too_long) return false;
  if (state == tmp_not_ansi) {
    memcpy(out, tmp, path_size);
    return false;
  }
  if (state == tmp_set) candidates[count++] = tmp;
  if (directory) candidates[count++] = directory;
  if (read_place(L"LOCALAPPDATA", L"\\Temp", local) == tmp_set) candidates[count++] = local;
  dir_id seen[3];
  int seen_count = 0;
  for (int i = 0; i < count; i++) {
    if (judge_place(candidates[i], seen, &seen_count) == place_passed) continue;
    // The first place taken is the one swept, whether it has a name left or not.
    if (place && !place[0]) path_concat(place, candidates[i], separator_after(candidates[i]));
    unsigned n = next ? *next : 0;
    candidate_result result = try_candidate(candidates[i], prefix, &n, out);
    if (result == candidate_too_long) break;
    if (result == candidate_named) {
      if (next) *next = n;
      return true;
    }
  }
  out[0] = '\0';
  return false;
}
