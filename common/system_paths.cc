#include "common/system_paths.h"

#include <string.h>

#include "common/file_system.h"

namespace {

// Static, as the path buffers below: 64 KiB each, too large for the small
// stack, no heap on this path. The main thread's alone: no other thread
// asks for a system path.
WCHAR wide[wide_path_size];

// Takes what a query left in wide (n units, 0 when it failed) into value;
// a value that cannot fit a path stays empty. False when it has no ANSI
// form; value then holds what a message may show.
bool take(DWORD n, char *value) {
  value[0] = '\0';
  if (n == 0 || n >= (DWORD)path_size) return true;
  if (ansi_path(wide, value, path_size)) return true;
  display_form(wide, value, path_size);
  return false;
}

bool is_ascii(const char *s) {
  for (; *s; s++)
    if ((unsigned char)*s >= 0x80) return false;
  return true;
}

bool is_drive_path(const WCHAR *p) {
  return ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':' &&
         p[2] == L'\\';
}

// A folder given as \\?\C:\... is the same folder as C:\... when nothing in it
// would fold: taken without the prefix, so that every path joined to it is
// folded as usual and PHP gets a form it opens.
void drop_long_prefix(WCHAR *path) {
  if (wcsncmp(path, L"\\\\?\\", 4) != 0 || !is_drive_path(path + 4)) return;
  static WCHAR folded[wide_path_size];
  DWORD n = GetFullPathNameW(path + 4, wide_path_size, folded, 0);
  if (n == 0 || n >= (DWORD)wide_path_size || wcscmp(folded, path + 4) != 0) return;
  memmove(path, path + 4, (wcslen(path + 4) + 1) * sizeof(WCHAR));
}

// The short form of dir without the long-path prefix, when it is all ASCII
// and fits out.
bool ascii_short_form(const char *dir, char *out) {
  static WCHAR prefixed[wide_path_size];
  return prefixed_path(dir, prefixed) && ascii_short_path(prefixed, out);
}

}  // namespace

bool ascii_short_path(const WCHAR *prefixed, char *out) {
  static WCHAR short_form[wide_path_size];
  // Short names exist only where the volume makes them (NTFS may not).
  DWORD n = GetShortPathNameW(prefixed, short_form, wide_path_size);
  if (n == 0 || n >= (DWORD)wide_path_size) return false;
  const WCHAR *p = short_form;
  int len = 0;
  if (wcsncmp(p, L"\\\\?\\UNC\\", 8) == 0) {
    p += 8;
    out[len++] = '\\';
    out[len++] = '\\';
  } else if (wcsncmp(p, L"\\\\?\\", 4) == 0) {
    p += 4;
  }
  for (; *p; p++) {
    if (*p >= 0x80 || len + 1 >= path_size) return false;
    out[len++] = (char)*p;
  }
  out[len] = '\0';
  return true;
}

bool local_folder_path(const WCHAR *value, WCHAR *out) {
  lstrcpynW(out, value, wide_path_size);
  drop_long_prefix(out);
  // A relative or drive-relative value names a place that depends on the
  // current directory; a share or a device is no local folder.
  if (!is_drive_path(out)) return false;
  // Folded as every path without the prefix is: "." and ".." go.
  static WCHAR folded[wide_path_size];
  DWORD length = GetFullPathNameW(out, wide_path_size, folded, 0);
  if (length == 0 || length >= (DWORD)wide_path_size || !is_drive_path(folded)) return false;
  lstrcpynW(out, folded, wide_path_size);
  WCHAR drive[4] = {out[0], L':', L'\\', L'\0'};
  return GetDriveTypeW(drive) != DRIVE_REMOTE;
}

void query_system_paths(const WCHAR *own_path, system_paths *paths) {
  bool exact = take(GetWindowsDirectoryW(wide, wide_path_size), paths->windows_dir);
  exact = take(GetSystemDirectoryW(wide, wide_path_size), paths->system_dir) && exact;
  DWORD temp = GetTempPathW(wide_path_size, wide);
  if (temp > 0 && temp < (DWORD)wide_path_size) {
    drop_long_prefix(wide);
    temp = (DWORD)lstrlenW(wide);
  }
  paths->temp_dir_exact = take(temp, paths->temp_dir);
  exact = paths->temp_dir_exact && exact;
  exact = take(GetCurrentDirectoryW(wide_path_size, wide), paths->current_dir) && exact;
  lstrcpynW(wide, own_path, wide_path_size);
  paths->complete = take((DWORD)lstrlenW(wide), paths->own_path) && exact;
}

void ascii_path_form(const char *dir, char *out) {
  if (!is_ascii(dir) && ascii_short_form(dir, out)) return;
  lstrcpynA(out, dir, path_size);
}
