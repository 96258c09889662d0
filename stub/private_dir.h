#ifndef VOK_STUB_PRIVATE_DIR_H
#define VOK_STUB_PRIVATE_DIR_H

#include <windows.h>

// A descriptor from the SDDL text head + the current user's SID + tail, to
// be freed with LocalFree.
bool user_descriptor(const char *head, const char *tail, PSECURITY_DESCRIPTOR *descriptor);

// A new security descriptor (LocalFree it) that lets only the current user
// and SYSTEM open what is made with it; what is created inside a directory
// made with it inherits that. 0 on failure.
PSECURITY_DESCRIPTOR private_descriptor();

// Creates path as a directory with private_descriptor(). On failure
// GetLastError() tells why.
bool create_private_directory(const char *path);

#endif
