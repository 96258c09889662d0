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

// What the sweep needs to know of a directory or lock before it acts on it.
enum sweep_trust {
  // Looked at only: may this be ours? trusted_descriptor, or owned by the
  // Administrators (an elevated run's default owner) with a DACL that lets
  // only the user, SYSTEM and the Administrators in at all.
  trust_may_be_ours,
  // Its lock holds a record of ours: the same rule. A later run of the user
  // without elevation sweeps what an elevated one left.
  trust_with_record,
  // Its lock is empty (0 bytes, as the previous release left it): only a
  // directory made as a run makes it, owned by the user, the default owner
  // or the Administrators, its DACL protected and letting only the user,
  // SYSTEM and the Administrators in. A user's own folder inherits its DACL.
  trust_without_record,
};
bool sweep_trusts_descriptor(PSECURITY_DESCRIPTOR descriptor, PSID user, PSID default_owner,
                             sweep_trust need);

// sweep_trusts_descriptor on the object open as h (opened with READ_CONTROL).
bool sweep_trusts_object(HANDLE h, sweep_trust need);

#endif
