#ifndef VOK_COMMON_DATA_FOLDER_H
#define VOK_COMMON_DATA_FOLDER_H

#include <windows.h>

// The application's lasting data (pkvok --data NAME): %APPDATA%\NAME, the
// same folder for every run and every later build, made on first use and
// never swept or removed. APPDATA is taken as the user's environment holds
// it: an APPDATA that is missing or not absolute (a drive's "X:\" or a
// share's "\\server\share") names no folder of this user's that every run
// would find again, and no data folder is given then.

// Forms appdata\name in out (units UTF-16 units), one trailing backslash of
// appdata dropped. False when appdata is not absolute, name is empty, or
// the result does not fit.
bool form_data_folder(const WCHAR *appdata, const WCHAR *name, WCHAR *out, size_t units);

// Makes %APPDATA%\name where it is missing (APPDATA too) and gives its ANSI
// form in out (path_size bytes): exact, else its short form, as the five
// values of "__system.php". False when none can be given; out then holds
// what a message may show.
bool make_data_folder(const WCHAR *name, char *out);

#endif
