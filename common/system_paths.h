#ifndef VOK_COMMON_SYSTEM_PATHS_H
#define VOK_COMMON_SYSTEM_PATHS_H

#include "common/path.h"

// The five values that "__system.php" hands to the application.
struct system_paths {
  char windows_dir[path_size];
  char system_dir[path_size];
  char temp_dir[path_size];  // with its trailing backslash
  char current_dir[path_size];
  const char *own_path;      // argv[0] of own_arguments
};

// Asks the system for the Windows, system, temporary and current
// directories and the own executable path, in this order. A query that
// fails or does not fit leaves that value empty.
void query_system_paths(system_paths *paths);

#endif
