/*
 * Turns a Windows error code into one console line that names a file and says why it could not be
 * used, and offers a readability test that prints this line on failure.
 */
#include "packer/open_failure.h"

#include <stdio.h>

#include "common/console.h"
#include "common/file_system.h"

void print_open_failure(const char *path, DWORD error, const char *missing) {
  const char *why;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: why = missing; break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: why = "in use by another program: close it and pack again"; break;
    case ERROR_ACCESS_DENIED:
      why = "access denied: a read-only file, or one your account may not open";
      break;
    default: why = "cannot be opened"; break;
  }
  console_print("  ! %s (%s)\n", path, why);
}

bool say_if_unreadable(const char *path, const char *missing) {
  FILE *in = open_file(path, "rb");
  if (in) {
    fclose(in);
    return true;
  }
  // GetLastError comes straight after the failed open, before another call can replace the code.
  print_open_failure(path, GetLastError(), missing);
  return false;
}
