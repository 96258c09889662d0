#include <string.h>
#include <windows.h>

#include "common/path.h"
#include "stub/stub.h"

namespace {

// Attribute-query failures that mean "nothing of that name is there".
bool means_free(DWORD error) {
  static const DWORD free_errors[] = {2, 3, 15, 18, 53, 63, 64, 67, 110, 123, 161, 206};
  for (DWORD e : free_errors)
    if (e == error) return true;
  return false;
}

void format_name(char *name, const char *prefix, unsigned n) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = (char)('0' + n % 10);
    n /= 10;
  } while (n);
  char *p = name;
  for (const char *q = prefix; *q; q++) *p++ = *q;
  while (count) *p++ = digits[--count];
  *p = '\0';
  // Eight characters and an extension, as the system's short names go.
  size_t len = (size_t)(p - name);
  if (len > 8) {
    memmove(name + 9, name + 8, len - 8 + 1);
    name[8] = '.';
  }
}

// Tries the names of one candidate: false when all are taken, the place
// refuses the query, or the names do not fit in a path.
bool try_candidate(const char *candidate, const char *prefix, char *out) {
  const char *separator = *candidate && !ends_in_separator(candidate) ? "\\" : "";
  for (unsigned n = 0; n <= 65534; n++) {
    char name[16];
    format_name(name, prefix, n);
    if (!path_concat(out, candidate, separator, name)) return false;
    if (GetFileAttributesA(out) != INVALID_FILE_ATTRIBUTES) continue;
    if (means_free(GetLastError())) return true;
    return false;  // access denied and the like: this place is no good
  }
  return false;
}

// Reads "TMP" in the ANSI code page. Set but empty counts as set; a value
// too long for a path counts as unset. Read wide and converted here because
// Wine's GetEnvironmentVariableA cuts a value with double-byte characters to
// its length in UTF-16 units; on Windows both ways give the same bytes.
bool read_tmp(char *tmp) {
  WCHAR wide[path_size];
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(L"TMP", wide, path_size);
  if (n == 0) {
    tmp[0] = '\0';
    return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  }
  if (n >= (DWORD)path_size) return false;
  return WideCharToMultiByte(CP_ACP, 0, wide, -1, tmp, path_size, 0, 0) > 0;
}

}  // namespace

bool make_temp_name(const char *directory, const char *prefix, char *out) {
  if (!prefix) prefix = "";
  if (strlen(prefix) > 5) return false;
  char tmp[path_size];
  if (read_tmp(tmp) && try_candidate(tmp, prefix, out)) return true;
  if (directory && try_candidate(directory, prefix, out)) return true;
  if (try_candidate("", prefix, out)) return true;
  out[0] = '\0';
  return false;
}
