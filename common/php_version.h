#ifndef VOK_COMMON_PHP_VERSION_H
#define VOK_COMMON_PHP_VERSION_H

#include <stdio.h>

#include "common/pe_image.h"

// The file version of a PE image as its version resource gives it
// (VS_FIXEDFILEINFO), read from the file: nothing is loaded, and no
// version.dll is needed.
struct file_version {
  unsigned major, minor;
};

// Reads the version of the image in (opened "rb"). False when it has no
// readable version resource.
bool read_file_version(FILE *in, file_version *version);
bool read_image_version(const image_source *in, file_version *version);

// True for the versions that read their command line in UTF-16.
bool is_wide_reader(const file_version *version);

// True when the interpreter at path reads its command line in UTF-16 and
// takes every character of it: PHP 7.1 and later. An interpreter whose
// version cannot be read counts as older, which reads the ANSI line.
bool reads_wide_arguments(const char *path);

#endif
