#ifndef VOK_PACKER_OPEN_FAILURE_H
#define VOK_PACKER_OPEN_FAILURE_H

#include <windows.h>

// The line that names a file pkvok cannot open, read or replace, with why
// as the error Windows gave says and what to do about it:
//   "  ! vok.exe (not found: copy the stub vok.exe, as built, into this folder)"
// missing is what to do when there is no such file.
void print_open_failure(const char *path, DWORD error, const char *missing);

// True when path opens for reading; else false, with the line above.
bool say_if_unreadable(const char *path, const char *missing);

#endif
