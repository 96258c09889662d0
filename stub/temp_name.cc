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

// What one candidate gave.
enum candidate_result { candidate_named, candidate_passed, candidate_too_long };

// Tries the names of one candidate from number *next on and puts the number
// after the one it names back into *next, and the candidate with its
// separator into place (when not 0). Passed when all are taken or the place
// refuses the query.
candidate_result try_candidate(const char *candidate, const char *prefix, unsigned *next, char *out,
                               char *place) {
  const char *separator = *candidate && !ends_in_separator(candidate) ? "\\" : "";
  for (unsigned n = *next; n <= highest_temp_number; n++) {
    char name[name_size];
    format_name(name, prefix, n);
    if (!path_concat(out, candidate, separator, name)) return candidate_too_long;
    if (file_attributes(out) != INVALID_FILE_ATTRIBUTES) continue;
    // Access denied and the like: this place is no good.
    if (!means_free(GetLastError())) return candidate_passed;
    *next = n + 1;
    // Shorter than out, so it fits.
    if (place) path_concat(place, candidate, separator);
    return candidate_named;
  }
  return candidate_passed;
}

enum tmp_state { tmp_unset, tmp_set, tmp_too_long, tmp_not_ansi };

// Reads "TMP" as the place it names, in the ANSI code page: exactly, else
// its short form; never a best-fit look-alike, which may name another
// folder. Set but empty counts as set. Without an ANSI form, tmp shows it.
tmp_state read_tmp(char *tmp) {
  static WCHAR wide[wide_path_size];
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(L"TMP", wide, wide_path_size);
  tmp[0] = '\0';
  if (n == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? tmp_unset : tmp_set;
  if (n >= (DWORD)path_size) return tmp_too_long;
  if (ansi_path(wide, tmp, path_size)) return tmp_set;
  display_form(wide, tmp, path_size);
  return tmp_not_ansi;
}

}  // namespace

bool make_temp_name(const char *directory, const char *prefix, char *out, unsigned *next,
                    char *place) {
  out[0] = '\0';
  if (!prefix) prefix = "";
  if (strlen(prefix) > longest_prefix) return false;
  char tmp[path_size];
  const char *candidates[3];
  int count = 0;
  tmp_state state = read_tmp(tmp);
  // Names that cannot fit, or cannot be written down, are no reason to go
  // elsewhere: the user chose the place, so there is no name at all.
  if (state == tmp_too_long) return false;
  if (state == tmp_not_ansi) {
    memcpy(out, tmp, path_size);
    return false;
  }
  if (state == tmp_set) candidates[count++] = tmp;
  if (directory) candidates[count++] = directory;
  candidates[count++] = "";
  for (int i = 0; i < count; i++) {
    unsigned n = next ? *next : 0;
    candidate_result result = try_candidate(candidates[i], prefix, &n, out, place);
    if (result == candidate_too_long) break;
    if (result == candidate_named) {
      if (next) *next = n;
      return true;
    }
  }
  out[0] = '\0';
  return false;
}
