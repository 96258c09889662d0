#ifndef VOK_STUB_TRUST_H
#define VOK_STUB_TRUST_H

#include <windows.h>

// Whether the security descriptor of a directory or lock shows that no one
// but the user could have put anything there: its owner is user or
// default_owner (the token's user and default owner), and no entry of its
// DACL allows anyone but user, SYSTEM and the Administrators to write, add,
// delete, or change the DACL or the owner. A missing (NULL) DACL allows all.
bool trusted_descriptor(PSECURITY_DESCRIPTOR descriptor, PSID user, PSID default_owner);

// trusted_descriptor on the security of the object open as h (opened with
// READ_CONTROL), for the current process's user.
bool trusted_object(HANDLE h);

#endif
