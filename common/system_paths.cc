#include "common/system_paths.h"

#include <windows.h>

#include "common/command_line.h"

namespace {

void keep_if_fits(char *buffer, UINT n) {
  if (n == 0 || n >= (UINT)path_size) buffer[0] = '\0';
}

}  // namespace

void query_system_paths(system_paths *paths) {
  keep_if_fits(paths->windows_dir, GetWindowsDirectoryA(paths->windows_dir, path_size));
  keep_if_fits(paths->system_dir, GetSystemDirectoryA(paths->system_dir, path_size));
  keep_if_fits(paths->temp_dir, GetTempPathA(path_size, paths->temp_dir));
  keep_if_fits(paths->current_dir, GetCurrentDirectoryA(path_size, paths->current_dir));
  char **argv;
  own_arguments(&argv);
  paths->own_path = argv[0];
}
