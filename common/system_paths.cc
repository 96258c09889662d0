#include "common/system_paths.h"

#include "common/file_system.h"

namespace {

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

}  // namespace

void query_system_paths(const WCHAR *own_path, system_paths *paths) {
  bool exact = take(GetWindowsDirectoryW(wide, wide_path_size), paths->windows_dir);
  exact = take(GetSystemDirectoryW(wide, wide_path_size), paths->system_dir) && exact;
  paths->temp_dir_exact = take(GetTempPathW(wide_path_size, wide), paths->temp_dir);
  exact = paths->temp_dir_exact && exact;
  exact = take(GetCurrentDirectoryW(wide_path_size, wide), paths->current_dir) && exact;
  lstrcpynW(wide, own_path, wide_path_size);
  paths->complete = take((DWORD)lstrlenW(wide), paths->own_path) && exact;
}
