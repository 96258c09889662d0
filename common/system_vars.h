#ifndef VOK_COMMON_SYSTEM_VARS_H
#define VOK_COMMON_SYSTEM_VARS_H

// Writes src into dst as the inside of a PHP double-quoted string: '\\', '$'
// and '"' get a backslash before them, byte by byte (so a second byte 0x5C of
// a double-byte character is doubled too, which PHP reads back as the one
// byte). dst needs 2 * strlen(src) + 1 bytes. Returns dst.
char *escape_backslashes(const char *src, char *dst);

// Creates or truncates target and writes "__system.php": "<?php", the
// assignments of $VOK_WINDOWS, $VOK_SYSTEM, $VOK_TEMP, $VOK_CURRENT and
// $VOK_SELF, with data_dir (0: none) that of $VOK_DATA, then
// the lines that convert them for PHP 7.1 and later (the data folder's
// behind a test of whether it is set) and "?>", CR LF.
// Each value holds at most 1023 bytes. False when target cannot be opened,
// or a write or the close failed; a target cut short is deleted again.
bool write_system_vars(const char *target, const char *windows_dir, const char *system_dir,
                       const char *temp_dir, const char *current_dir, const char *own_path,
                       const char *data_dir = 0);

// The cached mode's "__system.php", for a tree that many runs share: the
// same lines, each variable assigned the environment variable of its own
// name ($_SERVER's entry, else getenv()); $VOK_DATA only when VOK_DATA is
// set, for one payload's entry serves builds with and without a data folder.
bool write_system_vars_reader(const char *target);

// Sets VOK_WINDOWS, VOK_SYSTEM, VOK_TEMP, VOK_CURRENT and VOK_SELF in this
// process's environment, which the interpreter inherits: the values that
// write_system_vars would write, as the same bytes in the ANSI code page.
bool set_system_vars_environment(const char *windows_dir, const char *system_dir,
                                 const char *temp_dir, const char *current_dir,
                                 const char *own_path);

// Sets VOK_DATA to data_dir (ANSI bytes, as the five), or removes it when
// data_dir is 0, so that a stray VOK_DATA of the user's never poses as one.
bool set_data_dir_environment(const char *data_dir);

#endif
