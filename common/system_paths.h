#ifndef VOK_COMMON_SYSTEM_PATHS_H
#define VOK_COMMON_SYSTEM_PATHS_H

#include <windows.h>

#include "common/path.h"

// The five values that "__system.php" hands to the application, in the
// ANSI code page: each as Windows holds it when that converts exactly, else
// its short form.
struct system_paths {
  char windows_dir[path_size];
  char system_dir[path_size];
  char temp_dir[path_size];  // with its trailing backslash
  char current_dir[path_size];
  char own_path[path_size];
  // False when a value has no ANSI form, not even a short one. That value
  // then holds only a form to show in a message, and __system.php cannot be
  // written.
  bool complete;
  bool temp_dir_exact;  // temp_dir may be used as a path
};

// Asks the system for the Windows, system, temporary and current
// directories, in this order, and takes own_path, the running executable's
// path as the system reports it. A query that fails or does not fit leaves
// that value empty.
void query_system_paths(const WCHAR *own_path, system_paths *paths);

// The form of dir, an existing directory, in which PHP is handed it (its
// script, its configuration directory, "<<TEMP>>"): dir itself when it is
// plain ASCII, else its short form when that is plain ASCII, else dir.
// ASCII reads the same in the ANSI code page, which PHP 5 takes paths in,
// and in UTF-8, which PHP 7.1 and later take; and PHP 5 opens nothing below
// a name whose second byte is 0x5C. out holds path_size bytes.
void ascii_path_form(const char *dir, char *out);

// The short form of prefixed (a path in the \\?\ form) without the prefix,
// when it is all ASCII and fits out (path_size bytes).
bool ascii_short_path(const WCHAR *prefixed, char *out);

// The folder value (as the environment gives it) names, in the C:\... form,
// into out (wide_path_size units): only an
// absolute path of a local drive is one, also given as \\?\C:\...; false for
// a relative or drive-relative path, a share or a device.
bool local_folder_path(const WCHAR *value, WCHAR *out);

#endif
